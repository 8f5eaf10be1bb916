// Pausing a round while a head stands where its label does not fit on the screen: the
// pause menu draws the labels beside the heads, and a label off the screen ends the game
// with the sprite message, as a damaged sprite would. The soak found it (seeds 11, 16, 32).
#include <map>

#include "round/round_setup.h"
#include "round_fixture.h"

namespace kalo::testing {
namespace {

std::map<std::string, std::string> Contents(const fs::path& root) {
    std::map<std::string, std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        s[fs::relative(e.path(), root).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return s;
}

struct PauseCase {
    const char* name;
    int16_t pauseAtY; // player 1 heads down; Esc when its head reaches this row
    bool ends;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseNearTheEdge : public RoundTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseNearTheEdge, EndsWithTheSpriteMessageOnlyWhenALabelLeavesTheScreen) {
    const PauseCase& c = GetParam();
    // An arena open to the bottom row, so the head gets there alive.
    Field field = ArenaField();
    field.Fill(70, 10, 307, 199, 0);
    WriteRound(field, {kDown, 150, 160}, {kLeft, 280, 60});
    const auto before = Contents(data);
    bool paused = false;
    int16_t pausedAt = 0;
    std::vector<std::string> report;
    Result r = Run(ToFirstRound() + "key Space\nwait 6\nkey Esc\nwait 2\n", Options(), [&](SimSession& s) {
        EveryTick(s, kWaitingForStart, 20'000'000, [&](platform::Machine& m, Game& g, Phase phase) {
            if (!paused && phase == Phase::StepStart && InPlay(m) && g.players[1].y >= c.pauseAtY) {
                paused = true;
                pausedAt = g.players[1].y;
                m.Keys().Push(platform::keys::kEsc);
            }
        });
        s.Backend().At(1'000'000'000, [&](platform::Machine& m) {
            for (int row = 0; row < 3; ++row) report.push_back(m.Text().RowText(row));
        }, false, true);
    });
    ASSERT_TRUE(paused);
    const LabelPlace place = PlayerLabelPlace(1, 150, pausedAt);
    EXPECT_EQ(place.bottom > 199, c.ends) << "paused with the head at y " << pausedAt;
    if (c.ends) {
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(LogLines(r.log, "error "), std::vector<std::string>{"error 5"});
        EXPECT_EQ(report, (std::vector<std::string>{"Sprites corrupted, reinstall.", "GAME OVER", ""}));
    } else {
        // The second Esc closes the box and play goes on to the crash at the bottom.
        EXPECT_FALSE(r.ended);
        EXPECT_TRUE(LogLines(r.log, "error ").empty());
    }
    EXPECT_EQ(Contents(data), before);
}

INSTANTIATE_TEST_SUITE_P(Round, PauseNearTheEdge,
                         ::testing::Values(PauseCase{"LabelStillOnTheScreen", 180, false},
                                           PauseCase{"LabelOneRowOff", 184, true},
                                           PauseCase{"HeadOnTheLastRows", 195, true}),
                         [](const ::testing::TestParamInfo<PauseCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kalo::testing
