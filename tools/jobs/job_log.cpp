#include "tools/jobs/job_log.h"

#include <sys/wait.h>

#include <cstring>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace veltra::tools::jobs {

int failedJobsStatus(std::size_t failed) {
    return static_cast<int>(std::min<std::size_t>(kFailedJobsBase + failed, kMostFailedStatus));
}

std::filesystem::path thisProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find veltra-host itself (/proc/self/exe): " + ec.message());
    return self;
}

JobOutcome outcomeOfWaitStatus(int status) {
    if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    // The command's own exit status could not have been 128 + a signal's number and more.
    return {128 + sig, "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "")};
}

std::vector<std::string> logTail(const std::filesystem::path& log, std::size_t lines) {
    std::vector<std::string> all;
    std::ifstream in(log, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(line);
    if (all.size() > lines) all.erase(all.begin(), all.end() - static_cast<long>(lines));
    return all;
}

}  // namespace veltra::tools::jobs
