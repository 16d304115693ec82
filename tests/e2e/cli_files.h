#pragma once
// What the end-to-end tests share: the built veltra-host and a way to run it, the fire example,
// a folder of the test's own, and a file read whole.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veltra::testing {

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

// A text as one word of a shell command, whatever it holds.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct HostOutcome {
    int status = -1;  // the exit status; -1 when the process did not exit by itself
    std::string out;
    std::string err;
};

// Runs veltra-host with `arguments` (shell words, quoted where they need it); its standard output
// and error go through stdout.txt and stderr.txt in `folder`. `shellFirst` comes before it on
// the command line: a `cd`, a `ulimit`, a `timeout`.
inline HostOutcome runHost(const std::filesystem::path& folder, const std::string& arguments,
                           const std::string& shellFirst = "") {
    const std::filesystem::path out = folder / "stdout.txt", err = folder / "stderr.txt";
    const std::string command =
        shellFirst + quoted(kHost.string()) + " " + arguments + " >" + quoted(out.string()) + " 2>" + quoted(err.string());
    const int raw = std::system(command.c_str());
    return {(raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1, readText(out), readText(err)};
}

}  // namespace veltra::testing
