// Shared pieces of the fuzz targets: a scratch data folder and the outcomes they accept.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "platform/game_error.h"

namespace kalo::fuzz {

namespace fs = std::filesystem;

// A data folder of this fuzzing process, with the usual subfolders.
inline const fs::path& ScratchDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kalo-fuzz-" + std::to_string(::getpid()));
        for (const char* sub : {"system", "bmp", "sprites", "sounds"}) fs::create_directories(d / sub);
        return d;
    }();
    return dir;
}

inline void WriteInput(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
}

// A GameError is an allowed outcome only with one of the codes the reader may raise;
// anything else is a finding.
inline void Expect(const GameError& e, std::initializer_list<int16_t> allowed) {
    for (int16_t code : allowed)
        if (e.code == code) return;
    std::abort();
}

} // namespace kalo::fuzz
