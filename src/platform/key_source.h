// A source of keys beside the backend's own (the computer opponent): it looks at the machine
// as a player would and presses keys into the one key queue, in the idle, as a person's key
// arrives. Only the backends' side installs one (platform/backend/key_sources.h).
#pragma once

#include <optional>
#include <string>

namespace kalo::platform {

class Machine;

class KeySource {
public:
    virtual ~KeySource() = default;
    // Asked at the start of every idle of the machine, before the backend's own keys: a key
    // to put into the queue now (it ends the idle, as any key does), or nothing.
    virtual std::optional<std::string> KeyNow(const Machine& machine) = 0;
};

} // namespace kalo::platform
