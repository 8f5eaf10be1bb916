// The error code an operation fails with, for tests of the one error path.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/game_error.h"

namespace kalo::test_support {

// The code of the GameError the call throws, or 0 when it returns.
inline int16_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GameError& e) {
        return e.code;
    }
    return 0;
}

} // namespace kalo::test_support
