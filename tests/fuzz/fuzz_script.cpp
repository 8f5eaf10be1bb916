// Fuzz target: any text as a kalo-sim script parses or is refused with a ScriptError.
#include <string_view>

#include "platform/sim/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo::platform;
    try {
        Script script = ParseScript(std::string_view(reinterpret_cast<const char*>(data), size));
        SimBackend backend{SimBackend::Options{}};
        ScheduleScript(script, backend, "/nonexistent");
    } catch (const ScriptError&) {}
    return 0;
}
