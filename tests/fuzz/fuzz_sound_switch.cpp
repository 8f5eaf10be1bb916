// Fuzz target: any bytes as "system/sound.txt", read by kalo's start-up, switch sound on or
// off and say so on the text screen, or end in code 62 (no item) or 6 (a value outside
// int16).
#include <string>

#include "fuzz_common.h"
#include "round/game.h"
#include "sound/card_sound.h"

namespace {

// The first item as the reading rule cuts it, with every blank taken out.
std::string FirstItemWithoutBlanks(const std::string& text) {
    std::string item;
    for (char c : text) {
        if (c == ',' || c == '\r' || c == '\n') break;
        if (c != ' ' && c != '\t') item.push_back(c);
    }
    return item;
}

// Plain spellings of one ("1", "+01", "1.25"): the switch must be on.
bool PlainlyOne(const std::string& item) {
    std::size_t i = 0;
    if (i < item.size() && item[i] == '+') ++i;
    while (i < item.size() && item[i] == '0') ++i;
    if (i >= item.size() || item[i] != '1') return false;
    ++i;
    if (i == item.size()) return true;
    if (item[i] != '.' || i + 1 >= item.size() || item[i + 1] < '0' || item[i + 1] > '4') return false;
    for (std::size_t j = i + 2; j < item.size(); ++j)
        if (item[j] < '0' || item[j] > '9') return false;
    return item.size() - i < 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    fuzz::WriteInput(fuzz::ScratchDir() / "system/sound.txt", data, size);
    fuzz::FreshMachine fresh;
    platform::Machine& machine = fresh.machine;
    platform::FileSystem files(fuzz::ScratchDir());
    Game game(machine, files, MakeCardSound());
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        game.state.SoundEnabled = game.sound->StartUp(game.machine, game.files);
    } catch (const GameError& e) {
        fuzz::Expect(e, {62, 6});
        if (e.code == 62 && size != 0) std::abort();
        return 0;
    }
    if (size == 0) std::abort();
    const bool on = game.state.SoundEnabled == 1;
    if (machine.Text().RowText(0) != std::string("Initializing Sound...") + (on ? "DONE" : "DISABLED")) std::abort();

    const std::string item = FirstItemWithoutBlanks(text);
    if (PlainlyOne(item) && !on) std::abort();
    // Text that does not begin with a number counts as 0.
    if (!item.empty() && std::string("+-.0123456789").find(item[0]) == std::string::npos &&
        game.state.SoundEnabled != 0)
        std::abort();
    return 0;
}
