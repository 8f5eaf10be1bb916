// A fresh scratch folder for each test, named after it so parallel runs never meet.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kalo::test_support {

// An empty folder "kalo-<kind>-<pid>-<test name>" under the system's temporary folder.
inline std::filesystem::path FreshTestFolder(std::string_view kind) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("kalo-" + std::string(kind) + "-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

} // namespace kalo::test_support
