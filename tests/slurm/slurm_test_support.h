#pragma once
// What the Slurm tests share: the test cluster's presence, a program run as a user runs it, and
// files read whole.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace veltra::tools::jobs::slurmtest {

namespace fs = std::filesystem;

inline const fs::path kHost = fs::path(VELTRA_BINARY_DIR) / "veltra-host";

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder of the test's own under the build folder, which the cluster's node (this
// machine) sees at the same path. Fails the test when SLURM_CONF names no cluster: CTest starts
// one for these tests, so its absence is a fault, never a reason to skip.
inline fs::path testFolder() {
    const char* conf = std::getenv("SLURM_CONF");
    EXPECT_TRUE(conf && fs::exists(conf))
        << "SLURM_CONF does not name the test cluster's slurm.conf; run these tests through ctest, which "
           "starts the cluster (scripts/slurm-test-cluster.sh)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(VELTRA_BINARY_DIR) / "slurm-tests" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct Ran {
    int status = -1;  // the exit status; -1 when it could not run or a signal ended it
    std::string out, err;
};

// Runs a program with these arguments (no shell), its output and errors kept in `dir`.
inline Ran runProgram(const std::vector<std::string>& args, const fs::path& dir) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    Ran ran;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ran.out = readText(out);
    ran.err = readText(err);
    return ran;
}

}  // namespace veltra::tools::jobs::slurmtest
