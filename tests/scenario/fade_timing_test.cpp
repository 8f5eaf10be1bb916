// How long the fades last on the machine's clock. Each access of the colour registers
// costs what it cost on the PC's bus, so a fade lasts about 0.17 s: screens change hands in
// a fraction of a second, the round's end darkens one tick a pass, and the pause menu's
// continue takes one fade-in.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "round_fixture.h"

namespace kalo::testing {
namespace {

// What the display showed at one moment.
struct Look {
    int64_t micros = 0;
    std::array<platform::Rgb6, 256> registers{};
    bool black = false;
    int16_t x1 = 0;
};

Look LookAt(const platform::Machine& m, const Game& game) {
    Look look{m.NowMicros(), DacOf(m).Registers(), true, game.players[1].x};
    std::vector<uint32_t> rgb(platform::kFrameBytes);
    ScanOut(m, std::span<uint32_t, platform::kFrameBytes>(rgb.data(), platform::kFrameBytes));
    for (uint32_t c : rgb) look.black = look.black && c == 0;
    return look;
}

// The machine time of the nth line of the event log that holds the text.
int64_t EventMicros(const std::string& log, const std::string& text, std::size_t nth = 0) {
    std::istringstream in(log);
    std::size_t seen = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos) continue;
        if (seen++ == nth) return static_cast<int64_t>(std::llround(std::stod(line) * 1e6));
    }
    return -1;
}

// Machine microseconds as seconds.
double Seconds(int64_t micros) { return static_cast<double>(micros) / 1e6; }

class FadeTiming : public RoundTest {
protected:
    // Looks at the display every two milliseconds from one time to another.
    std::vector<Look> Watch(const std::string& script, double from, double to, std::string* log = nullptr,
                            const std::function<void(SimSession&)>& more = {}) {
        std::vector<Look> looks;
        Result r = Run(script, Options(), [&](SimSession& s) {
            for (auto t = static_cast<int64_t>(from * 1e6); t <= static_cast<int64_t>(to * 1e6); t += 2'000)
                s.Backend().At(t, [&looks, &s](platform::Machine& m) { looks.push_back(LookAt(m, s.GameObject())); });
            if (more) more(s);
        });
        if (log) *log = r.log;
        return looks;
    }
    std::array<platform::Rgb6, 256> FilePalette() const {
        const std::string bytes = Read(data / "system/kalo!.pal");
        std::array<platform::Rgb6, 256> colours{};
        for (std::size_t i = 0; i < 256 && i * 3 + 2 < bytes.size(); ++i)
            colours[i] = {static_cast<uint8_t>(bytes[i * 3] & 0x3F), static_cast<uint8_t>(bytes[i * 3 + 1] & 0x3F),
                          static_cast<uint8_t>(bytes[i * 3 + 2] & 0x3F)};
        return colours;
    }
};

TEST_F(FadeTiming, ScreensChangeHandsInAFractionOfASecond) {
    struct Case {
        const char* name;
        std::string script; // the key that changes screens comes at 5 s
        const char* cue; // its cue
        double total[2]; // from the key until the new screen shows in full, in seconds
        double black[2]; // of it, how long every pixel is black
    };
    // Title to level select: the title fades out, the cleared screen fades out once more
    // with the palette file's colours, the level select fades in. Level select back to the
    // title: one fade out, one fade in.
    const Case cases[] = {
        {"TitleToLevelSelect",
         "wait 2\nkey Space\nwait 3\nkey Enter\nwait 2\n",
         "cue select.wav",
         {0.49, 0.56},
         {0.16, 0.20}},
        {"LevelSelectToTitle",
         "wait 2\nkey Space\nwait 1\nkey Enter\nwait 2\nkey Esc\nwait 2\n",
         "cue escback.wav",
         {0.32, 0.38},
         {0.0, 0.03}},
    };
    for (const Case& c : cases) {
        std::string log;
        const std::vector<Look> looks = Watch(c.script, 4.9, 6.0, &log);
        const int64_t key = EventMicros(log, c.cue);
        ASSERT_GT(key, 4'900'000) << c.name << "\n" << log;
        // The new screen shows in full from the first look, once the old one has faded,
        // with the palette file's colours.
        std::optional<int64_t> shown;
        bool faded = false;
        int64_t black = 0;
        for (const Look& look : looks) {
            if (look.micros < key || shown) continue;
            faded = faded || look.registers != FilePalette();
            if (faded && look.registers == FilePalette() && !look.black) shown = look.micros;
            if (look.black) black += 2'000;
        }
        ASSERT_TRUE(shown) << c.name;
        EXPECT_GE(Seconds(*shown - key), c.total[0]) << c.name;
        EXPECT_LE(Seconds(*shown - key), c.total[1]) << c.name;
        EXPECT_GE(Seconds(black), c.black[0]) << c.name;
        EXPECT_LE(Seconds(black), c.black[1]) << c.name;
    }
}

TEST_F(FadeTiming, TheRoundsEndDarkensOneTickAPass) {
    // Player 1 runs into the wall at once; a key cuts player 2's time bonus short; then
    // fifteen passes of Delay (0.05) and DimPalette (4), each within one tick of the clock.
    std::string palette = Read(data / "system/kalo!.pal");
    palette[200 * 3] = 63;
    Write(data / "system/kalo!.pal", palette);
    WriteRound(ArenaField(), {kRight, 305, 100}, {kLeft, 200, 150});
    std::vector<int> red; // colour 200's red in the middle of every tick
    const std::string script = ToFirstRound() + "key Space\nwait 2\nkey Space\nwait 4\n";
    std::string log;
    Watch(script, 0, 0, &log, [&](SimSession& s) {
        for (int64_t t : MidTicks(9.0, 15.0))
            s.Backend().At(t, [&red](platform::Machine& m) { red.push_back(DacOf(m).Registers()[200].r); });
    });
    ASSERT_FALSE(LogLines(log, "cue dead.wav").empty()) << log;
    // The darkening: 59, 55, ... in fifteen ticks in a row; the fade-out follows the last
    // pass within its tick.
    const auto first = std::find(red.begin(), red.end(), 59);
    ASSERT_NE(first, red.end());
    std::vector<int> darkening(first, std::min(first + 15, red.end()));
    std::vector<int> expected;
    for (int pass = 1; pass < 15; ++pass) expected.push_back(63 - 4 * pass);
    expected.push_back(0);
    EXPECT_EQ(darkening, expected);
}

TEST_F(FadeTiming, ContinuingFromThePauseMenuTakesOneFadeIn) {
    WriteRound(ArenaField(), {kRight, 100, 100}, {kRight, 100, 150});
    std::optional<Snapshot> pre;
    std::array<platform::Rgb6, 256> before{};
    std::vector<Look> looks;
    std::string log;
    Watch(ToFirstRound() + "key Space\nwait 8\n", 0, 0, &log, [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 20'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (pre || phase != Phase::StepStart || !InPlay(m) || g.players[1].x != 130) return;
            pre = Snap(m, g, phase);
            before = DacOf(m).Registers();
            KeyQueueOf(m).Push(platform::keys::kEsc);
            s.Backend().KeyAt(m.NowMicros() + 1'000'000, platform::keys::kEsc);
            for (int64_t t = m.NowMicros() + 900'000; t < m.NowMicros() + 1'600'000; t += 2'000)
                s.Backend().At(t, [&looks, &s](platform::Machine& mm) { looks.push_back(LookAt(mm, s.GameObject())); });
        });
    });
    ASSERT_TRUE(pre) << log;
    const int64_t closed = EventMicros(log, "cue escback.wav", 1);
    ASSERT_GT(closed, 0) << log;
    std::optional<int64_t> restored, moved;
    for (const Look& look : looks) {
        if (look.micros < closed) continue;
        if (!restored && look.registers == before) restored = look.micros;
        if (!moved && look.x1 != pre->players[1].x) moved = look.micros;
    }
    ASSERT_TRUE(restored && moved);
    // One FadeIn of 64 steps: the colours are back after 15 of them, the other 49 change
    // nothing, and play goes on after the 64th, about 0.17 s after the key.
    EXPECT_GE(Seconds(*restored - closed), 0.038);
    EXPECT_LE(Seconds(*restored - closed), 0.05);
    EXPECT_GE(Seconds(*moved - closed), 0.165);
    EXPECT_LE(Seconds(*moved - closed), 0.19);
}

} // namespace
} // namespace kalo::testing
