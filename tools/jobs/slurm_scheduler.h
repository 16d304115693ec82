#pragma once
// The `slurm` scheduler: all the jobs as one Slurm job array, submitted with sbatch.
//
// The cluster's nodes must see the jobs' folders at the same paths (a shared file system), and
// veltra-host and the module too. The jobs go to a list file in a folder beside their logs
// (`slurm_<name>/` in the folder that holds every log: jobs.json, the batch script, status/,
// and Slurm's own output of each task, task_<i>.out); the batch script is fixed text that runs
// `veltra-host job-task jobs.json $SLURM_ARRAY_TASK_ID`, so no command line is ever read by a
// shell. Each task records its end in status/<i>.json, so outcomes are known without Slurm's
// accounting; a task that left none is described from `scontrol show job` (CANCELLED,
// NODE_FAIL, TIMEOUT, ...) or, once Slurm has forgotten it, as never having run.
//
// The array asks for the most cores and memory any job needs, `%maxJobs` tasks at once when
// maxJobs is set, and the partition, account and further sbatch options as given. The Slurm
// commands are run from PATH without a shell, each option its own argument, and honour
// SLURM_CONF. When waiting, it polls the status files and squeue; a cancel (Ctrl-C) cancels
// the pending tasks, asks the running ones to stop as Ctrl-C would, and cancels the array
// after kStopGrace.

#include <chrono>
#include <filesystem>
#include <string>

#include "tools/jobs/scheduler.h"

namespace veltra::tools::jobs {

class SlurmScheduler : public Scheduler {
public:
    // How long running tasks have, after a cancel, to stop by themselves.
    static constexpr std::chrono::seconds kStopGrace{10};
    // How long a task Slurm no longer lists has to show its status file: a shared file system
    // may show a file written on another node only after its attribute cache expires.
    static constexpr std::chrono::seconds kStatusGrace{30};

    // `runner` is the veltra-host the nodes run for each task (its job-task command); by
    // default this program itself.
    explicit SlurmScheduler(const SchedulerOptions& options, std::filesystem::path runner = {});
    Submission run(const std::vector<Job>& jobs, const Progress& progress) override;

    // The sbatch command line that submits `jobs` (their list at `list`, the batch script at
    // `script`): for tests and for the error a refused submission reports.
    std::vector<std::string> sbatchCommand(const std::vector<Job>& jobs, const std::filesystem::path& list,
                                           const std::filesystem::path& script) const;

private:
    SchedulerOptions options_;
    std::filesystem::path runner_;
};

std::unique_ptr<Scheduler> makeSlurmScheduler(const SchedulerOptions& options);

}  // namespace veltra::tools::jobs
