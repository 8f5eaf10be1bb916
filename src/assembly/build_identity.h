// Which build of the game this is, as recordings name it: the version and the SHA-256 of the
// game's sources, which the build works out (cmake/build_identity.cmake).
#pragma once

#include "replay/recording.h"

namespace kalo {

platform::BuildIdentity ThisBuild();

} // namespace kalo
