// The sound subsystem as the rest of the game sees it. kalo plays cues on the Sound Blaster
// card; kalons keeps only the flag and the intro's animation.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace kalo {

struct Game;

class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    // Start-up: reads the sound switch, creates the sound buffer and sets the card up
    // (prints "Initializing Sound..." and its answer). The silent build does nothing.
    virtual void StartUp(Game& game) = 0;
    // Plays "sounds/" + name at rateHz; returns at once.
    virtual void PlaySound(Game& game, std::string_view name, int32_t rateHz) = 0;
    // On quit with sound on: the card reset and the speaker switched off.
    virtual void ShutDown(Game& game) = 0;
};

std::unique_ptr<SoundSystem> MakeSilentSound();

// A cue: played only when the sound switch is on.
void PlayCue(Game& game, std::string_view name, int32_t rateHz = 22050);

// The intro on the first title screen: tracers round the key prompt until a key is
// pressed, with its two sounds when soundEnabled is 1.
void PlayIntro(Game& game, int16_t soundEnabled);

} // namespace kalo
