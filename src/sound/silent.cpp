// The silent sound subsystem of kalons: the flag stays off and the card is never touched.
#include "sound/sound.h"

namespace kalo {

namespace {

class SilentSound final : public SoundSystem {
public:
    void StartUp(Game&) override {}
    void PlaySound(Game&, std::string_view, int32_t) override {}
    void ShutDown(Game&) override {}
};

} // namespace

std::unique_ptr<SoundSystem> MakeSilentSound() { return std::make_unique<SilentSound>(); }

} // namespace kalo
