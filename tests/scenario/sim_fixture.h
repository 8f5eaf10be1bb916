// A fresh copy of the data set and a simulated machine for every scenario test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/sim_session.h"
#include "platform/machine.h"

namespace kalo::testing {

namespace fs = std::filesystem;

// Lines printed on the 80-column text screen as its rows show them: a longer line (a deep
// folder's path) goes on in the next row, and one that fills its last row exactly leaves an
// empty row behind it.
inline std::vector<std::string> ScreenRows(const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        for (std::size_t from = 0; from < line.size(); from += 80) {
            std::string row = line.substr(from, 80);
            row.erase(row.find_last_not_of(' ') + 1); // a row shows no trailing blanks
            rows.push_back(row);
        }
        if (line.empty() || line.size() % 80 == 0) rows.emplace_back();
    }
    return rows;
}

// The middle of every clock tick between two times of a session (sessions start at noon;
// the clock of the day ticks from midnight), where probes see a settled screen.
inline std::vector<int64_t> MidTicks(double fromSeconds, double toSeconds) {
    const int64_t day0 = 12LL * 3600 * 1'000'000;
    const auto from = static_cast<int64_t>(fromSeconds * 1e6), to = static_cast<int64_t>(toSeconds * 1e6);
    auto boundary = [](int64_t k) {
        return (k * platform::kCountsPerTick * 1'000'000 + platform::kPitHz - 1) / platform::kPitHz;
    };
    std::vector<int64_t> times;
    for (int64_t k = (day0 + from) * platform::kPitHz / (platform::kCountsPerTick * 1'000'000);; ++k) {
        const int64_t t = boundary(k) - day0 + 27'000;
        if (t < from) continue;
        if (t > to) break;
        times.push_back(t);
    }
    return times;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        // One folder per test, straight in the temporary folder, so that removing it
        // leaves nothing behind.
        root = fs::temp_directory_path() / ("kalo-scenario-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root);
        data = root / "data";
        out = root / "out";
        fs::create_directories(out);
        fs::copy(KALO_DATA_DIR, data, fs::copy_options::recursive);
        fs::remove(data / ".stamp");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root);
    }

    struct Result {
        int status = 0;
        bool ended = false;
        std::string log;
    };

    SimOptions Options(bool noSound = false) {
        SimOptions o;
        o.dataDir = data;
        o.outDir = out;
        o.noSound = noSound;
        return o;
    }

    // Runs a kalo-sim script on the game; probes may be added to the session first.
    Result Run(const std::string& script, bool noSound = false) {
        SimOptions o = Options(noSound);
        return Run(script, o);
    }
    Result Run(const std::string& script, SimOptions o, const std::function<void(SimSession&)>& prepare = {}) {
        std::ostringstream log;
        o.log = &log;
        SimSession session(o);
        session.LoadScript(script);
        if (prepare) prepare(session);
        Result r;
        r.status = session.Run();
        r.ended = session.Ended();
        r.log = log.str();
        return r;
    }

    std::string Read(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void Write(const fs::path& p, const std::string& s) const { std::ofstream(p, std::ios::binary) << s; }
    // Writes a sprite file of the game's layout into the data copy's "sprites/".
    void WriteSprite(const std::string& name, int w, int h, const std::function<uint8_t(int, int)>& pixel) const {
        std::string s;
        for (int v : {w, h, w * 8, h}) {
            s += static_cast<char>(v & 0xFF);
            s += static_cast<char>(v >> 8);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s += static_cast<char>(pixel(x, y));
        Write(data / "sprites" / (name + ".awd"), s);
    }
    std::string TextShot(const std::string& name) const { return Read(out / (name + ".txt")); }
    std::vector<std::string> TextLines(const std::string& name) const {
        std::vector<std::string> lines;
        std::istringstream in(TextShot(name));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The colour indices of a shot, top row first.
    std::vector<uint8_t> ShotPixels(const std::string& name) const {
        const std::string bmp = Read(out / (name + ".bmp"));
        std::vector<uint8_t> px(320 * 200);
        if (bmp.size() < 1078 + 64000) return {};
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) px[y * 320 + x] = static_cast<uint8_t>(bmp[1078 + (199 - y) * 320 + x]);
        return px;
    }
    // Lines of the event log that contain the text.
    static std::vector<std::string> LogLines(const std::string& log, const std::string& contains) {
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);)
            if (l.find(contains) != std::string::npos) lines.push_back(l.substr(l.find(' ') + 1));
        return lines;
    }

    fs::path root, data, out;
};

} // namespace kalo::testing
