// kalo-sim's scripts.
#include "platform/sim/script.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/image_write.h"
#include "common/printable.h"
#include "platform/backend/machine_access.h"
#include "platform/key_table.h"
#include "platform/text_picture.h"

namespace kalo::platform {

namespace {

// Parses script text line by line into commands, then walks them with a running time and places
// keys, probes and a stop on the simulated backend. Trimming decides what counts as a blank line
// and where an argument begins and ends. The two writers do their work later, as probe actions,
// when the backend reaches their time or runs what is left after the program's end.
std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

} // namespace

std::optional<std::string> KeyFromName(std::string_view name) { return KeyOfName(name); }

Script ParseScript(std::string_view text) {
    Script script;
    std::istringstream in{std::string(text)};
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        // The carriage return of a CRLF line has to go from raw itself: type reads its text from
        // raw, where it would count as one more character.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find_first_of(" \t");
        const std::string word = line.substr(0, space);
        // Without a blank, space is npos; npos + 1 would wrap to 0 and return the whole line as
        // its own argument, hence the separate empty case.
        const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space + 1));
        Script::Command cmd{};
        cmd.line = lineNo;
        auto fail = [&](const std::string& why) { throw ScriptError("line " + std::to_string(lineNo) + ": " + why); };
        if (word == "wait") {
            char* end = nullptr;
            cmd.kind = Script::Kind::Wait;
            cmd.seconds = std::strtod(rest.c_str(), &end);
            // strtod stops at the first character it cannot use, so "5s" leaves end on the s and
            // fails. It also accepts "inf" and "nan", which isfinite turns away. The upper limit
            // of 1e7 seconds is 1e13 microseconds, well within int64_t.
            if (rest.empty() || *end != '\0' || !std::isfinite(cmd.seconds) || cmd.seconds < 0 || cmd.seconds > 1e7)
                fail("wait needs a number of seconds");
        } else if (word == "key") {
            cmd.kind = Script::Kind::Key;
            std::istringstream names(rest);
            std::string name;
            while (names >> name) {
                auto key = KeyFromName(name);
                if (!key) fail("unknown key '" + Printable(name) + "'");
                cmd.keys.push_back(*key);
            }
            if (cmd.keys.empty()) fail("key needs a key name");
        } else if (word == "type") {
            cmd.kind = Script::Kind::Key;
            // The text is the rest of the raw line after "type " (blanks kept).
            const auto at = raw.find("type") + 4;
            // Exactly one character after the word is skipped: "type  a" with two blanks gives a
            // blank and then a. A bare "type" gives no keys and is accepted, unlike key.
            const std::string typed = at < raw.size() ? raw.substr(at + 1) : "";
            for (char c : typed) {
                const std::string key(1, c);
                if (!IsKeyboardKey(key)) fail("type: no key gives the character " + Printable(key));
                cmd.keys.push_back(key);
            }
        } else if (word == "shot" || word == "text") {
            cmd.kind = word == "shot" ? Script::Kind::Shot : Script::Kind::Text;
            cmd.name = rest;
            // The name is joined to the output directory and given its extension later, so "title"
            // is accepted, while "a/b" and "..x" are refused.
            if (cmd.name.empty() || cmd.name.find('/') != std::string::npos || cmd.name.find("..") != std::string::npos)
                fail(word + " needs a plain file name");
        } else if (word == "until-end") {
            cmd.kind = Script::Kind::UntilEnd;
        } else {
            fail("unknown command '" + Printable(word) + "'");
        }
        script.commands.push_back(std::move(cmd));
    }
    return script;
}

void WriteScreenshot(const Machine& machine, const std::filesystem::path& dir, const std::string& name) {
    std::vector<uint32_t> rgb(kFrameBytes);
    ScanOut(machine, std::span<uint32_t, kFrameBytes>(rgb.data(), kFrameBytes));
    WriteFileBytes((dir / (name + ".png")).string(), EncodePng(kScreenWidth, kScreenHeight, rgb));
    WriteFileBytes((dir / (name + ".bmp")).string(),
                   EncodeBmp8(kScreenWidth, kScreenHeight, machine.Screen(), ColoursOf(machine)));
}

void WriteTextScreen(const Machine& machine, const std::filesystem::path& dir, const std::string& name) {
    std::ofstream out(dir / (name + ".txt"), std::ios::binary);
    out << machine.Text().Dump();
    // The text screen as the window shows it, for the tests of the window.
    WriteFileBytes((dir / (name + ".png")).string(),
                   EncodePng(kTextPictureWidth, kTextPictureHeight, TextPicture(machine.Text())));
}

void ScheduleScript(const Script& script, SimBackend& backend, const std::filesystem::path& outDir) {
    // A time that the idle loop does not reach while the backend's time limit is lower, so these
    // probes stay in the schedule until RunAfterEnd.
    constexpr int64_t kAfterTheEnd = std::numeric_limits<int64_t>::max();
    // Only wait moves this time, in microseconds. For wait 1.5, key Enter, wait 0.25, shot: the
    // key is set for 1500000, the shot and the final stop for 1750000.
    int64_t at = 0;
    bool untilEnd = false;
    for (const auto& cmd : script.commands) {
        switch (cmd.kind) {
        // Rounded because a fraction such as 0.1 has no exact double, and cutting the product off
        // could lose a microsecond.
        case Script::Kind::Wait: at += static_cast<int64_t>(std::llround(cmd.seconds * 1e6)); break;
        case Script::Kind::Key:
            // Keys after until-end would come after the program's end: there is no one to read them.
            if (!untilEnd)
                for (const auto& key : cmd.keys) backend.KeyAt(at, key);
            break;
        // After until-end, shots and text dumps wait for the program's end.
        case Script::Kind::Shot:
            // The probe runs after this function has returned, so it holds its own copies of the
            // directory and name. The true marks it afterEnd: a shot whose time had not come when
            // the program ended is still taken.
            backend.ProbeAt(
                untilEnd ? kAfterTheEnd : at,
                [outDir, name = cmd.name](Machine& m) { WriteScreenshot(m, outDir, name); }, true);
            break;
        case Script::Kind::Text:
            backend.ProbeAt(
                untilEnd ? kAfterTheEnd : at,
                [outDir, name = cmd.name](Machine& m) { WriteTextScreen(m, outDir, name); }, true);
            break;
        case Script::Kind::UntilEnd: untilEnd = true; break;
        }
    }
    // Scheduled last, so it gets a later sequence number than a shot at the same time, which is
    // therefore taken before the stop throws.
    if (!untilEnd) backend.StopAt(at);
}

} // namespace kalo::platform
