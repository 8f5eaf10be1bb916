// The sound subsystem of kalo: the sound switch, the sound buffer, the card and the cues.
#include "sound/card_sound.h"

#include <string>

#include "game.h"
#include "sound/playback.h"
#include "sound/sound_card.h"

namespace kalo {

namespace {

class CardSound final : public SoundSystem {
public:
    void StartUp(Game& game) override {
        platform::Machine& machine = game.machine;
        PrintText(machine, "Initializing Sound...");
        game.state.SoundEnabled = ReadSoundSwitch(game.files);
        CreateSoundBuffer(machine);
        if (game.state.SoundEnabled == 1) {
            InitSoundCard(machine, config_);
            PrintLine(machine, "DONE");
        } else {
            PrintLine(machine, "DISABLED");
        }
    }

    void PlaySound(Game& game, std::string_view name, int32_t rateHz) override {
        game.machine.Event("cue " + std::string(name) + " " + std::to_string(rateHz));
        kalo::PlaySound(game.machine, game.files, config_, name, rateHz);
    }

    void ShutDown(Game& game) override {
        ResetSoundCard(game.machine, config_);
        SetSpeaker(game.machine, config_, 0);
    }

private:
    SoundCardConfig config_;
};

} // namespace

std::unique_ptr<SoundSystem> MakeCardSound() { return std::make_unique<CardSound>(); }

} // namespace kalo
