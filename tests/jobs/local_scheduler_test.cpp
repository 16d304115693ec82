// The local scheduler on small shell jobs: how many run at once, where their output goes, the
// order and kind of their outcomes, and Ctrl-C.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/jobs/local_scheduler.h"

namespace veltra::tools::jobs {
namespace {

namespace fs = std::filesystem;

SchedulerOptions options(const char* kind, int maxJobs = 0) {
    SchedulerOptions o;
    o.kind = kind;
    o.maxJobs = maxJobs;
    return o;
}

struct LocalJobs : ::testing::Test {
    fs::path folder;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / ("veltra_jobs_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    Job shell(const std::string& name, const std::string& script) const {
        return {name, {"/bin/sh", "-c", script}, folder, folder / "logs" / (name + ".log")};
    }
    static std::string slurp(const fs::path& file) {
        std::ifstream in(file);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(LocalJobs, OutcomesComeInTheOrderGivenAndAFailureStopsNoOther) {
    std::vector<Job> jobs = {shell("a", "sleep 0.2; exit 0"), shell("b", "exit 3"), shell("c", "echo out; echo err >&2"),
                             shell("d", "kill -9 $$"), shell("e", "pwd")};
    jobs.push_back({"f", {(folder / "no-such-program").string()}, folder, folder / "logs" / "f.log"});
    jobs.push_back({"g", {"/bin/true"}, folder / "no-such-folder", folder / "logs" / "g.log"});
    std::vector<std::size_t> seen;
    LocalScheduler scheduler(options("local", 3));
    const Submission s = scheduler.run(jobs, {[&](std::size_t done, std::size_t total) {
                                                  EXPECT_EQ(total, jobs.size());
                                                  seen.push_back(done);
                                              },
                                              {}});
    ASSERT_EQ(s.outcomes.size(), jobs.size());
    EXPECT_FALSE(s.cancelled);
    EXPECT_EQ(s.outcomes[0].exitStatus, 0);
    EXPECT_EQ(s.outcomes[1].exitStatus, 3);
    EXPECT_EQ(s.outcomes[2].exitStatus, 0);
    // A signal is told as the shell tells it: 128 + the signal.
    EXPECT_EQ(s.outcomes[3].exitStatus, 128 + 9);
    EXPECT_NE(s.outcomes[3].detail.find("killed by signal 9"), std::string::npos) << s.outcomes[3].detail;
    EXPECT_EQ(s.outcomes[4].exitStatus, 0);
    EXPECT_EQ(s.outcomes[5].exitStatus, -1);
    EXPECT_NE(s.outcomes[5].detail.find("cannot start"), std::string::npos) << s.outcomes[5].detail;
    EXPECT_EQ(s.outcomes[6].exitStatus, -1);
    EXPECT_NE(s.outcomes[6].detail.find("cannot enter its folder"), std::string::npos) << s.outcomes[6].detail;
    // Standard output and error both go to the job's log, made with its folder.
    EXPECT_EQ(slurp(folder / "logs" / "c.log"), "out\nerr\n");
    EXPECT_EQ(slurp(folder / "logs" / "e.log"), fs::canonical(folder).string() + "\n");
    // Every job counted once as it ended.
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LocalJobs, RunsAtMostTheJobsAskedForAtOnce) {
    // Each job marks itself running, notes how many marks it sees, waits, and unmarks itself.
    std::vector<Job> jobs;
    fs::create_directories(folder / "running");
    for (int i = 0; i < 6; ++i) {
        const std::string mark = (folder / "running" / std::to_string(i)).string();
        jobs.push_back(shell("job" + std::to_string(i), "touch '" + mark + "'; ls '" + (folder / "running").string() +
                                                           "' | wc -l; sleep 0.15; rm '" + mark + "'"));
    }
    LocalScheduler scheduler(options("local", 2));
    EXPECT_EQ(scheduler.slots(), 2);
    const Submission s = scheduler.run(jobs, {});
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(s.outcomes[i].exitStatus, 0) << i;
        const int seen = std::stoi(slurp(jobs[i].logFile));
        EXPECT_GE(seen, 1) << i;
        EXPECT_LE(seen, 2) << "job " << i << " saw " << seen << " jobs running";
    }
}

// What nproc says of this process (the CPUs of its affinity mask), without the OpenMP variables
// it would also obey.
int nproc() {
    std::FILE* pipe = ::popen("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc", "r");
    if (!pipe) return -1;
    int n = -1;
    if (std::fscanf(pipe, "%d", &n) != 1) n = -1;
    ::pclose(pipe);
    return n;
}

TEST_F(LocalJobs, DefaultsToTheCpusItMayRunOnAsNprocCountsThem) {
    LocalScheduler scheduler(options("local", 0));
    EXPECT_EQ(scheduler.slots(), nproc());
}

// Held to two CPUs (as by taskset -c A,B), veltra-host runs two jobs at once by default, however
// many the machine has. The jobs run in pairs (0 with 1, 2 with 3): each waits until its partner
// runs, counts the jobs running (its partner keeps running until it has counted, so two did run
// at once), then counts again (never more than two). Nothing depends on how soon the scheduler
// starts the next job. In a child process, whose mask changes alone.
TEST_F(LocalJobs, HeldToTwoCpusItRunsTwoJobsAtOnce) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    ASSERT_GE(CPU_COUNT(&all), 2) << "this test needs two CPUs";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two);
    fs::create_directories(folder / "running");
    fs::create_directories(folder / "counted");
    const std::string running = (folder / "running").string();
    const std::string counted = (folder / "counted").string();
    std::vector<Job> jobs;
    for (int i = 0; i < 4; ++i) {
        const std::string mine = std::to_string(i), partner = std::to_string(i ^ 1);
        // Each wait gives up after about 20 s, so a scheduler that runs one job at a time fails
        // the test rather than hanging it.
        auto waitLine = [](const std::string& path) {
            return "n=0; while [ ! -e '" + path + "' ] && [ $n -lt 1000 ]; do sleep 0.02; n=$((n+1)); done; ";
        };
        jobs.push_back(shell("job" + mine, "touch '" + running + "/" + mine + "'; " + waitLine(running + "/" + partner) +
                                               "ls '" + running + "' | wc -l; touch '" + counted + "/" + mine + "'; " +
                                               waitLine(counted + "/" + partner) + "sleep 0.2; ls '" + running +
                                               "' | wc -l; rm '" + running + "/" + mine + "'"));
    }
    auto heldToTwo = [&] {
        if (::sched_setaffinity(0, sizeof two, &two) != 0) {
            std::fprintf(stderr, "sched_setaffinity failed\n");
            std::_Exit(2);
        }
        int faults = 0;
        if (nproc() != 2) {
            std::fprintf(stderr, "nproc says %d\n", nproc());
            ++faults;
        }
        LocalScheduler scheduler(options("local", 0));
        if (scheduler.slots() != 2) {
            std::fprintf(stderr, "%d slots\n", scheduler.slots());
            ++faults;
        }
        const Submission s = scheduler.run(jobs, {});
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            std::istringstream seen(slurp(jobs[i].logFile));
            int together = 0, after = 0;
            seen >> together >> after;
            if (s.outcomes[i].exitStatus != 0 || together != 2 || after < 1 || after > 2) {
                std::fprintf(stderr, "job %zu (status %d) saw %d running, then %d\n", i, s.outcomes[i].exitStatus,
                             together, after);
                ++faults;
            }
        }
        std::_Exit(faults == 0 ? 0 : 1);
    };
    EXPECT_EXIT(heldToTwo(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LocalJobs, CancelAsksTheRunningJobsToStopAndStartsNoMore) {
    // The running jobs hear Ctrl-C (SIGINT) and end as they choose; the rest never start.
    const std::string stoppable = "trap 'echo stopped; exit 7' INT; touch started; while :; do sleep 0.02; done";
    std::vector<Job> jobs = {shell("a", stoppable), shell("b", stoppable), shell("c", "touch ran-c")};
    LocalScheduler scheduler(options("local", 2));
    const Submission s = scheduler.run(jobs, {{}, [&] { return fs::exists(folder / "started"); }});
    EXPECT_TRUE(s.cancelled);
    ASSERT_EQ(s.outcomes.size(), 3u);
    for (int i : {0, 1}) {
        // A job may be asked before its shell set the trap: then SIGINT ends it as the signal.
        EXPECT_TRUE(s.outcomes[i].exitStatus == 7 || s.outcomes[i].exitStatus == 128 + 2) << s.outcomes[i].exitStatus;
    }
    EXPECT_EQ(s.outcomes[2].exitStatus, -1);
    EXPECT_NE(s.outcomes[2].detail.find("not started"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "ran-c"));
}

// A job still running after the first Ctrl-C is asked again half way through the grace (a run
// then stops at once); one that still does not stop is killed at its end, and its outcome says
// it was stopped by the cancel, not that it failed.
TEST_F(LocalJobs, AJobThatDoesNotStopIsAskedAgainThenKilledAsCancelled) {
    const std::string secondStops =
        "n=0; trap 'n=$((n+1)); if [ $n -ge 2 ]; then exit 5; fi' INT; touch started-a; while :; do sleep 0.02; done";
    const std::string neverStops = "trap '' INT; touch started-b; while :; do sleep 0.02; done";
    std::vector<Job> jobs = {shell("again", secondStops), shell("deaf", neverStops)};
    LocalScheduler scheduler(options("local", 2));
    const auto start = std::chrono::steady_clock::now();
    const Submission s = scheduler.run(
        jobs, {{}, [&] { return fs::exists(folder / "started-a") && fs::exists(folder / "started-b"); }});
    EXPECT_TRUE(s.cancelled);
    ASSERT_EQ(s.outcomes.size(), 2u);
    EXPECT_EQ(s.outcomes[0].exitStatus, 5) << "it stopped at the second Ctrl-C";
    EXPECT_EQ(s.outcomes[1].exitStatus, 128 + 9);
    EXPECT_EQ(s.outcomes[1].detail, kKilledAfterCancel);
    EXPECT_GE(std::chrono::steady_clock::now() - start, LocalScheduler::kStopGrace);
}

TEST(Schedulers, AreMadeByKind) {
    EXPECT_NE(dynamic_cast<LocalScheduler*>(makeScheduler(options("local")).get()), nullptr);
    EXPECT_THROW(makeScheduler(options("cloud")), std::invalid_argument);
}

}  // namespace
}  // namespace veltra::tools::jobs
