// The programs' hold on their own writes, for tests that make two copies of the game meet
// at a chosen moment: KALO_FILE_HOLD names a Unix socket the test listens on.
#pragma once

#include "platform/files.h"

namespace kalo {

// With KALO_FILE_HOLD set, each moment the file layer offers for holding a write up is told
// to whoever listens on that socket as one line, "MOMENT PATH PID" ("write
// system/controls.txt 4711"), and the write goes on when the listener answers with a line
// or hangs up. Nobody listening lets it go on at once. Without the variable: nothing.
platform::FileSystem::HoldPoint FileHoldFromEnvironment();

} // namespace kalo
