#pragma once
// What the end-to-end tests of the schedulers' commands share: the built veltra-host, the fire
// example, and a file read whole.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veltra::host::testing {

inline const std::filesystem::path kHost = std::filesystem::path(VELTRA_BINARY_DIR) / "veltra-host";
inline const std::filesystem::path kFireExample =
    std::filesystem::path(VELTRA_SOURCE_DIR) / "examples" / "fire" / "scene.json";

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace veltra::host::testing
