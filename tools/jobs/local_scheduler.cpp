#include "tools/jobs/local_scheduler.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "tools/jobs/job_log.h"

namespace veltra::tools::jobs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the running jobs are looked at (and the caller asked whether it was cancelled).
constexpr std::chrono::milliseconds kPoll{20};

// The CPUs this process may run on, as nproc counts them: its affinity mask (taskset, a Slurm
// task's cores, a container's cpuset), which a machine of more CPUs than a cpu_set_t holds
// reads through a larger mask. The machine's count when no mask can be read; at most 4096.
int usableCpus() {
    constexpr int kMost = 4096;
    for (int cpus = CPU_SETSIZE; cpus <= kMost; cpus *= 2) {
        cpu_set_t* mask = CPU_ALLOC(cpus);
        if (!mask) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool read = ::sched_getaffinity(0, bytes, mask) == 0;
        const int count = read ? CPU_COUNT_S(bytes, mask) : 0;
        CPU_FREE(mask);
        if (read) return std::clamp(count, 1, kMost);
        if (errno != EINVAL) break;  // EINVAL: the mask is too small for the machine's CPUs
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kMost));
}

// A started job.
struct Running {
    std::size_t index;
    pid_t pid;
};

// Starts the job: its own process group, its log as standard output and error, /dev/null as
// standard input, its folder as the current one. Answers the pid, or -1 with the reason in *why.
pid_t start(const Job& job, std::string* why) {
    if (job.argv.empty()) {
        *why = "it has no command";
        return -1;
    }
    std::error_code ec;
    if (!job.logFile.parent_path().empty()) fs::create_directories(job.logFile.parent_path(), ec);
    const int log = ::open(job.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        *why = "cannot write its log " + job.logFile.string() + ": " + std::strerror(errno);
        return -1;
    }
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child tells why exec failed through this pipe; a successful exec closes it empty.
    int report[2];
    if (input < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("cannot start it: ") + std::strerror(errno);
        ::close(log);
        if (input >= 0) ::close(input);
        return -1;
    }
    // Everything the child needs is made before fork: between fork and exec it calls only
    // async-signal-safe functions (the caller may have threads).
    std::vector<char*> argv;
    for (const std::string& a : job.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string dir = job.workDir.string();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        int step = 0;  // which call failed: 1 the folder, 2 exec, 0 the rest
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // veltra-host is already gone
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(log, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0) {
        } else if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            step = 1;
        } else {
            ::execv(argv[0], argv.data());
            step = 2;
        }
        const int said[2] = {step, errno};
        const ssize_t ignored = ::write(report[1], said, sizeof said);
        (void)ignored;
        ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(report[1]);
    ::close(log);
    ::close(input);
    if (pid < 0) {
        ::close(report[0]);
        *why = std::string("cannot start it: ") + std::strerror(forkErrno);
        return -1;
    }
    // Also set from here, so the group exists before anything signals it.
    ::setpgid(pid, pid);
    int said[2] = {0, 0};
    ssize_t got;
    do got = ::read(report[0], said, sizeof said);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof said)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string reason = std::strerror(said[1]);
        if (said[0] == 1) *why = "cannot enter its folder " + dir + ": " + reason;
        else if (said[0] == 2) *why = "cannot start " + job.argv.front() + ": " + reason;
        else *why = "cannot start it: " + reason;
        return -1;
    }
    return pid;
}

}  // namespace

LocalScheduler::LocalScheduler(const SchedulerOptions& options)
    : slots_(options.maxJobs > 0 ? options.maxJobs : usableCpus()) {}

Submission LocalScheduler::run(const std::vector<Job>& jobs, const Progress& progress) {
    Submission submission;
    submission.outcomes.resize(jobs.size());
    std::vector<Running> running;
    std::size_t next = 0, done = 0;
    bool stopping = false;
    Clock::time_point stopAsked;
    bool killed = false, askedAgain = false;
    std::vector<pid_t> killedAfterCancel;  // jobs that did not stop within the grace

    auto finished = [&](std::size_t index, JobOutcome outcome) {
        submission.outcomes[index] = std::move(outcome);
        ++done;
        if (progress.update) progress.update(done, jobs.size());
    };

    while (done < jobs.size()) {
        if (!stopping && progress.cancelled && progress.cancelled()) {
            stopping = true;
            submission.cancelled = true;
            stopAsked = Clock::now();
            for (const Running& r : running) ::kill(-r.pid, SIGINT);
            for (; next < jobs.size(); ++next) finished(next, {-1, "not started: cancelled"});
        }
        // Half way through the grace, a second Ctrl-C: a run then gives up the file it is
        // writing and stops at once, its whole files kept.
        if (stopping && !askedAgain && Clock::now() - stopAsked > kStopGrace / 2) {
            askedAgain = true;
            for (const Running& r : running) ::kill(-r.pid, SIGINT);
        }
        if (stopping && !killed && Clock::now() - stopAsked > kStopGrace) {
            killed = true;
            for (const Running& r : running) {
                ::kill(-r.pid, SIGKILL);
                killedAfterCancel.push_back(r.pid);
            }
        }
        while (!stopping && next < jobs.size() && running.size() < static_cast<std::size_t>(slots_)) {
            std::string why;
            const pid_t pid = start(jobs[next], &why);
            if (pid < 0) finished(next, {-1, why});
            else running.push_back({next, pid});
            ++next;
        }
        bool any = false;
        for (auto it = running.begin(); it != running.end();) {
            // Looked at without reaping first: while the ended job is not reaped its process
            // group cannot be taken by another process, so what it left behind can be killed.
            siginfo_t info{};
            const int looked = ::waitid(P_PID, static_cast<id_t>(it->pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((looked != 0 && errno == EINTR) || (looked == 0 && info.si_pid == 0)) {
                ++it;
                continue;
            }
            any = true;
            int status = 0;
            pid_t got = -1;
            if (looked == 0) {
                ::kill(-it->pid, SIGKILL);
                do got = ::waitpid(it->pid, &status, 0);
                while (got < 0 && errno == EINTR);
            }
            JobOutcome outcome;
            if (got < 0) outcome = {-1, std::string("its end is unknown: ") + std::strerror(errno)};
            else outcome = outcomeOfWaitStatus(status);
            if (std::find(killedAfterCancel.begin(), killedAfterCancel.end(), it->pid) != killedAfterCancel.end())
                outcome.detail = kKilledAfterCancel;
            const std::size_t index = it->index;
            it = running.erase(it);
            finished(index, std::move(outcome));
        }
        if (!any && done < jobs.size()) std::this_thread::sleep_for(kPoll);
    }
    return submission;
}

}  // namespace veltra::tools::jobs
