// The sound subsystem of kalo: the sound switch, the sound buffer and the cues.
#include "sound/card_sound.h"

#include <string>

#include "game.h"

namespace kalo {

namespace {

class CardSound final : public SoundSystem {
public:
    void StartUp(Game& game) override {
        platform::Machine& machine = game.machine;
        PrintText(machine, "Initializing Sound...");
        platform::TextReader reader = game.files.OpenText("system/sound.txt");
        const std::string item = reader.ReadItem();
        game.state.SoundEnabled = platform::RoundToInt16(platform::NumberValue(item));
        PrintLine(machine, game.state.SoundEnabled == 1 ? "DONE" : "DISABLED");
    }

    void PlaySound(Game& game, std::string_view name, int32_t rateHz) override {
        game.machine.Event("cue " + std::string(name) + " " + std::to_string(rateHz));
    }

    void ShutDown(Game&) override {}
};

} // namespace

std::unique_ptr<SoundSystem> MakeCardSound() { return std::make_unique<CardSound>(); }

} // namespace kalo
