// The error code an operation fails with, for tests of the one error path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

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

// The cause the call's GameError carries (nothing when it carries none or returns).
inline std::optional<ErrorCause> CauseOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GameError& e) {
        return e.cause;
    }
    return std::nullopt;
}

} // namespace kalo::test_support
