#pragma once
// The `local` scheduler: every job a process of this machine, at most `maxJobs` at once (0: the
// CPUs this process may run on, as nproc counts them), started in the order given.
//
// Each job runs in its own process group with its standard output and error going to its log
// file (made afresh, its folder made when missing) and its standard input from /dev/null, so a
// job never reads the terminal, and Ctrl-C at the terminal reaches only veltra-host itself.
// When the caller says it was cancelled, the running jobs are asked to stop as Ctrl-C would ask
// them (SIGINT: a run or a conversion stops at its next step and keeps its whole files), half
// way through kStopGrace a second time (it then stops at once); those still running after
// kStopGrace are killed, with kKilledAfterCancel as their outcome's detail. Jobs not yet started are never started. A job also
// dies with veltra-host (its parent-death signal), so none is left behind when veltra-host is
// killed.

#include <chrono>

#include "tools/jobs/scheduler.h"

namespace veltra::tools::jobs {

class LocalScheduler : public Scheduler {
public:
    // How long cancelled jobs have to stop by themselves before they are killed.
    static constexpr std::chrono::seconds kStopGrace{10};

    explicit LocalScheduler(const SchedulerOptions& options);
    Submission run(const std::vector<Job>& jobs, const Progress& progress) override;

    // The jobs run at once: maxJobs, or the CPUs this process may run on when it is 0.
    int slots() const { return slots_; }

private:
    int slots_;
};

}  // namespace veltra::tools::jobs
