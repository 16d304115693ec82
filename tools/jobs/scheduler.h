#pragma once
// Jobs of a wedge or a chunked export, and the schedulers that run them.
//
// A job is one `veltra-host` command line that reads and writes files only (a run of one wedge
// variation, the conversion of one frame range); it never talks to another job. So a job gives
// the same bytes wherever it runs, and a scheduler only decides where and when: `local` starts
// processes on this machine, `slurm` submits one job array to a Slurm cluster whose nodes see
// the same folders (a shared file system). Outcomes come back in the order the jobs were given.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltra::tools::jobs {

struct Job {
    std::string name;                  // "wedge_003", "convert_0001-0030": names its log and its task
    std::vector<std::string> argv;     // argv[0] is the absolute path of veltra-host
    std::filesystem::path workDir;     // the job's current folder (absolute)
    std::filesystem::path logFile;     // its standard output and error, together (absolute)
    int cpus = 1;                      // cores it uses
    std::size_t memoryMB = 0;          // what it is estimated to hold; 0: the scheduler's default
};

struct JobOutcome {
    int exitStatus = -1;  // the command's exit status; -1: it never ran or its end is unknown
    std::string detail;   // why, when it failed or never ran ("killed by signal 9", "NODE_FAIL")
};

// The detail of a job the scheduler killed because it had not stopped within the grace after a
// cancel: it was cancelled, not failed.
inline constexpr const char* kKilledAfterCancel = "killed: it had not stopped when the cancel's grace ran out";

struct SchedulerOptions {
    std::string kind = "local";  // "local" or "slurm"
    int maxJobs = 0;             // at most this many at once; 0: the CPUs it may run on (local)
    bool wait = true;            // false (slurm): submit, print the job id and return
    std::string partition;       // slurm: --partition, when given
    std::string account;         // slurm: --account, when given
    std::vector<std::string> extraSbatch;  // slurm: further sbatch options, passed through
    bool quiet = false;          // no progress bar
};

struct Progress {
    // Called on the caller's thread as jobs end: how many are done (whatever their status) of all.
    std::function<void(std::size_t done, std::size_t total)> update;
    // Asked between polls; true once the user pressed Ctrl-C: the scheduler stops what it started
    // (kills its processes, cancels its array) and answers the outcomes it has.
    std::function<bool()> cancelled;
};

struct Submission {
    std::vector<JobOutcome> outcomes;  // one per job, in order (empty when not waited for)
    std::string id;                    // slurm: the array's job id; local: empty
    bool cancelled = false;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs every job (or, unless waiting, submits them). A failed job never stops the others.
    // Answers the outcomes; throws std::runtime_error with a message for the user when the jobs
    // cannot be started or submitted at all (no sbatch, sbatch refused the array, ...).
    virtual Submission run(const std::vector<Job>& jobs, const Progress& progress) = 0;
};

// The scheduler `options.kind` names; throws std::invalid_argument for an unknown kind.
std::unique_ptr<Scheduler> makeScheduler(const SchedulerOptions& options);

}  // namespace veltra::tools::jobs
