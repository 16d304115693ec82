#include "tools/jobs/slurm_scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/jobs/job_task.h"

extern char** environ;

namespace veltra::tools::jobs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the status files are looked at (and the caller asked whether it was cancelled),
// and how often the controller is asked which tasks are still queued or running: often enough
// that a short wedge ends promptly, seldom enough not to burden a busy controller.
constexpr std::chrono::milliseconds kStatusPoll{250};
constexpr std::chrono::milliseconds kQueuePoll{2000};
// How long squeue may keep failing (the controller down or unreachable) before the tasks still
// out are answered as unknown.
constexpr std::chrono::minutes kQueueOutage{10};
// How many of the last lines of a task's Slurm output go into a failure's detail.
constexpr std::size_t kOutputLines = 5;

// The batch script: fixed text; the command lines are in the list, never in a script.
constexpr const char* kBatchScript =
    "#!/bin/sh\n"
    "# One task of a veltra-host job array: $1 is veltra-host, $2 the list of jobs; the task\n"
    "# runs job number $SLURM_ARRAY_TASK_ID of the list and records its end beside it.\n"
    "exec \"$1\" job-task \"$2\" \"$SLURM_ARRAY_TASK_ID\"\n";

struct CommandResult {
    int status = -1;  // the exit status; -1 when the command could not be started or was killed
    std::string out, err;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// Runs a Slurm command found on PATH, without a shell, its input /dev/null, and answers its
// output and errors. Throws std::runtime_error when it cannot be started.
CommandResult runCommand(const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot run ") + args[0] + ": " + std::strerror(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error(std::string("cannot run ") + args[0] + ": " + std::strerror(e));
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (failed != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (failed == ENOENT)
            throw std::runtime_error(args[0] + " is not installed here (not found on PATH): the slurm scheduler needs "
                                     "Slurm's commands (sbatch, squeue, scontrol, scancel) on this machine");
        throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(failed));
    }
    CommandResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The folder that holds every job's log.
fs::path commonFolder(const std::vector<Job>& jobs) {
    fs::path common = jobs.front().logFile.parent_path();
    for (const Job& job : jobs) {
        const fs::path folder = job.logFile.parent_path();
        fs::path shared;
        auto a = common.begin(), b = folder.begin();
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
        common = shared;
    }
    return common;
}

// What the jobs are, from the first one's name: "wedge_003" -> "wedge".
std::string stem(const std::vector<Job>& jobs) {
    std::string name = jobs.front().name.substr(0, jobs.front().name.find('_'));
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') safe += c;
    return safe.empty() ? "jobs" : safe;
}

// The array task numbers a squeue or scontrol field names: "4", "0-9%3", "1,3,5-7:2".
std::vector<std::size_t> taskNumbers(std::string field) {
    std::vector<std::size_t> numbers;
    field = field.substr(0, field.find('%'));
    std::stringstream parts(field);
    std::string part;
    while (std::getline(parts, part, ',')) {
        try {
            std::size_t step = 1;
            const std::size_t colon = part.find(':');
            if (colon != std::string::npos) {
                step = std::max<std::size_t>(1, std::stoul(part.substr(colon + 1)));
                part = part.substr(0, colon);
            }
            const std::size_t dash = part.find('-');
            const std::size_t first = std::stoul(part.substr(0, dash));
            const std::size_t last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1));
            for (std::size_t n = first; n <= last && n - first <= 1000000; n += step) numbers.push_back(n);
        } catch (const std::exception&) {
            // Not a task number ("N/A"): nothing to note.
        }
    }
    return numbers;
}

// What Slurm remembers of a task.
struct TaskState {
    std::string state;   // "COMPLETED", "FAILED", "CANCELLED", "NODE_FAIL", "PENDING", ...
    std::string reason;  // "NonZeroExitCode", "None", ...
    int exitCode = -1;   // the batch script's exit status, when it ended by itself
    bool started = false;
};

bool endedByItself(const TaskState& s) { return s.state == "COMPLETED" || s.state == "FAILED"; }
bool ended(const TaskState& s) {
    return !(s.state == "PENDING" || s.state == "RUNNING" || s.state == "COMPLETING" || s.state == "CONFIGURING" ||
             s.state == "SUSPENDED" || s.state == "REQUEUED" || s.state == "RESIZING" || s.state == "SIGNALING" ||
             s.state == "STAGE_OUT" || s.state.empty());
}

// `scontrol --oneliner show job ID`: one line per task Slurm still remembers, fields KEY=VALUE.
std::map<std::size_t, TaskState> taskStates(const std::string& id) {
    std::map<std::size_t, TaskState> states;
    CommandResult shown;
    try {
        shown = runCommand({"scontrol", "--oneliner", "show", "job", id});
    } catch (const std::exception&) {
        return states;
    }
    if (shown.status != 0) return states;
    std::stringstream lines(shown.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::stringstream words(line);
        std::string word;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        if (fields["ArrayJobId"] != id) continue;
        TaskState s;
        s.state = fields["JobState"];
        s.reason = fields["Reason"];
        const std::string exit = fields["ExitCode"];  // "status:signal"
        try {
            if (!exit.empty() && exit.find(':') != std::string::npos && exit.substr(exit.find(':') + 1) == "0")
                s.exitCode = std::stoi(exit.substr(0, exit.find(':')));
        } catch (const std::exception&) {
        }
        s.started = !fields["StartTime"].empty() && fields["StartTime"] != "Unknown" && fields["NodeList"] != "(null)" &&
                    !fields["NodeList"].empty();
        for (std::size_t n : taskNumbers(fields["ArrayTaskId"])) states[n] = s;
    }
    return states;
}

// The last lines of a task's Slurm output, but for the task's own report of its job's end,
// which its status already holds.
std::string lastLines(const fs::path& file, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (trimmed(line).empty() || line.rfind("veltra-host job-task: ", 0) == 0) continue;
        lines.push_back(trimmed(line));
        if (lines.size() > count) lines.erase(lines.begin());
    }
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : " | ") + l;
    return text;
}

std::string describe(const TaskState& s) {
    std::string text = s.state;
    if (!s.reason.empty() && s.reason != "None" && s.reason != "NonZeroExitCode") text += " (" + s.reason + ")";
    return text;
}

}  // namespace

SlurmScheduler::SlurmScheduler(const SchedulerOptions& options, fs::path runner)
    : options_(options), runner_(std::move(runner)) {
    if (runner_.empty()) {
        std::error_code ec;
        runner_ = fs::read_symlink("/proc/self/exe", ec);
        if (ec) throw std::runtime_error("cannot find this veltra-host's own path (/proc/self/exe): " + ec.message());
    }
}

std::vector<std::string> SlurmScheduler::sbatchCommand(const std::vector<Job>& jobs, const fs::path& list,
                                                       const fs::path& script) const {
    int cpus = 1;
    std::size_t memoryMB = 0;
    for (const Job& job : jobs) {
        cpus = std::max(cpus, job.cpus);
        memoryMB = std::max(memoryMB, job.memoryMB);
    }
    std::string array = "--array=0-" + std::to_string(jobs.size() - 1);
    if (options_.maxJobs > 0) array += "%" + std::to_string(options_.maxJobs);
    std::vector<std::string> command = {"sbatch", "--parsable", array, "--job-name=veltra-" + stem(jobs),
                                        // Relative to --chdir: a folder's name may hold the
                                        // '%' that Slurm's file name patterns take as theirs.
                                        "--output=task_%a.out", "--chdir=" + list.parent_path().string(),
                                        "--cpus-per-task=" + std::to_string(cpus)};
    if (memoryMB > 0) command.push_back("--mem=" + std::to_string(memoryMB) + "M");
    if (!options_.partition.empty()) command.push_back("--partition=" + options_.partition);
    if (!options_.account.empty()) command.push_back("--account=" + options_.account);
    // Last, so that the user's own options win over those above.
    command.insert(command.end(), options_.extraSbatch.begin(), options_.extraSbatch.end());
    command.push_back(script.string());
    command.push_back(runner_.string());
    command.push_back(list.string());
    return command;
}

Submission SlurmScheduler::run(const std::vector<Job>& jobs, const Progress& progress) {
    Submission submission;
    if (jobs.empty()) return submission;
    const fs::path folder = commonFolder(jobs) / ("slurm_" + stem(jobs));
    const fs::path list = folder / "jobs.json";
    const fs::path script = folder / "task.sh";
    std::error_code ec;
    // What an earlier submission into this folder left must not pass for this one's.
    fs::remove_all(folder / "status", ec);
    for (std::size_t i = 0; i < jobs.size(); ++i) fs::remove(folder / ("task_" + std::to_string(i) + ".out"), ec);
    fs::create_directories(folder / "status", ec);
    if (ec) throw std::runtime_error("cannot make the folder " + (folder / "status").string() + ": " + ec.message());
    writeJobList(list, jobs);
    {
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << kBatchScript;
        if (!out.flush()) throw std::runtime_error("cannot write " + script.string() + ": " + std::strerror(errno));
    }

    const std::vector<std::string> command = sbatchCommand(jobs, list, script);
    const CommandResult submitted = runCommand(command);
    const std::string answer = trimmed(submitted.out);
    submission.id = answer.substr(0, answer.find(';'));  // "id" or "id;cluster"
    if (submitted.status != 0 || submission.id.empty() ||
        submission.id.find_first_not_of("0123456789") != std::string::npos) {
        std::string why = trimmed(submitted.err);
        if (why.empty()) why = answer.empty() ? "no job id and no reason" : "it answered \"" + answer + "\"";
        throw std::runtime_error("sbatch refused the job array of " + std::to_string(jobs.size()) + " jobs: " + why);
    }
    if (!options_.wait) return submission;

    std::vector<std::optional<JobOutcome>> outcomes(jobs.size());
    std::size_t done = 0;
    auto settle = [&](std::size_t i, JobOutcome outcome) {
        outcomes[i] = std::move(outcome);
        ++done;
        if (progress.update) progress.update(done, jobs.size());
    };
    auto lookAtStatusFiles = [&] {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (!outcomes[i])
                if (std::optional<JobOutcome> status = readStatus(list, i)) settle(i, std::move(*status));
    };
    // Whether any task of the array is still queued or running; nullopt when squeue failed.
    std::string queueFault;
    auto queued = [&]() -> std::optional<bool> {
        CommandResult q;
        try {
            q = runCommand({"squeue", "--noheader", "--array", "--jobs=" + submission.id, "--format=%K %T"});
        } catch (const std::exception& e) {
            queueFault = e.what();
            return std::nullopt;
        }
        if (q.status == 0) return !trimmed(q.out).empty();
        // A job that ended long ago is one the controller no longer knows.
        if (q.err.find("Invalid job id") != std::string::npos) return false;
        queueFault = "squeue: " + trimmed(q.err);
        return std::nullopt;
    };

    const Clock::time_point start = Clock::now();
    Clock::time_point nextQueueLook = start + kStatusPoll;
    Clock::time_point lastQueueAnswer = start;
    std::optional<Clock::time_point> leftQueue;  // when squeue first listed none of its tasks
    std::map<std::size_t, TaskState> states;     // what Slurm said of the tasks, once they left
    while (done < jobs.size()) {
        if (progress.cancelled && progress.cancelled()) {
            submission.cancelled = true;
            // Pending tasks never start; running ones stop at their next step, keeping whole
            // files, as Ctrl-C stops a run; what is left after the grace is cancelled outright.
            const std::string id = submission.id;
            auto cancel = [](std::vector<std::string> args) {
                try {
                    runCommand(args);
                } catch (const std::exception&) {
                }
            };
            cancel({"scancel", "--state=PENDING", id});
            cancel({"scancel", "--signal=INT", "--full", id});
            const Clock::time_point asked = Clock::now();
            while (Clock::now() - asked < kStopGrace && queued().value_or(true)) {
                lookAtStatusFiles();
                std::this_thread::sleep_for(kStatusPoll);
            }
            cancel({"scancel", id});
            lookAtStatusFiles();
            for (std::size_t i = 0; i < jobs.size(); ++i)
                if (!outcomes[i]) settle(i, {-1, "cancelled"});
            break;
        }
        lookAtStatusFiles();
        if (done == jobs.size()) break;
        const Clock::time_point now = Clock::now();
        if (now >= nextQueueLook) {
            nextQueueLook = now + kQueuePoll;
            const std::optional<bool> active = queued();
            if (active) lastQueueAnswer = now;
            if (active && *active) leftQueue.reset();
            if (active && !*active && !leftQueue) {
                leftQueue = now;
                states = taskStates(submission.id);
            }
            if (!active && now - lastQueueAnswer > kQueueOutage) {
                for (std::size_t i = 0; i < jobs.size(); ++i)
                    if (!outcomes[i]) settle(i, {-1, "its end is unknown: " + queueFault});
                break;
            }
        }
        if (leftQueue) {
            // Tasks Slurm cut short, or that never ran, leave no status file: Slurm's word is
            // all there is. One that ended by itself wrote one, which may take a while to show.
            const bool graceOver = now - *leftQueue > kStatusGrace;
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (outcomes[i]) continue;
                const auto known = states.find(i);
                if (known != states.end() && ended(known->second) && !endedByItself(known->second)) {
                    const TaskState& s = known->second;
                    // A task that never started has only its waiting reason (JobArrayTaskLimit).
                    settle(i, {-1, s.started ? describe(s) : "never ran: " + s.state});
                } else if (graceOver) {
                    const std::string where = " (is " + folder.string() + " on a file system every node sees?)";
                    if (known != states.end() && endedByItself(known->second))
                        settle(i, {known->second.exitCode, "it left no status file; Slurm says " +
                                                                describe(known->second) + " with exit code " +
                                                                std::to_string(known->second.exitCode) + where});
                    else
                        settle(i, {-1, "never ran: Slurm no longer lists it and it left no status file" + where});
                }
            }
        }
        if (done < jobs.size()) std::this_thread::sleep_for(kStatusPoll);
    }

    // What Slurm and the task's own output say of a failure: a time limit, a node lost, a
    // task that could not start the job.
    bool anyFailed = false;
    for (const std::optional<JobOutcome>& o : outcomes) anyFailed = anyFailed || o->exitStatus != 0;
    if (anyFailed && states.empty()) states = taskStates(submission.id);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        JobOutcome& o = *outcomes[i];
        if (o.exitStatus == 0) continue;
        const auto known = states.find(i);
        if (known != states.end() && ended(known->second) && known->second.state != "FAILED" &&
            o.detail.find(known->second.state) == std::string::npos)
            o.detail += (o.detail.empty() ? "Slurm: " : "; Slurm: ") + describe(known->second);
        const std::string output = lastLines(folder / ("task_" + std::to_string(i) + ".out"), kOutputLines);
        if (!output.empty()) o.detail += (o.detail.empty() ? "" : "; ") + std::string("its Slurm output: ") + output;
    }
    for (std::optional<JobOutcome>& o : outcomes) submission.outcomes.push_back(std::move(*o));
    return submission;
}

std::unique_ptr<Scheduler> makeSlurmScheduler(const SchedulerOptions& options) {
    return std::make_unique<SlurmScheduler>(options);
}

}  // namespace veltra::tools::jobs
