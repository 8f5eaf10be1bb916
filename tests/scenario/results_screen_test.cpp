// The match results: winner's picture, counts, the count-up with its dots and prompt, the
// new-best badge and the write-back of the best score.
//
// The screen is driven directly: start-up on the simulated machine, the match's figures set
// by hand, then ShowMatchResults.
#include "sim_fixture.h"

#include <functional>
#include <set>

#include "common/image_write.h"
#include "flow/main_flow.h"
#include "flow/screens.h"
#include "levels/level_file.h"
#include "platform/game_error.h"
#include "platform/process_end.h"
#include "round/match.h"

namespace kalo::testing {
namespace {

using Frame = std::vector<uint8_t>;

uint8_t WinnerPixel(int winner, int x, int y) { return static_cast<uint8_t>(8 + (x * 3 + y * 5 + winner * 40) % 90); }
bool BadgeFigure(int x, int y) { return x >= 2 && x <= 27 && y >= 1 && y <= 6; }
bool PromptFigure(int x, int y) { return x >= 1 && x <= 44 && y >= 1 && y <= 6; }

// Large digits are 5x3 here, so a badge below a score never meets it.
constexpr uint8_t kLargeDigit = 150, kFiller = 149, kSmallDigit = 130, kBadge = 200, kPrompt = 201;

// The ring of the two dots, clockwise from its top-left corner (132, 177).
std::vector<std::pair<int, int>> Ring() {
    std::vector<std::pair<int, int>> ring;
    for (int x = 132; x <= 180; ++x) ring.emplace_back(x, 177);
    for (int y = 178; y <= 187; ++y) ring.emplace_back(180, y);
    for (int x = 179; x >= 132; --x) ring.emplace_back(x, 187);
    for (int y = 186; y >= 178; --y) ring.emplace_back(132, y);
    return ring;
}

struct Figures {
    double score1 = 0, score2 = 0;
    int16_t wins1 = 6, wins2 = 0;
    std::array<int16_t, 5> pickups1{}, pickups2{};
    double best = 0; // the level file's best score
};

class MatchResults : public SimTest {
protected:
    static constexpr const char* kLevelFile = "system/level02.txt";

    void SetUp() override {
        SimTest::SetUp();
        for (int winner = 1; winner <= 2; ++winner) {
            Frame px(320 * 200);
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x) px[static_cast<std::size_t>(y * 320 + x)] = WinnerPixel(winner, x, y);
            const auto bmp = EncodeBmp8(320, 200, px, std::array<uint32_t, 256>{});
            Write(data / ("bmp/p" + std::to_string(winner) + "win.bmp"), std::string(bmp.begin(), bmp.end()));
        }
        for (int d = 0; d <= 9; ++d) {
            WriteSprite(std::to_string(d), 5, 3, [d](int, int) { return uint8_t(kLargeDigit + d); });
            WriteSprite("n" + std::to_string(d), 4, 5, [d](int, int) { return uint8_t(kSmallDigit + d); });
        }
        WriteSprite("#", 5, 3, [](int, int) { return kFiller; });
        WriteCutOut("nhs", 30, 8, kBadge, BadgeFigure);
        WriteCutOut("pak2", 46, 8, kPrompt, PromptFigure);
    }

    void WriteCutOut(const std::string& name, int w, int h, uint8_t colour,
                     const std::function<bool(int, int)>& figure) {
        WriteSprite(name, w, h, [&](int x, int y) { return figure(x, y) ? colour : uint8_t(0); });
        WriteSprite(name + "mask", w, h, [&](int x, int y) { return figure(x, y) ? uint8_t(0) : uint8_t(255); });
    }
    void WriteLevelFile(double best) {
        std::ostringstream text;
        text << "arena2.bmp\r\n" << best << "\r\n4\r\n0100\r\n100\r\n3\r\n280\r\n150\r\n";
        Write(data / kLevelFile, text.str());
    }

    // Moves the probes from the middle of each tick towards its end.
    int64_t lateInTick = 0;

    struct Outcome {
        bool returned = false;
        double returnedAt = 0;
        std::string log;
        std::vector<Frame> ticks; // the screen at the middle of every tick asked for
    };

    // Start-up, the figures, then the results screen with the script's keys; keysWaiting
    // are typed before the screen starts.
    Outcome RunResults(const Figures& f, const std::string& script, double recordFrom = 0, double recordTo = 0,
                       const std::string& keysWaiting = "", const std::function<void()>& meanwhile = {}) {
        WriteLevelFile(f.best);
        std::ostringstream log;
        SimOptions o = Options();
        o.log = &log;
        Outcome outcome;
        SimSession session(o);
        session.LoadScript(script);
        for (int64_t t : MidTicks(recordFrom, recordTo))
            session.Backend().At(t + lateInTick, [&outcome](platform::Machine& m) {
                outcome.ticks.emplace_back(m.Screen().begin(), m.Screen().end());
            });
        Game& game = session.GameObject();
        try {
            RunStartUp(game);
            game.state.LevelFileName = "level02.txt";
            ReadLevelFile(game, game.state.LevelFileName);
            // Whatever happens to the level file during the match.
            if (meanwhile) meanwhile();
            game.players[1].roundWins = f.wins1;
            game.players[2].roundWins = f.wins2;
            game.players[1].pickupCount = f.pickups1;
            game.players[2].pickupCount = f.pickups2;
            game.state.MatchScore[1] = f.score1;
            game.state.MatchScore[2] = f.score2;
            for (char c : keysWaiting) KeyQueueOf(game.machine).Push(std::string(1, c));
            ShowMatchResults(game);
            outcome.returned = true;
            outcome.returnedAt = static_cast<double>(game.machine.NowMicros()) / 1e6;
        } catch (const platform::ProcessEnd&) {}
        session.Backend().RunAfterEnd(session.Machine());
        outcome.log = log.str();
        return outcome;
    }

    static uint8_t At(const Frame& px, int x, int y) { return px[static_cast<std::size_t>(y * 320 + x)]; }
    // A score as drawn: eight large cells from x + 5, "#" for the filler.
    static std::string ScoreAt(const Frame& px, int x, int y) {
        std::string s;
        for (int k = 1; k <= 8; ++k) {
            const int c = At(px, x + 5 * k, y);
            s += c == kFiller ? '#' : (c >= kLargeDigit && c <= kLargeDigit + 9) ? char('0' + c - kLargeDigit) : '?';
        }
        return s;
    }
    // Small digits from x + 4, as many cells as asked.
    static std::string SmallAt(const Frame& px, int x, int y, int cells) {
        std::string s;
        for (int k = 1; k <= cells; ++k) {
            const int c = At(px, x + 4 * k, y);
            s += (c >= kSmallDigit && c <= kSmallDigit + 9) ? char('0' + c - kSmallDigit) : '?';
        }
        return s;
    }
    static bool BadgeAt(const Frame& px, int x, int y) {
        for (int dy = 0; dy < 8; ++dy)
            for (int dx = 0; dx < 30; ++dx)
                if ((At(px, x + dx, y + dy) == kBadge) != BadgeFigure(dx, dy)) return false;
        return true;
    }
    // The time of the first log line holding the text.
    static double TimeOf(const std::string& log, const std::string& text) {
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);)
            if (l.find(text) != std::string::npos) return std::stod(l);
        return -1;
    }
};

TEST_F(MatchResults, ShowTheWinnersPictureTheCountsAndTheWins) {
    Figures f;
    f.score1 = 20;
    f.score2 = 40;
    f.wins1 = 4;
    f.wins2 = 6;
    f.pickups1 = {0, 3, 4, 5, 100};
    f.pickups2 = {0, 999, 999, 0, 0};
    f.best = 1000;
    Outcome o = RunResults(f, "wait 3\n", 2.5, 2.56);
    ASSERT_FALSE(o.ticks.empty());
    const Frame& px = o.ticks[0];
    EXPECT_EQ(At(px, 300, 20), WinnerPixel(2, 300, 20));
    EXPECT_EQ(SmallAt(px, 53, 154, 3), "112");
    EXPECT_EQ(SmallAt(px, 245, 154, 3), "999"); // the total is held at 999
    EXPECT_EQ(SmallAt(px, 53, 161, 1), "4");
    EXPECT_EQ(SmallAt(px, 245, 161, 1), "6");
    EXPECT_EQ(At(px, 53 + 8, 161), WinnerPixel(2, 61, 161)); // one digit only
}

struct BestCase {
    const char* name;
    double score1, score2, best;
    int badgeSide; // 0 none, 1 left, 2 right
};

void PrintTo(const BestCase& c, std::ostream* os) { *os << c.name; }

class BestScore : public MatchResults, public ::testing::WithParamInterface<BestCase> {};

TEST_P(BestScore, IsSetOnlyByAScoreAboveTheBestAndTheOtherPlayers) {
    const BestCase& c = GetParam();
    Figures f;
    f.score1 = c.score1;
    f.score2 = c.score2;
    f.wins1 = c.score1 >= c.score2 ? 6 : 3;
    f.wins2 = c.score1 >= c.score2 ? 3 : 6;
    f.best = c.best;
    WriteLevelFile(c.best);
    const std::string before = Read(data / kLevelFile);
    // Through the count-up, the scores in full and the darkening.
    Outcome o = RunResults(f, "wait 3\nkey Space\nwait 0.5\nkey Space\nwait 10\n", 2.5, 2.56);
    ASSERT_TRUE(o.returned);
    ASSERT_FALSE(o.ticks.empty());
    EXPECT_EQ(BadgeAt(o.ticks[0], 78, 149), c.badgeSide == 1);
    EXPECT_EQ(BadgeAt(o.ticks[0], 270, 149), c.badgeSide == 2);
    const auto cues = LogLines(o.log, "cue ");
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0], c.badgeSide ? "cue newhs.wav 22050" : "cue match.wav 22050");
    EXPECT_EQ(cues[1], "cue cashreg.wav 22050");
    EXPECT_EQ(cues[2], "cue select.wav 22050");
    if (c.badgeSide == 0) {
        EXPECT_EQ(Read(data / kLevelFile), before);
        EXPECT_TRUE(LogLines(o.log, "write ").empty());
        return;
    }
    EXPECT_EQ(LogLines(o.log, "write "), std::vector<std::string>{"write system/level02.txt"});
    const double newBest = c.badgeSide == 1 ? c.score1 : c.score2;
    std::ostringstream expected;
    expected << "arena2.bmp\r\n" << newBest << "\r\n4\r\n0100\r\n100\r\n3\r\n280\r\n150\r\n";
    EXPECT_EQ(Read(data / kLevelFile), expected.str());
}

// The new best is kept the moment the screen decides it, before it fades in: a run ended
// during the count-up (here the script runs out) leaves it in the level file, and the
// screen still plays its cues as before.
TEST_F(MatchResults, ANewBestIsInTheLevelFileBeforeTheCountUpBegins) {
    Figures f;
    f.score1 = 1230;
    f.score2 = 300;
    f.best = 500;
    Outcome o = RunResults(f, "wait 2\n");
    EXPECT_FALSE(o.returned);
    std::vector<std::string> order;
    for (const std::string& line : LogLines(o.log, " "))
        if (line.rfind("write ", 0) == 0 || line.rfind("cue ", 0) == 0) order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"write system/level02.txt", "cue newhs.wav 22050"}));
    EXPECT_EQ(Read(data / kLevelFile), "arena2.bmp\r\n1230\r\n4\r\n0100\r\n100\r\n3\r\n280\r\n150\r\n");
}

// Another copy of the game, on the same player's folder, kept a best score on this level
// after this match read the file: the screen keeps its own score only when it is still
// above that one, and the badge and the cue show only a best score that was kept.
TEST_F(MatchResults, ABestScoreAnotherCopyKeptMeanwhileIsNeverLowered) {
    struct Case {
        const char* what;
        double score1, score2, otherCopysBest;
        int badgeSide;
    };
    const Case cases[] = {
        {"a higher one stays", 1230, 300, 2000, 0},
        {"an equal one stays", 1230, 300, 1230, 0},
        {"a higher one stays, player 2's side", 300, 1230, 2000, 0},
        {"a lower one is beaten", 1230, 300, 900, 1},
        {"a lower one is beaten, player 2's side", 300, 1230, 900, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Figures f;
        f.score1 = c.score1;
        f.score2 = c.score2;
        f.wins1 = c.score1 > c.score2 ? 6 : 3;
        f.wins2 = c.score1 > c.score2 ? 3 : 6;
        f.best = 500;
        std::ostringstream other;
        other << "arena2.bmp\r\n" << c.otherCopysBest << "\r\n4\r\n0100\r\n100\r\n3\r\n280\r\n150\r\n";
        Outcome o = RunResults(f, "wait 3\nkey Space\nwait 0.5\nkey Space\nwait 10\n", 2.5, 2.56, "",
                               [&] { Write(data / kLevelFile, other.str()); });
        ASSERT_TRUE(o.returned);
        ASSERT_FALSE(o.ticks.empty());
        EXPECT_EQ(BadgeAt(o.ticks[0], 78, 149), c.badgeSide == 1);
        EXPECT_EQ(BadgeAt(o.ticks[0], 270, 149), c.badgeSide == 2);
        const auto cues = LogLines(o.log, "cue ");
        ASSERT_EQ(cues.size(), 3u);
        EXPECT_EQ(cues[0], c.badgeSide ? "cue newhs.wav 22050" : "cue match.wav 22050");
        if (c.badgeSide == 0) {
            EXPECT_EQ(Read(data / kLevelFile), other.str());
            EXPECT_TRUE(LogLines(o.log, "write ").empty());
        } else {
            std::ostringstream kept;
            kept << "arena2.bmp\r\n"
                 << (c.badgeSide == 1 ? c.score1 : c.score2) << "\r\n4\r\n0100\r\n100\r\n3\r\n280\r\n150\r\n";
            EXPECT_EQ(Read(data / kLevelFile), kept.str());
            EXPECT_EQ(LogLines(o.log, "write "), std::vector<std::string>{"write system/level02.txt"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    MatchResults, BestScore,
    ::testing::Values(BestCase{"PlayerOneBeatsIt", 1230, 300, 500, 1}, BestCase{"PlayerTwoBeatsIt", 300, 1230, 500, 2},
                      BestCase{"NobodyBeatsIt", 400, 300, 5000, 0},
                      BestCase{"EqualScoresAboveTheBest", 700, 700, 500, 0},
                      BestCase{"EqualToTheBest", 500, 100, 500, 0}, BestCase{"BothAboveOneBadgeLeft", 900, 800, 500, 1},
                      BestCase{"BothAboveOneBadgeRight", 800, 900, 500, 2}, BestCase{"AnyScoreBeatsZero", 10, 0, 0, 1}),
    [](const ::testing::TestParamInfo<BestCase>& p) { return std::string(p.param.name); });

TEST_F(MatchResults, CountUpInTensStoppingAtEachPlayersLastMultipleOfTen) {
    Figures f;
    f.score1 = 57;
    f.score2 = 305;
    f.best = 1e6;
    // No key until the count-up has long passed both scores.
    Outcome o = RunResults(f, "wait 5\nkey Space\nwait 0.3\n", 0.35, 5.2);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const Frame& px : o.ticks) {
        auto figures = std::make_pair(ScoreAt(px, 75, 146), ScoreAt(px, 267, 146));
        if (shown.empty() || shown.back() != figures) shown.push_back(figures);
    }
    std::vector<std::pair<std::string, std::string>> expected;
    auto cells = [](int v) {
        std::string t = std::to_string(v);
        return std::string(8 - t.size(), '#') + t;
    };
    for (int tally = 0; tally <= 300; tally += 10) expected.emplace_back(cells(std::min(tally, 50)), cells(tally));
    expected.emplace_back(cells(57), cells(305)); // the key shows both in full
    EXPECT_EQ(shown, expected);
}

TEST_F(MatchResults, TheDotsChaseRoundTheFrameAndThePromptBlinksFiveStepsOnFiveOff) {
    Figures f;
    f.score1 = 5000;
    f.best = 1e6;
    // The first step comes as the fade-in ends, which may be late in a tick: probe each
    // tick just before its end, when its step has long been drawn.
    lateInTick = 26'000;
    Outcome o = RunResults(f, "wait 6\n", 0.1, 4.6);
    const auto ring = Ring();
    ASSERT_EQ(ring.size(), 116u);
    std::set<std::size_t> checked;
    for (const Frame& px : o.ticks) {
        std::size_t n1 = 0, n2 = 0;
        for (auto [x, y] : ring) {
            n1 += At(px, x, y) == 1;
            n2 += At(px, x, y) == 2;
        }
        if (n1 == 0 || n1 >= 58) continue;
        // After n steps each dot has painted the n pixels from its start, half a lap apart.
        ASSERT_EQ(n2, n1);
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto [x, y] = ring[i];
            const int expected = i < n1 ? 1 : (i >= 58 && i < 58 + n1) ? 2 : WinnerPixel(1, x, y);
            ASSERT_EQ(At(px, x, y), expected) << "step " << n1 << " at " << x << "," << y;
        }
        const bool shown = n1 % 10 >= 5;
        for (int y = 179; y <= 186; ++y)
            for (int x = 134; x <= 179; ++x) {
                const int expected = shown && PromptFigure(x - 134, y - 179) ? kPrompt : WinnerPixel(1, x, y);
                ASSERT_EQ(At(px, x, y), expected) << "step " << n1 << " at " << x << "," << y;
            }
        checked.insert(n1);
    }
    EXPECT_EQ(checked.size(), 57u);
}

TEST_F(MatchResults, KeysWaitingAtTheStartEndTheCountUpAtItsFirstStep) {
    Figures f;
    f.score1 = 4321;
    f.score2 = 1234;
    f.best = 1e6;
    Outcome o = RunResults(f, "wait 3\n", 0.65, 0.75, " ");
    ASSERT_FALSE(o.ticks.empty());
    EXPECT_EQ(ScoreAt(o.ticks[0], 75, 146), "####4321");
    EXPECT_EQ(ScoreAt(o.ticks[0], 267, 146), "####1234");
    ASSERT_EQ(LogLines(o.log, "cue cashreg.wav").size(), 1u);
    // The scores in full come within the first step after the fade-in.
    EXPECT_LT(TimeOf(o.log, "cue cashreg.wav") - TimeOf(o.log, "cue match.wav"), 0.06);
}

TEST_F(MatchResults, TheLastKeyLeavesThePromptShownAndAKeyCutsTheDarkeningShort) {
    Figures f;
    f.score1 = 100;
    f.best = 1e6;
    const std::string keys = "wait 3\nkey Space\nwait 0.5\nkey Space\n";
    Outcome full = RunResults(f, keys + "wait 10\n", 3.7, 3.75);
    Outcome cut = RunResults(f, keys + "wait 1\nkey Space\nwait 10\n");
    ASSERT_TRUE(full.returned);
    ASSERT_TRUE(cut.returned);
    ASSERT_FALSE(full.ticks.empty());
    for (int y = 179; y <= 186; ++y)
        for (int x = 134; x <= 179; ++x)
            ASSERT_EQ(At(full.ticks[0], x, y), PromptFigure(x - 134, y - 179) ? kPrompt : WinnerPixel(1, x, y));
    // After the last key: 0.4 s, up to 64 steps of darkening of a clock tick each, then the
    // fade-out of about 0.17 s (timings rounded to whole ticks).
    const double darkening = 64 * 0.0549;
    EXPECT_GT(full.returnedAt, 3.5 + 0.4 + darkening + 0.165);
    EXPECT_LT(full.returnedAt, 3.5 + 0.06 + 0.45 + darkening + 0.06 + 0.19);
    EXPECT_GT(cut.returnedAt, 4.5 + 0.165);
    EXPECT_LT(cut.returnedAt, 4.5 + 0.12 + 0.19);
}

} // namespace
} // namespace kalo::testing
