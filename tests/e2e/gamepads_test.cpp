// Game controllers on the real backend, with SDL's virtual joysticks plugged in: the keys
// they put in the keyboard's queue, and a whole game played with controllers alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assembly/run_real.h"
#include "assembly/station.h"
#include "flow/main_flow.h"
#include "platform/backend/machine_access.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/process_end.h"
#include "platform/sdl/sdl_backend.h"
#include "round/game.h"
#include "sound/sound.h"
#include "test_folder.h"
#include "virtual_pad.h"

namespace kalo::platform {
namespace {

using test_support::PushKeyboardKey;
using test_support::VirtualPad;
using Keys = std::vector<std::string>;

const std::string kUp = keys::kUp, kDown = keys::kDown, kLeft = keys::kLeft, kRight = keys::kRight;
const std::string kEnter = keys::kEnter, kEsc = keys::kEsc;

// Player 1 gets the arrow keys and player 2 gets letters, so a key read from the queue tells which
// controller gave it. Players count from 1, so entry 0 stays as it was made. The four keys stand
// in the order up, down, left, right.
PadKeyMap TestKeys() {
    PadKeyMap map;
    map.player[1] = {kUp, kDown, kLeft, kRight};
    map.player[2] = {"I", "K", "J", "L"};
    return map;
}

// The real backend with its window open (SDL's dummy video driver), as the game has it in
// graphics mode.
class RealBackendPads : public ::testing::Test {
protected:
    // Must run before Plug, Pump or Key, which use the backend and machine made here. It does not
    // touch backend_gamepads: a test that passes false has to clear that flag itself.
    void Open(bool gamepads = true) {
        test_support::UseDummyHost();
        backend = std::make_unique<SdlBackend>(SdlBackend::Options{.audio = false, .gamepads = gamepads});
        machine = std::make_unique<Machine>(*backend);
        machine->SetMode(DisplayMode::Graphics);
        machine->SetPadKeys(TestKeys());
    }
    // The pads go first, while the backend is still open. The backend is null when a test ended
    // before Open.
    void TearDown() override {
        pads.clear();
        if (backend) backend->Close();
    }

    // The pad belongs to the fixture. The vector holds pointers, so the reference returned for a
    // first pad stays good when a second one is added and the vector grows.
    VirtualPad& Plug(const char* name, Uint16 product) {
        pads.push_back(std::make_unique<VirtualPad>(name, product));
        Pump();
        EXPECT_TRUE(!backend_gamepads || pads.back()->Opened()) << name << " was not opened";
        return *pads.back();
    }

    // The window open, "Pad One" plugged in first, then "Pad Two".
    std::pair<VirtualPad&, VirtualPad&> OpenWithTwoPads() {
        Open();
        // The order of plugging decides the seats: the first pad steers player 1, the second
        // player 2.
        VirtualPad& first = Plug("Pad One", 1);
        return {first, Plug("Pad Two", 2)};
    }

    // Lets the backend take every waiting event, as the game's idle waits do: the keys they
    // give reach the keyboard at the time they came, so the machine's clock is taken past
    // the wall clock's now (it lags it while the test works between its waits).
    void Pump() {
        backend->TakeWaitingEvents();
        // The target lies 2000 microseconds, or 2 ms, past the wall clock. With the wall at
        // 5,000,000 and the machine at 4,990,000, the loop idles until the machine's clock reads
        // at least 5,002,000. It checks the clock itself and does not count on one IdleUntil to
        // get there.
        const int64_t until = backend->WallMicros() + 2000;
        while (machine->NowMicros() < until) backend->IdleUntil(*machine, until);
    }
    // The press is taken before the release is sent, so the backend meets them as two separate
    // changes.
    void Tap(VirtualPad& pad, SDL_GameControllerButton button) {
        pad.Button(button, true);
        Pump();
        pad.Button(button, false);
        Pump();
    }
    // The stick stays where it is put: the next Lean starts from this position, and a test that
    // wants it in the middle has to lean it to (0, 0).
    void Lean(VirtualPad& pad, int x, int y) {
        pad.Stick(x, y);
        Pump();
    }
    void Key(SDL_Keycode key, Uint16 modifiers = KMOD_NONE) {
        PushKeyboardKey(key, modifiers);
        Pump();
    }
    // Every key waiting in the queue, oldest first; the queue is left empty.
    Keys Queue() {
        Keys read;
        while (!KeyQueueOf(*machine).Empty()) read.push_back(KeyQueueOf(*machine).Pop());
        return read;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // pads and the machine, which was built on the backend, go before the backend itself.
    std::unique_ptr<SdlBackend> backend;
    std::unique_ptr<Machine> machine;
    std::vector<std::unique_ptr<VirtualPad>> pads;
    // What Plug expects: true means that each plugged pad must be opened by the backend, false
    // that it need not be.
    bool backend_gamepads = true;
};

TEST_F(RealBackendPads, EachControllersDpadGivesItsOwnPlayersKeys) {
    auto [first, second] = OpenWithTwoPads();
    for (VirtualPad* pad : {&first, &second})
        for (auto b : {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                       SDL_CONTROLLER_BUTTON_DPAD_RIGHT})
            Tap(*pad, b);
    // All eight taps are read in one go, so this checks their order and that no tap gave a second
    // key, as well as which key belongs to which direction.
    EXPECT_EQ(Queue(), (Keys{kUp, kDown, kLeft, kRight, "I", "K", "J", "L"}));

    // New keys from the controls screen steer from then on.
    PadKeyMap keys = PadKeysOf(*machine);
    // The map is a copy with player 2's entry alone replaced, so the first controller must go on
    // giving player 1's old keys.
    keys.player[2] = {"W", "S", "A", "D"};
    machine->SetPadKeys(keys);
    // The second controller is tapped first this time: the queue follows the order of the presses,
    // not of the controllers.
    Tap(second, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    Tap(first, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(Queue(), (Keys{"A", kLeft}));
}

TEST_F(RealBackendPads, TheStickSteersPastItsDeadZoneOnItsLeadingAxisOnly) {
    // The pair is a temporary, but it holds only references. The pad itself belongs to the fixture
    // and lasts for the whole test.
    VirtualPad& pad = OpenWithTwoPads().second;
    struct Step {
        int x, y;
        Keys expected;
    };
    // The rows are one continuous movement, so their order matters: each starts from the direction
    // the row before left held. An axis runs from -32768 to 32767, with y growing downwards. Half
    // way is about 16384, so 16000 gives nothing and 20000 presses. A third is about 10900, so
    // 12000 still holds and 9000 lets go. With right held at 20000, an upward 22000 does not take
    // over, but 26000 does.
    const Step leans[] = {
        {8000, 0, {}}, // resting in the dead zone
        {16000, 0, {}}, // not yet half way
        {20000, 0, {"L"}}, // right
        {12000, 0, {}}, // still held: no second press
        {20000, 0, {}},
        {9000, 0, {}}, // let go under a third
        {20000, 0, {"L"}}, // right again
        {20000, -22000, {}}, // near the diagonal right stays
        {20000, -26000, {"I"}}, // up leads clearly
        {0, 0, {}},
        {-30000, 5000, {"J"}}, // left, a little down
        {0, 0, {}},
        {14000, 30000, {"K"}}, // down
        {-32768, -32768, {}}, // a diagonal flick: down is let go, nothing leads
        {0, 0, {}},
    };
    // The queue is emptied after each lean, so a key that comes too early or twice is reported at
    // the row that caused it.
    for (const Step& l : leans) {
        Lean(pad, l.x, l.y);
        EXPECT_EQ(Queue(), l.expected) << "stick at (" << l.x << ", " << l.y << ")";
    }
}

TEST_F(RealBackendPads, SouthAndStartGiveEnterEastAndBackGiveEscFromEitherController) {
    auto [first, second] = OpenWithTwoPads();
    Tap(first, SDL_CONTROLLER_BUTTON_A);
    Tap(second, SDL_CONTROLLER_BUTTON_START);
    Tap(second, SDL_CONTROLLER_BUTTON_B);
    Tap(first, SDL_CONTROLLER_BUTTON_BACK);
    // These buttons have no key. They are tapped before the queue is read, so a key from any of
    // them would make the list below too long.
    for (auto b : {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_GUIDE,
                   SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSTICK})
        Tap(first, b);
    EXPECT_EQ(Queue(), (Keys{kEnter, kEnter, kEsc, kEsc}));

    // A third controller steers nobody, but works the menus.
    VirtualPad& third = Plug("Pad Three", 3);
    // Up and a full lean to the right must add nothing; only the two buttons after them show up in
    // the queue.
    Tap(third, SDL_CONTROLLER_BUTTON_DPAD_UP);
    Lean(third, 30000, 0);
    Tap(third, SDL_CONTROLLER_BUTTON_A);
    Tap(third, SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(Queue(), (Keys{kEnter, kEsc}));
}

TEST_F(RealBackendPads, PullingOutAControllerLeavesTheOtherAndTheKeyboardAndItsPlayerWaitsForIt) {
    auto [first, second] = OpenWithTwoPads();
    Tap(first, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    Tap(second, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(Queue(), (Keys{kLeft, "J"}));

    // From here player 1 has no controller. The second must still give player 2's "L" for right,
    // not player 1's key: it does not move up into the empty seat.
    first.Unplug();
    Pump();
    Tap(second, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    Key(SDLK_UP);
    Key(SDLK_RETURN, KMOD_LALT); // the full-screen switch, no key
    Tap(second, SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(Queue(), (Keys{"L", kUp, kEnter}));

    // Both out; the second back first still steers player 2, the first player 1.
    second.Unplug();
    Pump();
    // The pads come back in the opposite order but under their old names and product numbers. If
    // seats went by the order of plugging alone, "Pad Two" would now steer player 1 and the arrow
    // keys would come from the wrong pad.
    second.Plug("Pad Two", 2);
    Pump();
    first.Plug("Pad One", 1);
    Pump();
    // Stops the test here when a pad did not come back, since the key checks below would then fail
    // without showing the cause.
    ASSERT_TRUE(first.Opened() && second.Opened());
    Tap(second, SDL_CONTROLLER_BUTTON_DPAD_UP);
    Tap(first, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    // The stick is left leaning on purpose: the next step pulls the controller out in this state.
    Lean(second, -30000, 0);
    EXPECT_EQ(Queue(), (Keys{"I", kDown, "J"}));

    // Pulled out while its stick leans: nothing more comes from it.
    second.Unplug();
    Pump();
    Key(SDLK_DOWN);
    EXPECT_EQ(Queue(), (Keys{kDown}));
}

TEST_F(RealBackendPads, AHeldDirectionRepeatsOnlyIntoAnEmptyQueue) {
    Open();
    VirtualPad& pad = Plug("Pad One", 1);
    // The game's idle waits for a while of the wall clock, longer than a repeat takes to come.
    auto idleFor = [&](std::chrono::milliseconds span) {
        // A repeat needs real time to pass, so this loop is bounded by the steady clock, while
        // each wait inside it asks the machine for 20,000 microseconds, or 20 ms, more. Pump would
        // be too short: it ends about 2 ms past the wall clock.
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) backend->IdleUntil(*machine, machine->NowMicros() + 20'000);
    };
    // Ends as soon as a key is there, or after five seconds. On a timeout the queue is still
    // empty, so the comparison after it fails and the test does not hang.
    auto waitForKey = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (KeyQueueOf(*machine).Empty() && std::chrono::steady_clock::now() < end)
            backend->IdleUntil(*machine, machine->NowMicros() + 20'000);
    };
    const auto longerThanARepeat = std::chrono::milliseconds(800);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    Pump();
    // The press of left has not been read either, so two keys stand in the queue during the wait,
    // and a repeat would show as a third.
    Key(SDLK_UP); // a key waits: the held direction piles nothing behind it
    idleFor(longerThanARepeat);
    EXPECT_EQ(Queue(), (Keys{kLeft, kUp}));
    // Queue has just emptied the queue, which is what lets the held direction repeat again.
    waitForKey();
    EXPECT_EQ(Queue(), (Keys{kLeft})) << "the repeat into the empty queue";
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    Pump();
    // A further repeat may have come before the release was taken. It is thrown away unchecked, so
    // that the next check sees only keys that came after the release.
    Queue();
    idleFor(longerThanARepeat);
    EXPECT_EQ(Queue(), Keys{}) << "let go, it repeats no more";

    // Unlike a direction, a button does not repeat, even though the queue is empty during the
    // whole wait.
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    Pump();
    EXPECT_EQ(Queue(), Keys{kEnter});
    idleFor(longerThanARepeat);
    EXPECT_EQ(Queue(), Keys{}) << "a held button is one Enter";
}

TEST_F(RealBackendPads, WithNoGamepadsNoControllerGivesAKey) {
    // Has to be cleared before Plug, which would otherwise report the unopened pad as a failure.
    backend_gamepads = false;
    // The joystick layer for the virtual pad, started before the window's thread takes
    // SDL's events and ended after it.
    test_support::UseDummyHost();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    Open(false);
    VirtualPad& pad = Plug("Pad One", 1);
    EXPECT_FALSE(pad.Opened());
    Tap(pad, SDL_CONTROLLER_BUTTON_A);
    Tap(pad, SDL_CONTROLLER_BUTTON_DPAD_UP);
    Lean(pad, 30000, 0);
    // The keyboard's key must still arrive. Without it, an empty queue could just as well mean
    // that no input reached the machine at all.
    Key(SDLK_LEFT);
    EXPECT_EQ(Queue(), Keys{kLeft});
    // The pads go while the joystick layer still runs, then the backend, and last the layer
    // started by this test. TearDown clears and closes once more after this, so Close is called
    // twice here.
    pads.clear();
    backend->Close();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

// --- a whole game with controllers alone ---

// The real backend, with a player in front of it: before each wait of the game it takes
// the next step of a script once that step's moment has come, so a press and its release
// always fall into two different waits.
class PlayerAtTheControllers final : public Backend {
public:
    // The text names the step in a failure, ready is asked before each wait until it gives true,
    // and act then runs once.
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    // Keeps only a reference, so the real backend must outlive this object.
    explicit PlayerAtTheControllers(SdlBackend& real) : real_(real) {}

    // Steps run strictly in the order they were added: a later one is not even asked whether it is
    // ready before all earlier ones are done.
    void Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(what), std::move(ready), std::move(act)});
    }
    // Equal to Steps once the whole script has been played; a smaller number means that the game
    // ended too early.
    std::size_t StepsDone() const { return next_; }
    std::size_t Steps() const { return steps_.size(); }

    // Apart from IdleUntil, the overridden calls pass straight to the real backend, so the game
    // runs on it as it would without the script.
    int64_t StartOfDayMicros() override { return real_.StartOfDayMicros(); }
    void Spent(Machine& machine) override { real_.Spent(machine); }
    void FrameStarted(Machine& machine) override { real_.FrameStarted(machine); }
    void IdleUntil(Machine& machine, int64_t deadlineMicros) override {
        using Clock = std::chrono::steady_clock;
        // At most one step is taken per wait. A press and its release in the same wait could reach
        // the game as no visible change. When the script is through, only the forwarding at the
        // end is left.
        if (next_ < steps_.size()) {
            if (steps_[next_].ready()) {
                steps_[next_].act();
                // The window takes the change before the game goes on, as it would take a
                // player's press that lasts longer than a moment.
                real_.TakeWaitingEvents();
                ++next_;
                // Each step gets its own 60 seconds, counted from the moment the step before it
                // was done.
                since_ = Clock::now();
            } else if (Clock::now() - since_ > std::chrono::seconds(60)) {
                // Only a safety net: every step waits for the game, not for the clock.
                ADD_FAILURE() << "the game never came to: " << steps_[next_].what;
                // This call does not return, so the wait below is not reached. The status 99
                // differs from the 0 that the test expects of a normal end.
                real_.EndProcess(machine, 99);
            }
        }
        real_.IdleUntil(machine, deadlineMicros);
    }
    void ModeChanged(Machine& machine, DisplayMode mode) override { real_.ModeChanged(machine, mode); }
    std::optional<std::string> Environment(std::string_view name) override { return real_.Environment(name); }
    void Event(Machine& machine, std::string_view text) override { real_.Event(machine, text); }
    [[noreturn]] void EndProcess(Machine& machine, int status) override { real_.EndProcess(machine, status); }

private:
    SdlBackend& real_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // The first step's time runs from the making of this object, so it includes the building of
    // the station and the game's start.
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// The keys the backend queued, from its trace ("key 00 48" lines).
Keys TracedKeys(const std::filesystem::path& trace) {
    Keys keys;
    // A trace that cannot be opened gives an empty list, which the comparison with the expected
    // keys then reports.
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(" key ");
        if (at == std::string::npos) continue;
        std::string key;
        // " key " is five characters long, so the bytes start at at + 5, each two hex digits and a
        // space. "00 48" is read as "00" at the first place and "48" three further on, giving a
        // string of two characters. The leading zero byte counts, which is why the bytes are added
        // one by one and no C string is made of them.
        for (std::size_t i = at + 5; i + 2 <= line.size(); i += 3)
            key.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        keys.push_back(key);
    }
    return keys;
}

TEST(GamepadGame, TwoControllersPlayFromTheTitleThroughARoundAndQuitWithoutAKeyboard) {
    namespace fs = std::filesystem;
    const fs::path folder = test_support::FreshTestFolder("gamepads");
    // The game runs on a copy, so a file it may change in its data folder is the test's own.
    fs::copy(KALO_DATA_DIR, folder / "data", fs::copy_options::recursive);
    const fs::path trace = folder / "trace.txt";
    test_support::UseDummyHost();

    // The backend is declared before the player and the station that use it, so it is destroyed
    // after them.
    SdlBackend real(SdlBackend::Options{.audio = false, .gamepads = true, .trace = trace});
    PlayerAtTheControllers player(real);
    Station station(player, FileSystem(folder / "data"), MakeSilentSound());
    Machine& machine = station.machine;
    Game& game = station.game;

    // Nothing waits here for the pads to be opened: the game is not running yet, so the script's
    // first step does that.
    VirtualPad one("Pad One", 1), two("Pad Two", 2);
    const PlayerState& p1 = game.players[1];
    const PlayerState& p2 = game.players[2];
    // An empty queue means that the game has read the last key. Each press waits for this, so a
    // key is never sent on top of an unread one and lands on the screen it is meant for.
    auto taken = [&] { return KeyQueueOf(machine).Empty(); };
    // Adds two steps: the press, once the queue is empty and the extra condition holds, and the
    // release, at the very next wait. The conditions are copied into the step because it runs long
    // after this call has returned; the pad is held by reference and lives until the end of the
    // test. Without a condition, the empty queue alone is enough.
    auto tap = [&](std::string what, VirtualPad& pad, SDL_GameControllerButton button,
                   std::function<bool()> when = nullptr) {
        player.Then(
            what, [=] { return taken() && (!when || when()); }, [&pad, button] { pad.Button(button, true); });
        player.Then(
            what + " (let go)", [] { return true; }, [&pad, button] { pad.Button(button, false); });
    };
    // The same pair of steps for the stick, which goes back to the middle at the next wait so that
    // the direction is not held and does not repeat.
    auto lean = [&](std::string what, VirtualPad& pad, int x, int y, std::function<bool()> when) {
        player.Then(
            what, [=] { return taken() && when(); }, [&pad, x, y] { pad.Stick(x, y); });
        player.Then(
            what + " (back to the middle)", [] { return true; }, [&pad] { pad.Stick(0, 0); });
    };
    // Filled beside the steps that cause the keys, in the same order, and compared with the whole
    // trace at the end.
    Keys expected;
    auto expect = [&](std::initializer_list<std::string> keys) { expected.insert(expected.end(), keys); };

    tap("the intro, cut short", one, SDL_CONTROLLER_BUTTON_A,
        [&] { return machine.Mode() == DisplayMode::Graphics && one.Opened() && two.Opened(); });
    tap("START on the title menu", two, SDL_CONTROLLER_BUTTON_START);
    tap("level 1", one, SDL_CONTROLLER_BUTTON_A);
    // One Enter for each of the three taps above: A, Start and A again give the same key from
    // either controller.
    expect({kEnter, kEnter, kEnter});
    // The round waits for its start, the players' labels blinking.
    tap("the pause box before the start", two, SDL_CONTROLLER_BUTTON_B, [&] { return game.round.blinkCounter > 0; });
    // Back gives Esc like B, so the same key that opened the box closes it, this time from the
    // other controller.
    tap("the pause box closed", one, SDL_CONTROLLER_BUTTON_BACK);
    tap("the start", two, SDL_CONTROLLER_BUTTON_A);
    expect({kEsc, kEsc, kEnter});
    // Player 1 starts at (100, 110) going up, player 2 at (277, 89) going down.
    tap("player 1 right", one, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, [&] { return p1.y < 110; });
    // Waits until player 1 has really turned. In these steps a direction of 2 is down, 3 left and
    // 4 right.
    lean("player 2 left", two, -30000, 0, [&] { return p1.direction == 4; });
    // Player 2's keys here are the game's own, "A" for left and "S" for down, not the letters the
    // fixture sets for the tests above.
    expect({kRight, "A"});
    player.Then(
        "player 1's controller pulled out", [&] { return p2.direction == 3; }, [&] { one.Unplug(); });
    lean("player 2 down", two, 0, 30000, [] { return true; });
    // With the controller gone, the keyboard must still steer player 1. The turn to direction 2 in
    // the next step's condition proves that it did.
    player.Then(
        "player 1 down on the keyboard", [&] { return taken() && p2.direction == 2; },
        [] { test_support::PushKeyboardKey(SDLK_DOWN); });
    expect({"S", kDown});
    player.Then(
        "player 1's controller back", [&] { return p1.direction == 2; }, [&] { one.Plug("Pad One", 1); });
    // Plugging in takes effect only when the backend has handled it, so the tap waits until the
    // pad is opened again.
    tap("player 1 right again", one, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, [&] { return one.Opened(); });
    expect({kRight});
    tap("the pause box in play", two, SDL_CONTROLLER_BUTTON_B, [&] { return p1.direction == 4 && p2.direction == 2; });
    tap("QUIT in the box", one, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    tap("the match left", two, SDL_CONTROLLER_BUTTON_START);
    tap("back to the title from the level select", two, SDL_CONTROLLER_BUTTON_BACK);
    expect({kEsc, kDown, kEnter, kEsc});
    // Four presses lead from item 1 to item 5, which matches the first four Downs expected below.
    for (int item = 2; item <= 5; ++item)
        tap("item " + std::to_string(item) + " of the title menu", one, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    tap("QUIT", two, SDL_CONTROLLER_BUTTON_A);
    tap("QUIT in the quit box", one, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    tap("the end", one, SDL_CONTROLLER_BUTTON_START);
    expect({kDown, kDown, kDown, kDown, kEnter, kDown, kEnter});

    const int status = station.Run().status;
    // The trace is read back only after the backend that writes it has been closed.
    real.Close();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(player.StepsDone(), player.Steps());
    // The comparison covers the whole run, so one key too many, one missing or two swapped make it
    // fail.
    EXPECT_EQ(TracedKeys(trace), expected);
    EXPECT_EQ(p1.crashed + p2.crashed, 0) << "a snake crashed: the round was not played as steered";
}

TEST(ProgramArguments, AreTheGamepadSwitchAndTheTwoFolders) {
    // Audio is on the side that no argument here mentions, so finding it still off shows that
    // parsing starts from the given defaults.
    const RealOptions defaults{.audio = false};
    auto parse = [&](std::vector<const char*> args) { return ParseRealArguments(args, defaults); };
    ASSERT_TRUE(parse({}).has_value());
    EXPECT_TRUE(parse({})->gamepads);
    EXPECT_FALSE(parse({})->audio);
    ASSERT_TRUE(parse({"--no-gamepads"}).has_value());
    EXPECT_FALSE(parse({"--no-gamepads"})->gamepads);
    EXPECT_FALSE(parse({"--no-gamepads"})->audio);
    EXPECT_FALSE(parse({"--no-gamepad"}).has_value());
    EXPECT_FALSE(parse({"--no-gamepads", "x"}).has_value());
    // The switch stands between the two folders to show that options may come in any order.
    const auto folders = parse({"--data", "/opt/vornix", "--no-gamepads", "--user", "/tmp/me"});
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->data, std::filesystem::path("/opt/vornix"));
    EXPECT_EQ(folders->user, std::filesystem::path("/tmp/me"));
    EXPECT_FALSE(folders->gamepads);
    EXPECT_FALSE(parse({})->data.has_value());
    // A folder option needs a value that is not empty; an absent one and "" are both refused.
    EXPECT_FALSE(parse({"--data"}).has_value());
    EXPECT_FALSE(parse({"--user", ""}).has_value());
}

TEST(ProgramArguments, RecordOrReplayAtASpeed) {
    const RealOptions defaults{.audio = false, .program = "kalons"};
    auto parse = [&](std::vector<const char*> args) { return ParseRealArguments(args, defaults); };
    const auto recorded = parse({"--record", "a.vrp", "--no-gamepads"});
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->record, "a.vrp");
    EXPECT_TRUE(recorded->replay.empty());
    EXPECT_STREQ(recorded->program, "kalons");
    const auto watched = parse({"--replay", "dir/b.vrp", "--speed", "8"});
    ASSERT_TRUE(watched.has_value());
    EXPECT_EQ(watched->replay, "dir/b.vrp");
    EXPECT_EQ(watched->speed, 8);
    // Without --speed a replay runs at 1.
    EXPECT_EQ(parse({"--replay", "b.vrp"})->speed, 1);
    // --record alone, or before another option, records under a fresh name.
    for (const auto& fresh : std::vector<std::vector<const char*>>{{"--record"}, {"--record", "--no-gamepads"}}) {
        const auto named = parse(fresh);
        ASSERT_TRUE(named.has_value()) << fresh.size();
        EXPECT_TRUE(named->recordFreshName);
        EXPECT_TRUE(named->record.empty());
    }
    EXPECT_FALSE(parse({"--record", "a.vrp"})->recordFreshName);
    EXPECT_TRUE(parse({"--recordings"})->listRecordings);
    // A speed that is none is named.
    std::string why;
    // This form also takes a string for the reason of a refusal. "9x" starts with a digit, but the
    // whole text has to be a number.
    EXPECT_FALSE(ParseRealArguments(std::vector<const char*>{"--replay", "b.vrp", "--speed", "9x"}, defaults, why));
    EXPECT_NE(why.find("--speed 9x:"), std::string::npos) << why;
    // A bare --record is fine, yet an empty name after it is refused. In the second row --replay
    // is not taken as the name to record under, so recording and replaying clash. Speed 8 was
    // accepted above, while 0, 9 and 12 are refused, and so is a speed without a replay.
    for (const auto& wrong : std::vector<std::vector<const char*>>{{"--record", ""},
                                                                   {"--record", "--replay", "b.vrp"},
                                                                   {"--recordings", "--replay", "b.vrp"},
                                                                   {"--recordings", "--record"},
                                                                   {"--replay", "b.vrp", "--speed", "9"},
                                                                   {"--replay", "b.vrp", "--speed", "0"},
                                                                   {"--replay", "b.vrp", "--speed", "12"},
                                                                   {"--speed", "2"},
                                                                   {"--record", "a.vrp", "--replay", "b.vrp"}})
        EXPECT_FALSE(parse(wrong).has_value()) << wrong[0] << " " << (wrong.size() > 1 ? wrong[1] : "");
}

TEST(ProgramArguments, TheComputerPlaysTheGivenPlayers) {
    const RealOptions defaults{.audio = false};
    auto parse = [&](std::vector<const char*> args) { return ParseRealArguments(args, defaults); };
    ASSERT_TRUE(parse({}).has_value());
    // The array has three entries so that players 1 and 2 are their own indexes. With no argument
    // all three are empty.
    EXPECT_EQ(parse({})->computers, (std::array<std::optional<Seat>, 3>{}));
    // A bare player number means Normal. When the same player is given twice the last one counts:
    // "2=easy" and then "2=hard" gives Hard.
    const struct {
        std::vector<const char*> args;
        std::optional<Seat> first, second;
    } given[] = {
        {{"--computer", "2"}, std::nullopt, Seat::Normal},
        {{"--computer", "1=easy"}, Seat::Easy, std::nullopt},
        {{"--computer", "1=hard", "--computer", "2=normal"}, Seat::Hard, Seat::Normal},
        {{"--computer", "2=easy", "--computer", "2=hard"}, std::nullopt, Seat::Hard},
        {{"--computer", "2", "--record", "a.vrp"}, std::nullopt, Seat::Normal},
    };
    for (const auto& c : given) {
        const auto options = parse(c.args);
        ASSERT_TRUE(options.has_value()) << c.args[1];
        EXPECT_EQ(options->computers[1], c.first) << c.args[1];
        EXPECT_EQ(options->computers[2], c.second) << c.args[1];
    }
    // Only players 1 and 2 exist, the level follows an equals sign and its case matters. The
    // computer cannot take a seat in a replay.
    for (const auto& wrong : std::vector<std::vector<const char*>>{{"--computer"},
                                                                   {"--computer", "3"},
                                                                   {"--computer", "0=hard"},
                                                                   {"--computer", "2=expert"},
                                                                   {"--computer", "2=person"},
                                                                   {"--computer", "2:hard"},
                                                                   {"--computer", "2=Hard"},
                                                                   {"--computer", "2", "--replay", "b.vrp"}})
        EXPECT_FALSE(parse(wrong).has_value()) << wrong.back();
}

TEST(ProgramArguments, ANetworkMatchAndWhoTheComputerMayPlayInIt) {
    const RealOptions defaults{.audio = false};
    // A bare --host keeps port 7087, also when another option follows it, and port 0 is accepted
    // and kept as 0. The port stays 7087 even for a guest, who does not host.
    const struct {
        std::vector<const char*> args;
        bool host;
        uint16_t port;
        std::string bind, join;
        std::optional<Seat> first;
    } taken[] = {
        {{"--host"}, true, 7087, "", "", std::nullopt},
        {{"--host", "7100", "--bind", "127.0.0.2"}, true, 7100, "127.0.0.2", "", std::nullopt},
        {{"--host", "0", "--record", "a.vrp"}, true, 0, "", "", std::nullopt},
        {{"--host", "--computer", "1=hard"}, true, 7087, "", "", Seat::Hard},
        {{"--computer", "1", "--host", "--no-gamepads"}, true, 7087, "", "", Seat::Normal},
        {{"--join", "127.0.0.2:7100"}, false, 7087, "", "127.0.0.2:7100", std::nullopt},
    };
    for (const auto& c : taken) {
        std::string why;
        const auto options = ParseRealArguments(c.args, defaults, why);
        ASSERT_TRUE(options.has_value()) << c.args[0] << " " << why;
        EXPECT_EQ(options->host, c.host) << c.args[0];
        EXPECT_EQ(options->hostPort, c.port) << c.args[0];
        EXPECT_EQ(options->bind, c.bind) << c.args[0];
        EXPECT_EQ(options->join, c.join) << c.args[0];
        EXPECT_EQ(options->computers[1], c.first) << c.args[0];
        // In a network match player 2's seat is the guest's, so no accepted line may give it to
        // the computer.
        EXPECT_EQ(options->computers[2], std::nullopt) << c.args[0];
    }
    // Refused, with the line that says why where there is one.
    const struct {
        std::vector<const char*> args;
        std::string why;
    } refused[] = {
        {{"--join", "h:7087", "--computer", "1"}, "a guest plays the host's machine, and its seats are the host's"},
        {{"--computer", "2=easy", "--join", "h:7087"},
         "a guest plays the host's machine, and its seats are the host's"},
        {{"--host", "--computer", "2"}, "--computer 2: in a network match player 2 is the guest's"},
        {{"--host", "--computer", "1", "--computer", "2=hard"}, "player 2 is the guest's"},
        {{"--host", "70000"}, "--host 70000: a port is a number from 0 to 65535"},
        {{"--host", "--join", "h:7087"}, ""},
        {{"--bind", "127.0.0.2"}, ""},
        {{"--join", "h:7087", "--bind", "127.0.0.2"}, ""},
        {{"--host", "--replay", "b.vrp"}, ""},
        {{"--join", "h:7087", "--recordings"}, ""},
    };
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(ParseRealArguments(c.args, defaults, why).has_value()) << c.args[0] << " " << c.args[1];
        // Looks for a part of the reason, so a row may give only its telling words. An empty text
        // is found in every string, which is why rows without a reason get the stricter check
        // below.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.why.empty()) {
            EXPECT_EQ(why, "");
        }
    }
}

// The tests' and benchmarks' settings come from the environment, read by the program alone.
TEST(ProgramArguments, ARoomToHostJoinOrWatchOnARelay) {
    const RealOptions defaults{.audio = false};
    auto parse = [&](std::vector<const char*> args) { return ParseRealArguments(args, defaults); };
    struct Case {
        std::vector<const char*> args;
        const char* hostRoom;
        const char* joinRoom;
        const char* watch;
    };
    // Exactly one of the three rooms is filled in each row and the other two must stay empty. The
    // text is kept whole: the relay and the code after the slash are not split here. Recording
    // goes together with joining and watching.
    const Case accepted[] = {
        {{"--host-room", "relay.example.org"}, "relay.example.org", "", ""},
        {{"--join-room", "relay.example.org/KXMTRA", "--record", "a.vrp"}, "", "relay.example.org/KXMTRA", ""},
        {{"--watch", "127.0.0.1:7086/KXMTRA", "--record"}, "", "", "127.0.0.1:7086/KXMTRA"},
        {{"--no-gamepads", "--watch", "r/KXMTRA"}, "", "", "r/KXMTRA"},
    };
    for (const Case& c : accepted) {
        const auto options = parse(c.args);
        ASSERT_TRUE(options.has_value()) << c.args[0];
        EXPECT_EQ(options->hostRoom, c.hostRoom);
        EXPECT_EQ(options->joinRoom, c.joinRoom);
        EXPECT_EQ(options->watch, c.watch);
    }
    // One side of one match; a room is no replay, no list, and binds no address.
    for (const auto& wrong : std::vector<std::vector<const char*>>{{"--host-room"},
                                                                   {"--join-room", ""},
                                                                   {"--host-room", "r", "--join-room", "r/KXMTRA"},
                                                                   {"--host-room", "r", "--host"},
                                                                   {"--join-room", "r/KXMTRA", "--join", "h"},
                                                                   {"--watch", "r/KXMTRA", "--host-room", "r"},
                                                                   {"--watch", "r/KXMTRA", "--replay", "b.vrp"},
                                                                   {"--watch", "r/KXMTRA", "--recordings"},
                                                                   {"--host-room", "r", "--bind", "127.0.0.2"}})
        EXPECT_FALSE(parse(wrong).has_value()) << wrong[0] << " " << wrong.size();
}

TEST(ProgramEnvironment, GivesTheLogsThePresentDelayAndTheTextWindow) {
    struct Case {
        // The std::less<> lets find take the string_view directly, without making a std::string
        // for each lookup.
        std::map<std::string, std::string, std::less<>> environment;
        std::filesystem::path eventLog, trace;
        int delayMs;
        bool textWindow;
    };
    // A delay counts from 0 to 1000. One beyond that, such as 1001, or one with other signs in it,
    // such as "8ms", gives 0 and is not cut down to the limit. The text window is switched off by
    // "1" or "yes", but stays on for "0", for an empty value and when the variable is not set.
    const Case cases[] = {
        {{}, "", "", 0, true},
        {{{"KALO_EVENT_LOG", "/tmp/e.txt"}, {"KALO_TRACE", "/tmp/t.txt"}}, "/tmp/e.txt", "/tmp/t.txt", 0, true},
        {{{"KALO_PRESENT_DELAY_MS", "8"}, {"KALO_NO_DIALOG", "1"}}, "", "", 8, false},
        {{{"KALO_PRESENT_DELAY_MS", "1000"}, {"KALO_NO_DIALOG", "0"}}, "", "", 1000, true},
        {{{"KALO_PRESENT_DELAY_MS", "1001"}, {"KALO_NO_DIALOG", ""}}, "", "", 0, true},
        {{{"KALO_PRESENT_DELAY_MS", "0"}}, "", "", 0, true},
        {{{"KALO_PRESENT_DELAY_MS", "8ms"}, {"KALO_NO_DIALOG", "yes"}}, "", "", 0, false},
        {{{"KALO_EVENT_LOG", ""}}, "", "", 0, true},
    };
    for (const Case& c : cases) {
        // The lookup reads the row's map, not the process's environment, so variables set on the
        // machine that runs the test cannot change the result.
        const RealOptions options =
            RealOptionsFromEnvironment(RealOptions{}, [&](std::string_view name) -> std::optional<std::string> {
                const auto it = c.environment.find(name);
                // A variable that is not set gives no value, while one set to "" gives an empty
                // string; the rows cover both.
                if (it == c.environment.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(options.eventLog, c.eventLog);
        EXPECT_EQ(options.trace, c.trace);
        EXPECT_EQ(options.presentDelay.count(), c.delayMs);
        EXPECT_EQ(options.textWindow, c.textWindow);
    }
}

} // namespace
} // namespace kalo::platform
