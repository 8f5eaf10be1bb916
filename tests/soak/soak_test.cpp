// The random-key soak: the whole game on the simulated machine, driven from fixed seeds by
// random keys weighted toward what each screen listens to, with short and long pauses.
// A session passes when the game never crashes or stops advancing its clock, ends only
// through the quit box or when its keys run out, never shows the error report (the data
// is whole, so nothing may end in it), and leaves every file it wrote in a layout the game
// reads back, with nothing else in the data folder touched. KALO_SOAK_SESSIONS,
// KALO_SOAK_MINUTES and KALO_SOAK_FIRST_SEED make a longer run; KALO_SOAK_KEEP=1 keeps
// every session's folder with its script and event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "assembly/sim_session.h"
#include "levels/level_file.h"
#include "platform/game_error.h"
#include "round/match.h"

namespace kalo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seeds that once found a fault; they run in every soak. 11, 16 and 32 paused a round with
// a head on the bottom rows, whose label then ended the game with the sprite message.
const std::vector<uint32_t> kKeptSeeds = {11, 16, 32};

// A session that goes this long in real time without its clock passing a whole virtual
// second has hung.
constexpr auto kHangLimit = std::chrono::seconds(20);

// The screens, by the picture each one shows; a round shows its level's picture. Random
// keys do not keep both snakes alive for a whole round, so the time-up screen is counted
// but not required.
constexpr const char* kScreens[] = {"title", "level select", "round", "results", "help", "controls"};

std::string ScreenOf(const std::string& picture) {
    if (picture == "title.bmp") return "title";
    if (picture == "levels.bmp") return "level select";
    if (picture == "timeup.bmp") return "time-up";
    if (picture == "p1win.bmp" || picture == "p2win.bmp") return "results";
    if (picture == "help.bmp") return "help";
    if (picture == "controls.bmp") return "controls";
    return "round";
}

// What the players are doing decides which keys they press.
enum class Mood { Menus, Steering, Typing, Anything };

struct WeightedKey {
    const char* name;
    int weight;
};

const std::vector<WeightedKey>& KeysOf(Mood mood) {
    // Menus: the title menu, its quit box, the level select, the pause box, help, results.
    // Up is a little likelier than Down, so the menus wander back toward their first items
    // and a session does not quit in its first minute as a rule.
    static const std::vector<WeightedKey> menus{{"Up", 24}, {"Down", 20}, {"Left", 10}, {"Right", 10}, {"Enter", 18},
                                                {"Esc", 9}, {"Space", 5}, {"a", 2},     {"Tab", 1},    {"F1", 1}};
    // A round: both players' steering keys, now and then a pause.
    static const std::vector<WeightedKey> steering{
        {"W", 8},  {"A", 8},    {"S", 8},    {"D", 8},     {"w", 4},   {"a", 4},     {"s", 4},     {"d", 4},
        {"Up", 9}, {"Down", 9}, {"Left", 9}, {"Right", 9}, {"Esc", 2}, {"Enter", 3}, {"Space", 3}, {"i", 2},
        {"j", 2},  {"k", 2},    {"l", 2},    {"8", 1},     {"4", 1},   {"6", 1},     {"2", 1}};
    // The controls screen: any key goes into a slot.
    static const std::vector<WeightedKey> typing{
        {"Q", 4},      {"E", 4},         {"R", 4},   {"T", 4},   {"Y", 4},    {"U", 4},    {"I", 4},
        {"O", 4},      {"P", 4},         {"z", 3},   {"x", 3},   {"c", 3},    {"v", 3},    {"1", 2},
        {"5", 2},      {"9", 2},         {"0", 2},   {"Up", 3},  {"Down", 3}, {"Left", 3}, {"Right", 3},
        {"Space", 2},  {"Enter", 2},     {"Tab", 2}, {"Esc", 2}, {"F5", 1},   {"Home", 1}, {"Ctrl+X", 1},
        {"Ctrl+P", 1}, {"Backspace", 1}, {"-", 1},   {"=", 1},   {";", 1},    {".", 1},    {"/", 1}};
    static const std::vector<WeightedKey> anything{
        {"Enter", 3},  {"Esc", 3},    {"Space", 2}, {"Tab", 1}, {"Backspace", 1}, {"Up", 2},   {"Down", 2},
        {"Left", 2},   {"Right", 2},  {"Home", 1},  {"End", 1}, {"PgUp", 1},      {"PgDn", 1}, {"Ins", 1},
        {"Del", 1},    {"F1", 1},     {"F2", 1},    {"F3", 1},  {"F10", 1},       {"F12", 1},  {"Ctrl+A", 1},
        {"Ctrl+C", 1}, {"Ctrl+Z", 1}, {"m", 1},     {"N", 1},   {"7", 1},         {"3", 1},    {"[", 1},
        {"]", 1},      {"'", 1},      {"`", 1},     {"\\", 1},  {"!", 1},         {"@", 1}};
    switch (mood) {
    case Mood::Menus: return menus;
    case Mood::Steering: return steering;
    case Mood::Typing: return typing;
    case Mood::Anything: break;
    }
    return anything;
}

const char* Pick(const std::vector<WeightedKey>& keys, std::mt19937& rng) {
    int total = 0;
    for (const auto& k : keys) total += k.weight;
    int n = std::uniform_int_distribution<int>(0, total - 1)(rng);
    for (const auto& k : keys) {
        if (n < k.weight) return k.name;
        n -= k.weight;
    }
    return keys.back().name;
}

// A kalo-sim script of random keys for `seconds` of virtual time.
std::string SessionScript(uint32_t seed, double seconds) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::ostringstream script;
    script << "# soak session, seed " << seed << "\n";
    Mood mood = Mood::Menus;
    double t = 0;
    while (true) {
        // Mostly quick keys, some thinking, now and then a long look at the screen.
        const double r = unit(rng);
        double pause = r < 0.55 ? 0.03 + 0.3 * unit(rng) : r < 0.93 ? 0.4 + 2.5 * unit(rng) : 4.0 + 14.0 * unit(rng);
        if (mood == Mood::Steering && r < 0.55) pause = 0.02 + 0.12 * unit(rng);
        if (t + pause >= seconds) break;
        t += pause;
        char wait[32];
        std::snprintf(wait, sizeof wait, "wait %.3f\n", pause);
        script << wait << "key " << Pick(KeysOf(mood), rng) << "\n";
        if (unit(rng) < 0.04) {
            const double m = unit(rng);
            mood = m < 0.35 ? Mood::Menus : m < 0.75 ? Mood::Steering : m < 0.87 ? Mood::Typing : Mood::Anything;
        }
    }
    char rest[32];
    std::snprintf(rest, sizeof rest, "wait %.3f\n", seconds - t);
    script << rest;
    return script.str();
}

int EnvNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Every entry of the data folder with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string value = e.is_directory() ? "folder" : "file ";
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            value.append(std::istreambuf_iterator<char>(in), {});
        }
        s[fs::relative(e.path(), root).generic_string()] = value;
    }
    return s;
}

bool IsLevelFile(const std::string& path) {
    return path.size() == 18 && path.rfind("system/level0", 0) == 0 && path[13] >= '1' && path[13] <= '5' &&
           path.substr(14) == ".txt";
}

// The session's heartbeat, for the watchdog: the real time its clock last passed a whole
// virtual second.
struct Heartbeat {
    std::atomic<bool> active{false};
    std::atomic<uint32_t> seed{0};
    std::atomic<int64_t> realMicros{0};
    std::atomic<int64_t> virtualMicros{0};
};

int64_t RealMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Outcome {
    uint32_t seed = 0;
    // The cues heard, by sound file.
    std::map<std::string, int> cues;
    // The pictures shown ("bmp/" files read): which screens the session reached.
    std::set<std::string> pictures;
    double virtualSeconds = 0;
    bool quit = false;
    int writes = 0;
    std::vector<std::string> problems;
    fs::path folder;
};

class SoakSession {
public:
    SoakSession(uint32_t seed, double seconds, const fs::path& root) : seed_(seed), seconds_(seconds) {
        outcome_.seed = seed;
        outcome_.folder = root / ("seed-" + std::to_string(seed));
        data_ = outcome_.folder / "data";
        fs::remove_all(outcome_.folder);
        fs::create_directories(outcome_.folder / "out");
        fs::copy(KALO_DATA_DIR, data_, fs::copy_options::recursive);
        fs::remove(data_ / ".stamp");
        script_ = SessionScript(seed, seconds);
        std::ofstream(outcome_.folder / "script.txt") << script_;
    }

    Outcome Run(Heartbeat& heartbeat) {
        const auto before = Snapshot(data_);
        std::ostringstream log;
        SimOptions o;
        o.dataDir = data_;
        o.outDir = outcome_.folder / "out";
        o.maxSeconds = seconds_ + 60;
        o.noSound = seed_ % 4 == 3; // a quarter of the sessions play kalons
        o.log = &log;
        SimSession session(o);
        session.Files().SetReadObserver([this](std::string_view path) {
            if (path.starts_with("bmp/")) outcome_.pictures.insert(std::string(path.substr(4)));
        });
        session.LoadScript(script_);
        int64_t probes = 0, lastProbe = 0;
        // A probe every whole second before the script's last moment, when it stops the game.
        const auto whole = static_cast<int64_t>(std::ceil(seconds_)) - 1;
        for (int64_t s = 1; s <= whole; ++s) {
            session.Backend().At(s * 1'000'000, [&, s](platform::Machine& m) {
                if (m.NowMicros() < lastProbe) Problem("the clock went back at " + std::to_string(s) + " s");
                ++probes;
                lastProbe = m.NowMicros();
                heartbeat.virtualMicros = m.NowMicros();
                heartbeat.realMicros = RealMicros();
            });
        }
        heartbeat.seed = seed_;
        heartbeat.virtualMicros = 0;
        heartbeat.realMicros = RealMicros();
        heartbeat.active = true;
        int status = 0;
        try {
            status = session.Run();
        } catch (const std::exception& e) {
            Problem(std::string("an exception escaped the game: ") + e.what());
        }
        heartbeat.active = false;

        const int64_t end = session.Machine().NowMicros();
        outcome_.virtualSeconds = static_cast<double>(end) / 1e6;
        outcome_.quit = session.Ended();
        const std::string events = log.str();
        const std::size_t error = events.find(" error ");
        if (error != std::string::npos)
            Problem("the error report came up: " + events.substr(error + 1, events.find('\n', error) - error - 1));
        if (status != 0) Problem("the run ended with status " + std::to_string(status));
        if (!session.Ended() && end < static_cast<int64_t>(seconds_ * 1e6) - 1'000'000)
            Problem("stopped at " + std::to_string(outcome_.virtualSeconds) + " s without the game ending");
        if (probes != std::min<int64_t>(whole, end / 1'000'000))
            Problem("the clock passed only " + std::to_string(probes) + " whole seconds");
        std::istringstream lines(events);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string time, kind, what;
            words >> time >> kind >> what;
            if (kind == "write") ++outcome_.writes;
            if (kind == "cue") ++outcome_.cues[what];
        }
        CheckFiles(before, session);
        if (!outcome_.problems.empty() || EnvNumber("KALO_SOAK_KEEP", 0) == 1)
            std::ofstream(outcome_.folder / "events.txt") << events;
        return outcome_;
    }

private:
    void Problem(const std::string& text) { outcome_.problems.push_back(text); }

    void CheckFiles(const std::map<std::string, std::string>& before, SimSession& session) {
        const auto after = Snapshot(data_);
        std::set<std::string> paths;
        for (const auto& [p, v] : before) paths.insert(p);
        for (const auto& [p, v] : after) paths.insert(p);
        platform::FileSystem files(data_);
        for (const std::string& p : paths) {
            const auto b = before.find(p), a = after.find(p);
            if (b == before.end()) {
                Problem("a new entry was left in the data folder: " + p);
            } else if (a == after.end()) {
                Problem("an entry went missing from the data folder: " + p);
            } else if (a->second != b->second && p != "system/controls.txt" && p != "system/computer.txt" &&
                       !IsLevelFile(p)) {
                Problem("a file the game never writes changed: " + p);
            }
        }
        CheckControls(files, session.GameObject().keys);
        // Player 2's seat, switched on the level select, reads back as the one in play.
        if (ReadComputerFile(files) != session.GameObject().seats[2])
            Problem("system/computer.txt does not hold the seat player 2 was left in");
        for (int n = 1; n <= 5; ++n) CheckLevel(files, "level0" + std::to_string(n) + ".txt", before);
    }

    // The controls file reads as eight different keys, the ones the game plays with.
    void CheckControls(const platform::FileSystem& files, const KeyBindings& playing) {
        KeyBindings keys;
        try {
            LoadKeyBindings(keys, files);
        } catch (const GameError& e) {
            Problem("the controls file no longer reads: code " + std::to_string(e.code));
            return;
        }
        std::set<std::string> distinct;
        for (int p = 1; p <= 2; ++p)
            for (const auto* entry : {&keys.up, &keys.down, &keys.left, &keys.right}) distinct.insert((*entry)[p]);
        if (distinct.size() != 8) Problem("the controls file holds a key twice");
        for (int p = 1; p <= 2; ++p)
            if (keys.up[p] != playing.up[p] || keys.down[p] != playing.down[p] || keys.left[p] != playing.left[p] ||
                keys.right[p] != playing.right[p])
                Problem("the keys in play differ from the controls file's");
    }

    // A level file reads as the same level, its best score raised or kept.
    void CheckLevel(const platform::FileSystem& files, const std::string& name,
                    const std::map<std::string, std::string>& before) {
        platform::SimBackend backend{platform::SimBackend::Options{}};
        platform::Machine machine{backend};
        platform::FileSystem now = files;
        platform::FileSystem old(outcome_.folder / "old");
        fs::create_directories(outcome_.folder / "old/system");
        std::ofstream(outcome_.folder / "old/system" / name, std::ios::binary) << before.at("system/" + name).substr(5);
        Game current(machine, now, MakeSilentSound());
        Game original(machine, old, MakeSilentSound());
        try {
            ReadLevelFile(original, name);
            ReadLevelFile(current, name);
        } catch (const GameError& e) {
            Problem(name + " no longer reads: code " + std::to_string(e.code));
            return;
        }
        const LevelRecord& a = original.state.CurrentLevel;
        const LevelRecord& b = current.state.CurrentLevel;
        if (a.backgroundBitmap != b.backgroundBitmap || a.startDirection != b.startDirection || a.startX != b.startX ||
            a.startY != b.startY)
            Problem(name + " plays a different level now");
        if (b.bestScore < a.bestScore) Problem(name + " lost its best score");
        fs::remove_all(outcome_.folder / "old");
    }

    uint32_t seed_;
    double seconds_;
    fs::path data_;
    std::string script_;
    Outcome outcome_;
};

TEST(Soak, RandomKeysThroughEveryScreenNeverCrashHangOrDamageAFile) {
    const int sessions = EnvNumber("KALO_SOAK_SESSIONS", 100);
    const double seconds = 60.0 * EnvNumber("KALO_SOAK_MINUTES", 5);
    const auto firstSeed = static_cast<uint32_t>(EnvNumber("KALO_SOAK_FIRST_SEED", 1));
    std::vector<uint32_t> seeds;
    for (int i = 0; i < sessions; ++i) seeds.push_back(firstSeed + static_cast<uint32_t>(i));
    for (uint32_t kept : kKeptSeeds)
        if (std::find(seeds.begin(), seeds.end(), kept) == seeds.end()) seeds.push_back(kept);

    const fs::path root = fs::temp_directory_path() / ("kalo-soak-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<Heartbeat> hearts(workers);
    std::vector<Outcome> outcomes(seeds.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> done{false};
    const auto began = Clock::now();
    // A session that crashes the process leaves its folder and its script behind.
    std::printf("soak: sessions run in %s\n", root.string().c_str());

    std::thread watchdog([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const Heartbeat& h : hearts) {
                if (!h.active) continue;
                if (RealMicros() - h.realMicros >
                    std::chrono::duration_cast<std::chrono::microseconds>(kHangLimit).count()) {
                    std::fprintf(stderr, "soak: the session of seed %u stopped advancing at %.3f virtual seconds\n",
                                 h.seed.load(), static_cast<double>(h.virtualMicros.load()) / 1e6);
                    std::abort();
                }
            }
        }
    });
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            for (std::size_t i = next++; i < seeds.size(); i = next++) {
                SoakSession session(seeds[i], seconds, root);
                outcomes[i] = session.Run(hearts[w]);
                if (outcomes[i].problems.empty() && EnvNumber("KALO_SOAK_KEEP", 0) != 1)
                    fs::remove_all(outcomes[i].folder);
            }
        });
    }
    for (auto& t : pool) t.join();
    done = true;
    watchdog.join();

    double virtualSeconds = 0;
    int quits = 0, writes = 0;
    std::map<std::string, int> sessionsHearing;
    std::map<std::string, int> sessionsSeeing;
    for (const Outcome& o : outcomes) {
        virtualSeconds += o.virtualSeconds;
        std::set<std::string> screens;
        for (const std::string& picture : o.pictures) screens.insert(ScreenOf(picture));
        for (const std::string& screen : screens) ++sessionsSeeing[screen];
        for (const auto& [cue, n] : o.cues) ++sessionsHearing[cue];
        quits += o.quit ? 1 : 0;
        writes += o.writes;
        for (const std::string& problem : o.problems)
            ADD_FAILURE() << "seed " << o.seed << ": " << problem
                          << "\n  replay on a fresh copy of the data set: kalo-sim"
                          << (o.seed % 4 == 3 ? " --nosound" : "") << " --data COPY --max-seconds " << seconds + 60
                          << " " << (o.folder / "script.txt").string();
    }
    const double realSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("soak: %zu sessions, %.2f virtual hours in %.1f s; %d ended through the quit box; %d files written\n",
                outcomes.size(), virtualSeconds / 3600.0, realSeconds, quits, writes);
    std::string heard = "soak: sessions hearing each cue:";
    for (const auto& [cue, n] : sessionsHearing) heard += " " + cue + " " + std::to_string(n);
    std::printf("%s\n", heard.c_str());
    std::string seen = "soak: sessions reaching each screen:";
    for (const auto& [screen, n] : sessionsSeeing) seen += " " + screen + " " + std::to_string(n);
    std::printf("%s\n", seen.c_str());
    // Random keys that never leave the menus test little: a soak of many sessions reaches
    // every screen, and some of its sessions end through the quit box.
    if (sessions >= 20) {
        for (const char* screen : kScreens) EXPECT_GT(sessionsSeeing[screen], 0) << "no session reached the " << screen;
        EXPECT_GT(quits, 0) << "no session ended through the quit box";
    }
    if (!HasFailure() && EnvNumber("KALO_SOAK_KEEP", 0) != 1) fs::remove_all(root);
}

} // namespace
} // namespace kalo
