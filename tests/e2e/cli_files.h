#pragma once
// What the end-to-end tests of the schedulers' commands share: the built veltra-host, the fire
// example, a folder of the test's own, and a file read whole.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veltra::host::testing {

inline const std::filesystem::path kHost = std::filesystem::path(VELTRA_BINARY_DIR) / "veltra-host";
inline const std::filesystem::path kFireExample =
    std::filesystem::path(VELTRA_SOURCE_DIR) / "examples" / "fire" / "scene.json";

// A fresh, empty folder for the running test (its process and name in the folder's name, so
// parallel test processes never share one), under the system's temporary folder.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace veltra::host::testing
