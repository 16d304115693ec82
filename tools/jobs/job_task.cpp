#include "tools/jobs/job_task.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/jobs/job_log.h"

extern char** environ;

namespace veltra::tools::jobs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The list's own format; a list written by a newer veltra-host is refused.
constexpr int kListVersion = 1;

// Writes text under a temporary name beside `path` and renames it into place, so a reader on
// another node sees the old file, no file, or the whole new one. The temporary file is made
// exclusively (a link planted under its name is not followed) and every write is checked.
void writeWhole(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    static unsigned count = 0;
    const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    int why = 0;
    while (done < text.size() && why == 0) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) why = n < 0 ? errno : ENOSPC;
        else done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0) fs::rename(temp, path, ec);
    if (why != 0 || ec) {
        const std::string reason = why ? std::strerror(why) : ec.message();
        fs::remove(temp, ec);
        throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    }
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

void recordEnd(const fs::path& list, std::size_t index, const JobOutcome& outcome) {
    const json status = {{"exitStatus", outcome.exitStatus}, {"detail", outcome.detail}, {"host", hostName()}};
    writeWhole(statusFile(list, index), status.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

// Starts the job as the local scheduler does (its folder, its log for output and errors,
// /dev/null for input, Ctrl-C and SIGTERM at their defaults) and waits for it.
JobOutcome runJob(const Job& job) {
    if (job.argv.empty()) return {-1, "it has no command"};
    std::error_code ec;
    if (!job.logFile.parent_path().empty()) fs::create_directories(job.logFile.parent_path(), ec);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, job.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (!job.workDir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, job.workDir.c_str());
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& a : job.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // posix_spawn cannot say which step failed: name what the job needs.
        return {-1, "cannot start " + job.argv.front() + " in " + job.workDir.string() + " with its log " +
                        job.logFile.string() + ": " + std::strerror(failed)};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {-1, std::string("its end is unknown: ") + std::strerror(errno)};
    }
    return outcomeOfWaitStatus(status);
}

}  // namespace

void writeJobList(const fs::path& list, const std::vector<Job>& jobs) {
    json entries = json::array();
    for (const Job& job : jobs)
        entries.push_back({{"name", job.name},
                           {"argv", job.argv},
                           {"workDir", job.workDir.string()},
                           {"logFile", job.logFile.string()}});
    const json document = {{"version", kListVersion}, {"jobs", entries}};
    std::string text;
    try {
        // Strict: a command line is handed on byte for byte or not at all.
        text = document.dump(2) + "\n";
    } catch (const json::exception&) {
        throw std::runtime_error("cannot write " + list.string() +
                                 ": a job's command line or folder is not valid UTF-8 text");
    }
    writeWhole(list, text);
}

std::vector<Job> readJobList(const fs::path& list) {
    std::ifstream in(list, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the job list " + list.string() + ": " + std::strerror(errno));
    std::vector<Job> jobs;
    try {
        const json document = json::parse(in);
        const int version = document.at("version").get<int>();
        if (version > kListVersion)
            throw std::runtime_error("the job list " + list.string() + " has version " + std::to_string(version) +
                                     ", newer than this veltra-host reads (" + std::to_string(kListVersion) + ")");
        for (const json& entry : document.at("jobs")) {
            Job job;
            job.name = entry.at("name").get<std::string>();
            job.argv = entry.at("argv").get<std::vector<std::string>>();
            job.workDir = entry.at("workDir").get<std::string>();
            job.logFile = entry.at("logFile").get<std::string>();
            jobs.push_back(std::move(job));
        }
    } catch (const json::exception& e) {
        throw std::runtime_error("the job list " + list.string() + " cannot be read: " + e.what());
    }
    return jobs;
}

fs::path statusFile(const fs::path& list, std::size_t index) {
    return list.parent_path() / "status" / (std::to_string(index) + ".json");
}

std::optional<JobOutcome> readStatus(const fs::path& list, std::size_t index) {
    std::ifstream in(statusFile(list, index), std::ios::binary);
    if (!in) return std::nullopt;
    try {
        const json status = json::parse(in);
        return JobOutcome{status.at("exitStatus").get<int>(), status.at("detail").get<std::string>()};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

int runJobTask(const fs::path& list, std::size_t index) {
    // Ctrl-C and SIGTERM (a cancel) go to every process of the task: the job stops at its next
    // step, and this task must live on to record how it ended. The job gets them at their
    // defaults again.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::error_code ec;
    fs::remove(statusFile(list, index), ec);  // a requeued task's earlier end
    JobOutcome outcome;
    int code = 127;
    try {
        const std::vector<Job> jobs = readJobList(list);
        if (index >= jobs.size())
            throw std::runtime_error("the job list " + list.string() + " has " + std::to_string(jobs.size()) +
                                     " jobs, none numbered " + std::to_string(index));
        outcome = runJob(jobs[index]);
        if (outcome.exitStatus >= 0) code = outcome.exitStatus;
    } catch (const std::exception& e) {
        outcome = {-1, e.what()};
    }
    if (outcome.exitStatus < 0) std::fprintf(stderr, "veltra-host job-task: %s\n", outcome.detail.c_str());
    try {
        recordEnd(list, index, outcome);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltra-host job-task: %s\n", e.what());
    }
    return code;
}

int jobTaskCommand(int argc, char** argv) {
    std::size_t index = 0;
    std::size_t used = 0;
    bool number = argc == 4;
    if (number) {
        try {
            index = std::stoul(argv[3], &used);
        } catch (const std::exception&) {
            number = false;
        }
    }
    if (!number || used != std::strlen(argv[3]) || argv[3][0] == '-') {
        std::fprintf(stderr, "veltra-host job-task: expected LIST.json INDEX (it runs one task of a job array)\n");
        return 127;
    }
    return runJobTask(argv[2], index);
}

}  // namespace veltra::tools::jobs
