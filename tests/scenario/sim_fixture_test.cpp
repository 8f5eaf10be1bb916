// The scenario fixture itself: a passing test leaves nothing in the temporary folder.
#include "sim_fixture.h"

namespace kalo::testing {
namespace {

// The fixture as a test would use it, set up and torn down by hand.
struct FixtureInUse : SimTest {
    void TestBody() override {}
    using SimTest::root;
    using SimTest::SetUp;
    using SimTest::TearDown;
};

TEST(ScenarioFixture, RemovesEverythingItMadeInTheTemporaryFolder) {
    const fs::path temp = fs::temp_directory_path();
    FixtureInUse fixture;
    fixture.SetUp();
    const fs::path root = fixture.root;
    ASSERT_TRUE(fs::exists(root / "data/system"));
    // The first folder of the fixture's own under the temporary folder.
    const fs::path top = temp / *fs::relative(root, temp).begin();
    ASSERT_NE(top, temp);
    fixture.TearDown();
    EXPECT_FALSE(fs::exists(top)) << top;
}

} // namespace
} // namespace kalo::testing
