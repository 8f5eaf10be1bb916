// The sound subsystem of kalo: the sound switch, the sound buffer, the card and the cues.
#include "sound/card_sound.h"

#include <string>

#include "gfx/display.h"
#include "sound/playback.h"
#include "sound/sound_card.h"

namespace kalo {

namespace {

// Joins the card driver and the sample player behind one interface. StartUp has to come first: it
// clears the sound buffer and, with the switch at 1, fills config_ from BLASTER. PlaySound and
// ShutDown then reach the card through that same config_.
class CardSound final : public SoundSystem {
public:
    int16_t StartUp(platform::Machine& machine, const platform::FileSystem& files) override {
        PrintText(machine, "Initializing Sound...");
        const int16_t soundEnabled = ReadSoundSwitch(files);
        CreateSoundBuffer(machine);
        // Any value but 1 counts as off and leaves config_ at its zeros.
        if (soundEnabled == 1) {
            InitSoundCard(machine, config_);
            PrintLine(machine, "DONE");
        } else {
            PrintLine(machine, "DISABLED");
        }
        return soundEnabled;
    }

    void PlaySound(platform::Machine& machine, const platform::FileSystem& files, std::string_view name,
                   int32_t rateHz) override {
        machine.Event("cue " + std::string(name) + " " + std::to_string(rateHz));
        // The kalo:: prefix reaches the free function; the bare name would find this member.
        kalo::PlaySound(machine, files, config_, name, rateHz);
    }

    void ShutDown(platform::Machine& machine) override {
        ResetSoundCard(machine, config_);
        SetSpeaker(machine, config_, 0);
    }

private:
    SoundCardConfig config_;
};

} // namespace

std::unique_ptr<SoundSystem> MakeCardSound() { return std::make_unique<CardSound>(); }

} // namespace kalo
