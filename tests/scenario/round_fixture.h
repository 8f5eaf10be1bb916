// Fixtures for the round tests: arenas, level files, controls and sprites of known shape
// written into the test's copy of the data set, and probes that watch every step.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/image_write.h"
#include "platform/font8x8.h"
#include "round/game.h"
#include "sim_fixture.h"

namespace kalo::testing {

inline constexpr int64_t kNoon = 12LL * 3600 * 1'000'000;

// The first virtual microsecond of clock tick `tick` (ticks counted from midnight).
inline int64_t TickStart(int64_t tick, int64_t startOfDay = kNoon) {
    return (tick * platform::kCountsPerTick * 1'000'000 + platform::kPitHz - 1) / platform::kPitHz - startOfDay;
}
// The first tick that starts after the virtual time.
inline int64_t TickAfter(int64_t micros, int64_t startOfDay = kNoon) {
    return (startOfDay + micros) * platform::kPitHz / (platform::kCountsPerTick * 1'000'000) + 1;
}

// A 320x200 picture as colour indices, top row first.
struct Field {
    std::vector<uint8_t> px = std::vector<uint8_t>(platform::kFrameBytes, 0);
    uint8_t& At(int x, int y) { return px[static_cast<std::size_t>(y * 320 + x)]; }
    void Fill(int x1, int y1, int x2, int y2, uint8_t colour) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) At(x, y) = colour;
    }
};

// The usual arena: the panels in a decoration colour, an empty inside and the border
// (69, 9)-(308, 190) in the wall's colour 3.
inline Field ArenaField(uint8_t panel = 20) {
    Field f;
    f.Fill(0, 0, 319, 199, panel);
    f.Fill(69, 9, 308, 190, 3);
    f.Fill(70, 10, 307, 189, 0);
    return f;
}

// A start position: direction (0 standing, 1 up, 2 down, 3 left, 4 right), x, y.
struct Start {
    int16_t direction;
    int16_t x;
    int16_t y;
};

// A player's state and the round's, as a probe saw them.
struct Snapshot {
    int64_t micros = 0;
    bool stepStart = false;
    std::array<PlayerState, 3> players{};
    RoundState round;
    std::array<double, 3> score{};
    int16_t backToTitle = 0;
};

enum class Phase { StepStart, StepEnd };

// Probes one microsecond after every clock tick and one before it. A step begins on a
// tick and reads its key while it idles to the next retrace edge, so the first probe sees
// the heads just drawn, and a key it pushes is read by that very step; the second sees the
// step's end, before the clock ticks.
inline void EveryTick(SimSession& session, int64_t fromMicros, int64_t toMicros,
                      const std::function<void(platform::Machine&, Game&, Phase)>& probe, int64_t startOfDay = kNoon) {
    Game& game = session.GameObject();
    for (int64_t tick = TickAfter(fromMicros, startOfDay); TickStart(tick, startOfDay) <= toMicros; ++tick) {
        const int64_t at = TickStart(tick, startOfDay);
        session.Backend().At(at - 1, [&game, probe](platform::Machine& m) { probe(m, game, Phase::StepEnd); });
        session.Backend().At(at + 1, [&game, probe](platform::Machine& m) { probe(m, game, Phase::StepStart); });
    }
}

inline Snapshot Snap(platform::Machine& m, const Game& game, Phase phase) {
    Snapshot s;
    s.micros = m.NowMicros();
    s.stepStart = phase == Phase::StepStart;
    s.players = game.players;
    s.round = game.round;
    s.score = game.state.MatchScore;
    s.backToTitle = game.state.BackToTitle;
    return s;
}

// The round is in play once the clock's frame is drawn (the fixture arenas never have the
// wall's colour there).
inline bool InPlay(const platform::Machine& m) { return m.Screen()[271] == 3; }

// The clock's four characters as the screen shows them ('?' where no glyph matches).
inline std::string ReadClock(std::span<const uint8_t> screen) {
    std::string text;
    for (int cell = 0; cell < 4; ++cell) {
        char found = '?';
        for (char c : std::string(" 0123456789")) {
            const platform::Glyph& g = platform::FontGlyph(static_cast<uint8_t>(c));
            bool same = true;
            for (int dy = 0; dy < 8 && same; ++dy)
                for (int dx = 0; dx < 8 && same; ++dx) {
                    const bool on = (g[dy] >> (7 - dx)) & 1;
                    const uint8_t px = screen[static_cast<std::size_t>(dy * 320 + 272 + cell * 8 + dx)];
                    same = on == (px != 0);
                }
            if (same) found = c;
        }
        text += found;
    }
    return text;
}

// The colours the clock's characters are drawn in.
inline std::vector<uint8_t> ClockInk(std::span<const uint8_t> screen) {
    std::vector<uint8_t> ink;
    for (int y = 0; y < 8; ++y)
        for (int x = 272; x < 304; ++x) {
            const uint8_t px = screen[static_cast<std::size_t>(y * 320 + x)];
            if (px != 0 && std::find(ink.begin(), ink.end(), px) == ink.end()) ink.push_back(px);
        }
    return ink;
}

// How many pixels of the colour lie in the rectangle.
inline int CountColour(std::span<const uint8_t> screen, int x1, int y1, int x2, int y2, uint8_t colour) {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) n += screen[static_cast<std::size_t>(y * 320 + x)] == colour;
    return n;
}

// A sprite as its width, height and pixels.
struct SpriteImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;
};

// The names of the sound cues of an event log, in order.
inline std::vector<std::string> CueNames(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" cue ");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 5);
        names.push_back(rest.substr(0, rest.rfind(' ')));
    }
    return names;
}

// The keys of the players in the fixture's controls file.
namespace keys {
inline const std::string kUp1 = platform::keys::kUp, kDown1 = platform::keys::kDown, kLeft1 = platform::keys::kLeft,
                         kRight1 = platform::keys::kRight;
inline const std::string kUp2 = "W", kDown2 = "S", kLeft2 = "A", kRight2 = "D";
} // namespace keys

// Steers a snake in rows two pixels apart, back and forth between two columns, from
// whatever it sees at the start of each step, the way a careful player would.
class ZigZag {
public:
    ZigZag(int player, int16_t left, int16_t right) : player_(player), left_(left), right_(right) {}

    // The key to press now, if any.
    std::optional<std::string> Decide(const PlayerState& s) {
        if (pending_ && s.direction == want_) pending_ = false;
        if (pending_) return std::nullopt;
        int16_t want = s.direction;
        if ((s.direction == kRight && s.x >= right_) || (s.direction == kLeft && s.x <= left_)) {
            want = kDown;
            rowY_ = s.y;
            nextHorizontal_ = s.direction == kRight ? kLeft : kRight;
        } else if (s.direction == kDown && s.y >= rowY_ + 2) {
            want = nextHorizontal_;
        }
        if (want == s.direction) return std::nullopt;
        pending_ = true;
        want_ = want;
        return KeyFor(want);
    }

private:
    std::string KeyFor(int16_t d) const {
        const bool one = player_ == 1;
        switch (d) {
        case kUp: return one ? keys::kUp1 : keys::kUp2;
        case kDown: return one ? keys::kDown1 : keys::kDown2;
        case kLeft: return one ? keys::kLeft1 : keys::kLeft2;
        default: return one ? keys::kRight1 : keys::kRight2;
        }
    }

    int player_;
    int16_t left_, right_;
    int16_t rowY_ = 0;
    int16_t nextHorizontal_ = kLeft;
    int16_t want_ = 0;
    bool pending_ = false;
};

class RoundTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // Player 1 on the arrow keys, player 2 on W, S, A, D.
        Write(data / "system/controls.txt", "\x18\r\n\x19\r\n\x11\r\n\x10\r\nW\r\nS\r\nA\r\nD\r\n");
        // Sprites whose shape the tests know: cut-outs with a see-through pattern, in the
        // sizes of the places the round draws them.
        WriteCutOut("p1", 34, 15, 1);
        WriteCutOut("p12", 34, 15, 11);
        WriteCutOut("p2", 34, 15, 2);
        WriteCutOut("go", 51, 23, 12);
        WriteCutOut("pau", 42, 14, 13);
        WriteCutOut("pres", 43, 22, 14);
        WriteCutOut("pqui", 43, 22, 15);
        WriteCutOut("draw", 40, 12, 16);
        WriteCutOut("v", 5, 5, 17);
        WriteCutOut("prac", 30, 7, 18);
        WriteCutOut("fin", 19, 7, 19);
        WriteCutOut("togo", 48, 7, 21);
        WriteCutOut("pl1", 20, 7, 22);
        WriteCutOut("pl2", 20, 7, 23);
        const char* panels[] = {"pup1nfo", "pup2nfo", "pup3nfo", "pup4nfo", "ouchnfo"};
        for (int i = 0; i < 5; ++i) WriteSolid(panels[i], 45, 10, static_cast<uint8_t>(30 + i));
        Field title;
        title.Fill(0, 0, 319, 199, 40);
        for (int i = 0; i < 320 * 200; i += 7) title.px[static_cast<std::size_t>(i)] = 41;
        WriteBitmap("timeup.bmp", title);
    }

    void WriteBitmap(const std::string& name, const Field& field) {
        const std::array<uint32_t, 256> colours{};
        const auto bytes = EncodeBmp8(320, 200, field.px, colours);
        ASSERT_EQ(bytes.size(), 65078u);
        ASSERT_TRUE(WriteFileBytes((data / "bmp" / name).string(), bytes));
    }

    // A level file for the level `number`, on the picture `bitmap`.
    void WriteLevel(int number, const std::string& bitmap, Start one, Start two, double best = 0) {
        auto n = [](double v) {
            std::string s = std::to_string(static_cast<long long>(v));
            return s + "\r\n";
        };
        Write(data / "system" / ("level0" + std::to_string(number) + ".txt"),
              bitmap + "\r\n" + n(best) + n(one.direction) + n(one.x) + n(one.y) + n(two.direction) + n(two.x) +
                  n(two.y));
    }
    // Level 1 on a fresh arena picture.
    void WriteRound(const Field& field, Start one, Start two, double best = 0) {
        WriteBitmap("test.bmp", field);
        WriteLevel(1, "test.bmp", one, two, best);
    }

    void WriteSprite(const std::string& name, const SpriteImage& s) {
        const int n = s.width * s.height;
        std::string bytes;
        auto put16 = [&](int v) {
            bytes += static_cast<char>(v & 0xFF);
            bytes += static_cast<char>((v >> 8) & 0xFF);
        };
        put16(s.width);
        put16(s.height);
        put16(s.width * 8);
        put16(s.height);
        bytes.append(s.px.begin(), s.px.begin() + n);
        Write(data / "sprites" / (name + ".awd"), bytes);
    }
    // An image and its mask: the figure on every third diagonal in the colour, the mask 0
    // under it and 255 around it, so the background shows through between.
    void WriteCutOut(const std::string& name, int w, int h, uint8_t colour) {
        SpriteImage image{w, h, std::vector<uint8_t>(static_cast<std::size_t>(w * h))};
        SpriteImage mask = image;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool figure = (x + y) % 3 == 0 || y == 0;
                image.px[static_cast<std::size_t>(y * w + x)] = figure ? colour : 0;
                mask.px[static_cast<std::size_t>(y * w + x)] = figure ? 0 : 255;
            }
        WriteSprite(name, image);
        WriteSprite(name + "mask", mask);
    }
    void WriteSolid(const std::string& name, int w, int h, uint8_t colour) {
        WriteSprite(name, {w, h, std::vector<uint8_t>(static_cast<std::size_t>(w * h), colour)});
    }

    // A sprite of the test's data set.
    SpriteImage ReadSprite(const std::string& name) const {
        const std::string bytes = Read(data / "sprites" / (name + ".awd"));
        SpriteImage s;
        if (bytes.size() < 8) return s;
        auto at16 = [&](std::size_t i) {
            return static_cast<int>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
        };
        s.width = at16(4) / 8;
        s.height = at16(6);
        s.px.assign(bytes.begin() + 8, bytes.end());
        return s;
    }
    // Whether the screen shows the cut-out `name` drawn through its mask at (x, y): the
    // figure's pixels in its colour (the background between is not checked).
    bool ShowsCutOut(std::span<const uint8_t> screen, int x, int y, const std::string& name) const {
        const SpriteImage image = ReadSprite(name), mask = ReadSprite(name + "mask");
        if (image.px.empty()) return false;
        for (int dy = 0; dy < image.height; ++dy)
            for (int dx = 0; dx < image.width; ++dx) {
                const std::size_t i = static_cast<std::size_t>(dy * image.width + dx);
                if (mask.px[i] != 0) continue;
                if (screen[static_cast<std::size_t>((y + dy) * 320 + x + dx)] != image.px[i]) return false;
            }
        return true;
    }
    // Whether the screen shows the sprite drawn whole (with Replace) at (x, y).
    bool ShowsSprite(std::span<const uint8_t> screen, int x, int y, const std::string& name) const {
        const SpriteImage image = ReadSprite(name);
        if (image.px.empty()) return false;
        for (int dy = 0; dy < image.height; ++dy)
            for (int dx = 0; dx < image.width; ++dx)
                if (screen[static_cast<std::size_t>((y + dy) * 320 + x + dx)] !=
                    image.px[static_cast<std::size_t>(dy * image.width + dx)])
                    return false;
        return true;
    }

    // From start-up through the intro, the title menu (Enter on its first item) and the
    // level select (Enter on level 1, then a key that cuts its start animation short) to the wait for the start of the first round, which
    // has faded in by 9 s.
    static std::string ToFirstRound() {
        return "wait 2\nkey Space\nwait 1\nkey Enter\nwait 2\nkey Enter Space\nwait 4\n";
    }
    static constexpr int64_t kWaitingForStart = 9'000'000;
};

} // namespace kalo::testing
