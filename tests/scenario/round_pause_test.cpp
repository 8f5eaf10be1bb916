// The pause menu, before the start and during play: continuing leaves no trace, leaving
// ends the match without results.
#include "round/round_setup.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

// The cues of the round: those after the intro's and after the "select.wav" of the title
// menu and of the level select that led to it.
std::vector<std::string> CuesAfterIntro(const std::string& log) {
    std::vector<std::string> cues = CueNames(log);
    auto from = std::find(cues.begin(), cues.end(), "intro2.wav");
    from = from == cues.end() ? cues.begin() : from + 1;
    for (int menu = 0; menu < 2; ++menu) {
        const auto select = std::find(from, cues.end(), "select.wav");
        if (select != cues.end()) from = select + 1;
    }
    return {from, cues.end()};
}

struct MenuCase {
    const char* name;
    std::vector<std::string> keys; // typed once the box is open
    bool leaves;
    std::vector<std::string> cues; // from the Esc that opens the box on
};

const std::vector<MenuCase>& MenuCases() {
    using platform::keys::kDown;
    using platform::keys::kEnter;
    using platform::keys::kEsc;
    using platform::keys::kUp;
    static const std::vector<MenuCase> cases{
        {"EscAgain", {kEsc}, false, {"escback.wav", "escback.wav"}},
        {"EnterOnContinue", {kEnter}, false, {"escback.wav", "select.wav"}},
        {"EscOnLeave", {kDown, kEsc}, false, {"escback.wav", "bclick.wav", "escback.wav"}},
        {"DownTwiceUpOnceThenEnter",
         {kDown, kDown, kUp, kEnter},
         false,
         {"escback.wav", "bclick.wav", "bclick.wav", "select.wav"}},
        {"UpOnContinueDoesNothing", {kUp, kEnter}, false, {"escback.wav", "select.wav"}},
        {"EnterOnLeave", {kDown, kEnter}, true, {"escback.wav", "bclick.wav", "select.wav"}},
    };
    return cases;
}

class PauseInPlay : public RoundTest, public ::testing::WithParamInterface<int> {};

TEST_P(PauseInPlay, Menu) {
    const MenuCase& c = MenuCases()[static_cast<std::size_t>(GetParam())];
    WriteRound(ArenaField(), {kRight, 100, 100}, {kRight, 100, 150});
    std::optional<Snapshot> pre, during, post, nextMatch;
    std::vector<uint8_t> preScreen, duringScreen, postScreen;
    std::array<platform::Rgb6, 256> preColours{}, duringColours{}, postColours{};
    bool labelsSeen = false;
    int64_t lastKeyAt = 0;
    // After leaving, Enter on the level select starts the next match.
    const std::string script = ToFirstRound() + "key Space\nwait 8\nkey Enter Space\nwait 5\n";
    Result r = Run(script, Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 22'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!pre && phase == Phase::StepStart && InPlay(m) && g.players[1].x == 130) {
                pre = Snap(m, g, phase);
                preScreen.assign(m.Screen().begin(), m.Screen().end());
                preColours = DacOf(m).Registers();
                KeyQueueOf(m).Push(platform::keys::kEsc);
                for (std::size_t i = 0; i < c.keys.size(); ++i) {
                    lastKeyAt = m.NowMicros() + 1'200'000 + static_cast<int64_t>(i) * 300'000;
                    s.Backend().KeyAt(lastKeyAt, c.keys[i]);
                }
                s.Backend().At(m.NowMicros() + 1'100'000, [&](platform::Machine& mm) {
                    during = Snap(mm, g, phase);
                    duringScreen.assign(mm.Screen().begin(), mm.Screen().end());
                    duringColours = DacOf(mm).Registers();
                });
                return;
            }
            if (pre && !post && m.NowMicros() < lastKeyAt) {
                const PlayerState& one = g.players[1];
                const PlayerState& two = g.players[2];
                labelsSeen = labelsSeen || (ShowsCutOut(m.Screen(), one.x - 3, one.y + 2, "p1") &&
                                            ShowsCutOut(m.Screen(), two.x - 29, two.y + 2, "p2"));
            }
            // The end of the step that read Esc: the menu is closed and the snakes have moved.
            if (pre && !post && phase == Phase::StepEnd && g.players[1].x != pre->players[1].x) {
                post = Snap(m, g, phase);
                postScreen.assign(m.Screen().begin(), m.Screen().end());
                postColours = DacOf(m).Registers();
            }
            // The next match's first round, set up again from the level file.
            if (post && c.leaves && !nextMatch && g.players[1].x == 100) nextMatch = Snap(m, g, phase);
        });
    });
    ASSERT_TRUE(pre && during && post) << r.log;

    // While the box is open nothing moves and the clock stands still.
    EXPECT_EQ(during->players[1].x, pre->players[1].x);
    EXPECT_EQ(during->players[2].x, pre->players[2].x);
    EXPECT_EQ(during->round.elapsed, pre->round.elapsed);
    EXPECT_EQ(during->round.stepInSecond, pre->round.stepInSecond);
    EXPECT_TRUE(ShowsCutOut(duringScreen, 167, 95, "pau"));
    EXPECT_TRUE(ShowsCutOut(duringScreen, 11, 142, "pres"));
    // The colours are dimmed by 15 steps.
    EXPECT_EQ(duringColours[3].r, std::max(0, preColours[3].r - 15));
    EXPECT_EQ(duringColours[1].g, std::max(0, preColours[1].g - 15));
    // The labels blink by the heads.
    EXPECT_TRUE(labelsSeen);

    EXPECT_EQ(CuesAfterIntro(r.log).size() >= c.cues.size() + 1, true) << r.log;
    std::vector<std::string> menuCues = CuesAfterIntro(r.log);
    menuCues.erase(menuCues.begin()); // the start signal
    menuCues.resize(std::min(menuCues.size(), c.cues.size()));
    EXPECT_EQ(menuCues, c.cues);

    // The step that read Esc is finished with its move; the menu's arrows steered nothing.
    EXPECT_EQ(post->players[1].x, pre->players[1].x + 1);
    EXPECT_EQ(post->players[1].direction, kRight);
    EXPECT_EQ(post->players[2].direction, kRight);
    if (!c.leaves) {
        // Not a trace of the box, the sign or the labels, and the colours as they were.
        EXPECT_EQ(postScreen, preScreen);
        EXPECT_EQ(postColours, preColours);
        EXPECT_EQ(post->backToTitle, 0);
        return;
    }
    // Leaving: the display faded out, the round not decided, and the next match from the
    // level select starts afresh on the same level.
    EXPECT_EQ(post->backToTitle, 1);
    for (const auto& colour : postColours) EXPECT_EQ(colour, platform::Rgb6{});
    EXPECT_EQ(post->round.roundResult, 0);
    EXPECT_TRUE(LogLines(r.log, "cue dead.wav").empty());
    ASSERT_TRUE(nextMatch) << r.log;
    EXPECT_EQ(nextMatch->players[1].x, 100);
    EXPECT_EQ(nextMatch->score[1] + nextMatch->score[2], 0);
}

INSTANTIATE_TEST_SUITE_P(Round, PauseInPlay, ::testing::Range(0, static_cast<int>(MenuCases().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(MenuCases()[static_cast<std::size_t>(p.param)].name);
                         });

class PauseBeforeTheStart : public RoundTest, public ::testing::WithParamInterface<int> {};

TEST_P(PauseBeforeTheStart, Menu) {
    const MenuCase& c = MenuCases()[static_cast<std::size_t>(GetParam())];
    WriteRound(ArenaField(), {kRight, 100, 100}, {kRight, 100, 150});
    std::optional<Snapshot> pre, post, started;
    std::vector<uint8_t> preScreen, postScreen;
    int64_t lastKeyAt = 0;
    bool labelsSeen = false, left = false;
    // Space starts the round after the menu; after leaving, Enter on the level select
    // starts the next match and Space its round.
    const std::string script =
        ToFirstRound() + "wait 4\nkey Space\nwait 2\nkey Enter Space\nwait 3\nkey Space\nwait 2\n";
    Result r = Run(script, Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 22'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!pre && phase == Phase::StepStart) {
                pre = Snap(m, g, phase);
                preScreen.assign(m.Screen().begin(), m.Screen().end());
                KeyQueueOf(m).Push(platform::keys::kEsc);
                for (std::size_t i = 0; i < c.keys.size(); ++i) {
                    lastKeyAt = m.NowMicros() + 1'200'000 + static_cast<int64_t>(i) * 300'000;
                    s.Backend().KeyAt(lastKeyAt, c.keys[i]);
                }
                return;
            }
            if (pre && !post && m.NowMicros() < lastKeyAt) {
                const PlayerState& one = g.players[1];
                labelsSeen = labelsSeen || ShowsCutOut(m.Screen(), one.x - 3, one.y + 2, "p1");
            }
            if (pre && !post && m.NowMicros() > lastKeyAt + 200'000) {
                post = Snap(m, g, phase);
                postScreen.assign(m.Screen().begin(), m.Screen().end());
            }
            left = left || g.state.BackToTitle == 1;
            if (post && !started && InPlay(m)) started = Snap(m, g, phase);
        });
    });
    ASSERT_TRUE(pre && post) << r.log;
    std::vector<std::string> cues = CuesAfterIntro(r.log);
    ASSERT_GE(cues.size(), c.cues.size());
    EXPECT_EQ(std::vector<std::string>(cues.begin(), cues.begin() + static_cast<long>(c.cues.size())), c.cues);
    // The start signal comes once, for the round that is started with Space.
    EXPECT_EQ(LogLines(r.log, "cue go.wav").size(), 1u);
    EXPECT_TRUE(labelsSeen);
    ASSERT_TRUE(started) << r.log;
    // The key that starts the round steers nothing.
    EXPECT_EQ(started->players[1].direction, kRight);
    EXPECT_EQ(left, c.leaves);
    // After leaving, the round that starts is the next match's, after Enter on the level
    // select at 15 s.
    EXPECT_EQ(started->micros > 15'000'000, c.leaves);
    if (c.leaves) return;
    // The box is gone without a trace; only the blinking labels may differ.
    const LabelPlace labels[] = {PlayerLabelPlace(1, 100, 100), PlayerLabelPlace(2, 100, 150)};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            bool label = false;
            for (const LabelPlace& l : labels)
                label = label || (x >= l.left && x <= l.right && y >= l.top && y <= l.bottom);
            if (label) continue;
            const std::size_t i = static_cast<std::size_t>(y * 320 + x);
            ASSERT_EQ(postScreen[i], preScreen[i]) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Round, PauseBeforeTheStart, ::testing::Range(0, static_cast<int>(MenuCases().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(MenuCases()[static_cast<std::size_t>(p.param)].name);
                         });

} // namespace
} // namespace kalo::testing

namespace kalo::testing {
namespace {

using PauseNearTheBottom = RoundTest;

// A head on one of the bottom rows puts its label's rectangle partly below the screen; the
// pause menu during play must still open and close without ending the game.
TEST_F(PauseNearTheBottom, OpensAndClosesWithAHeadOnTheBottomRows) {
    WriteRound(ArenaField(), {kRight, 100, 100}, {kDown, 200, 175});
    std::optional<int16_t> yAtPause;
    const std::string script = ToFirstRound() + "key Space\nwait 0.85\nkey Esc\nwait 1.5\nkey Esc\nwait 3\n";
    Result r = Run(script, Options(), [&](SimSession& s) {
        s.Backend().At(9'000'000 + 850'000 + 500'000,
                       [&](platform::Machine&) { yAtPause = s.GameObject().players[2].y; });
    });
    ASSERT_TRUE(yAtPause) << r.log;
    EXPECT_GT(*yAtPause, 183);
    EXPECT_LT(*yAtPause, 190);
    EXPECT_TRUE(LogLines(r.log, "error").empty()) << r.log;
    EXPECT_EQ(LogLines(r.log, "cue escback.wav").size(), 2u) << r.log;
    // Player 2 runs on into the bottom wall after the pause: the round is decided.
    EXPECT_EQ(LogLines(r.log, "cue dead.wav").size(), 1u) << r.log;
}

} // namespace
} // namespace kalo::testing
