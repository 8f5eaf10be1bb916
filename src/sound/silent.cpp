// The silent sound subsystem of kalons: the switch stays off and the card is never touched.
#include "sound/sound.h"

namespace kalo {

namespace {

class SilentSound final : public SoundSystem {
public:
    int16_t StartUp(platform::Machine&, const platform::FileSystem&) override { return 0; }
    void PlaySound(platform::Machine&, const platform::FileSystem&, std::string_view, int32_t) override {}
    void ShutDown(platform::Machine&) override {}
};

} // namespace

std::unique_ptr<SoundSystem> MakeSilentSound() { return std::make_unique<SilentSound>(); }

} // namespace kalo
