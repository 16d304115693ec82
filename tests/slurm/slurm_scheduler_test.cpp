// The slurm scheduler against a real one-node cluster (scripts/slurm-test-cluster.sh, started by
// CTest before these tests, SLURM_CONF pointing at it): small shell jobs whose ends are known,
// submitted as one array, and what comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/slurm/slurm_test_support.h"
#include "tools/jobs/job_task.h"
#include "tools/jobs/slurm_scheduler.h"

namespace veltra::tools::jobs {
namespace {

using namespace slurmtest;
using Clock = std::chrono::steady_clock;

class SlurmSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testFolder(); }

    // Runs a Slurm command of the test cluster and answers what it printed.
    std::string slurm(const std::vector<std::string>& args) const {
        const Ran ran = runProgram(args, dir_);
        return ran.out + ran.err;
    }

    Job shell(const std::string& name, const std::string& script, std::vector<std::string> args = {}) const {
        Job job;
        job.name = name;
        job.argv = {"/bin/sh", "-c", script, name};
        job.argv.insert(job.argv.end(), args.begin(), args.end());
        job.workDir = dir_;
        job.logFile = dir_ / "logs" / (name + ".log");
        return job;
    }

    SlurmScheduler scheduler(SchedulerOptions options = {}) const {
        options.kind = "slurm";
        return SlurmScheduler(options, kHost);
    }

    fs::path dir_;
};

TEST_F(SlurmSchedulerTest, EveryTaskOfTheArrayComesBackWithItsEndAndItsLog) {
    // Quotes, a dollar, a command substitution and a semicolon: a command line reaches its job
    // byte for byte, never through a shell.
    const std::string awkward = "it's a \"quoted\" $HOME `true` $(echo x); echo injected";
    const std::vector<Job> jobs = {
        shell("task_ok", "echo hello from $0; pwd"),
        shell("task_fails", "echo about to fail >&2; exit 3"),
        shell("task_killed", "kill -KILL $$"),
        shell("task_argument", "printf '%s' \"$1\" > argument.txt", {awkward}),
        Job{"task_missing", {"/nonexistent/veltra-host"}, dir_, dir_ / "logs" / "task_missing.log"},
    };
    std::vector<std::size_t> seen;
    Progress progress{[&](std::size_t done, std::size_t total) {
                          EXPECT_EQ(total, jobs.size());
                          seen.push_back(done);
                      },
                      [] { return false; }};
    const Submission submission = scheduler().run(jobs, progress);

    EXPECT_FALSE(submission.cancelled);
    EXPECT_FALSE(submission.id.empty());
    ASSERT_EQ(submission.outcomes.size(), jobs.size());
    EXPECT_EQ(submission.outcomes[0].exitStatus, 0) << submission.outcomes[0].detail;
    EXPECT_EQ(readText(dir_ / "logs" / "task_ok.log"), "hello from task_ok\n" + dir_.string() + "\n");
    EXPECT_EQ(submission.outcomes[1].exitStatus, 3);
    EXPECT_EQ(readText(dir_ / "logs" / "task_fails.log"), "about to fail\n");
    EXPECT_EQ(submission.outcomes[2].exitStatus, 128 + 9);
    EXPECT_NE(submission.outcomes[2].detail.find("killed by signal 9"), std::string::npos)
        << submission.outcomes[2].detail;
    EXPECT_EQ(submission.outcomes[3].exitStatus, 0) << submission.outcomes[3].detail;
    EXPECT_EQ(readText(dir_ / "argument.txt"), awkward);
    EXPECT_EQ(submission.outcomes[4].exitStatus, -1);
    EXPECT_NE(submission.outcomes[4].detail.find("cannot start /nonexistent/veltra-host"), std::string::npos)
        << submission.outcomes[4].detail;
    // One step per task that ended, up to all of them.
    ASSERT_EQ(seen.size(), jobs.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
    // One array, as Slurm knows it.
    const std::string shown = slurm({"scontrol", "--oneliner", "show", "job", submission.id});
    EXPECT_NE(shown.find("ArrayJobId=" + submission.id), std::string::npos) << shown;
    EXPECT_NE(shown.find("JobName=veltra-task"), std::string::npos) << shown;
}

TEST_F(SlurmSchedulerTest, TheArrayAsksForTheResourcesAndOptionsGiven) {
    SchedulerOptions options;
    options.maxJobs = 2;
    options.partition = "test";
    options.account = "fx";
    options.extraSbatch = {"--time=10", "--comment=a b; c"};
    std::vector<Job> jobs = {shell("wedge_000", "true"), shell("wedge_001", "true"), shell("wedge_002", "true")};
    jobs[0].cpus = 2;
    jobs[1].memoryMB = 300;
    const SlurmScheduler s = scheduler(options);
    const std::vector<std::string> command = s.sbatchCommand(jobs, dir_ / "slurm_wedge" / "jobs.json", dir_ / "task.sh");
    const std::vector<std::string> expected = {"sbatch",
                                               "--parsable",
                                               "--array=0-2%2",
                                               "--job-name=veltra-wedge",
                                               "--output=task_%a.out",
                                               "--chdir=" + (dir_ / "slurm_wedge").string(),
                                               "--cpus-per-task=2",
                                               "--mem=300M",
                                               "--partition=test",
                                               "--account=fx",
                                               "--time=10",
                                               "--comment=a b; c",
                                               (dir_ / "task.sh").string(),
                                               kHost.string(),
                                               (dir_ / "slurm_wedge" / "jobs.json").string()};
    EXPECT_EQ(command, expected);

    // Without a limit, memory estimate or options: the cluster's defaults.
    jobs[0].cpus = 1;
    jobs[1].memoryMB = 0;
    const std::vector<std::string> plain = scheduler().sbatchCommand(jobs, dir_ / "jobs.json", dir_ / "task.sh");
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "--array=0-2"), 1);
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](const std::string& a) { return a.rfind("--mem", 0) == 0; }), 0);
}

TEST_F(SlurmSchedulerTest, AJobListComesBackAsWritten) {
    std::vector<Job> jobs = {shell("a", "echo 'x'", {"é \"q\"", ""}), shell("b", "true")};
    writeJobList(dir_ / "jobs.json", jobs);
    const std::vector<Job> read = readJobList(dir_ / "jobs.json");
    ASSERT_EQ(read.size(), 2u);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(read[i].name, jobs[i].name);
        EXPECT_EQ(read[i].argv, jobs[i].argv);
        EXPECT_EQ(read[i].workDir, jobs[i].workDir);
        EXPECT_EQ(read[i].logFile, jobs[i].logFile);
    }
    // A list from a newer veltra-host, or a damaged one, is refused by name; its task records why.
    std::ofstream(dir_ / "newer.json") << R"({"version": 99, "jobs": []})";
    EXPECT_THROW(readJobList(dir_ / "newer.json"), std::runtime_error);
    std::ofstream(dir_ / "cut.json") << R"({"version": 1, "jobs": [{"name": "a", "ar)";
    EXPECT_EQ(runJobTask(dir_ / "cut.json", 0), 127);
    const std::optional<JobOutcome> status = readStatus(dir_ / "cut.json", 0);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exitStatus, -1);
    EXPECT_NE(status->detail.find("cut.json"), std::string::npos) << status->detail;
    // A job number past the list's end.
    EXPECT_EQ(runJobTask(dir_ / "jobs.json", 2), 127);
    ASSERT_TRUE(readStatus(dir_ / "jobs.json", 2));
    EXPECT_NE(readStatus(dir_ / "jobs.json", 2)->detail.find("none numbered 2"), std::string::npos);
}

TEST_F(SlurmSchedulerTest, WithoutWaitingItAnswersTheArraysJobId) {
    SchedulerOptions options;
    options.wait = false;
    const std::vector<Job> jobs = {shell("late_0", "echo done"), shell("late_1", "echo done")};
    const Submission submission = scheduler(options).run(jobs, {});
    ASSERT_FALSE(submission.id.empty());
    EXPECT_EQ(submission.id.find_first_not_of("0123456789"), std::string::npos) << submission.id;
    EXPECT_TRUE(submission.outcomes.empty());
    const std::string shown = slurm({"scontrol", "--oneliner", "show", "job", submission.id});
    EXPECT_NE(shown.find("ArrayJobId=" + submission.id), std::string::npos) << shown;
    // The tasks run without veltra-host waiting for them, and say how they ended in their files.
    const fs::path list = dir_ / "logs" / "slurm_late" / "jobs.json";
    const Clock::time_point start = Clock::now();
    while ((!readStatus(list, 0) || !readStatus(list, 1)) && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(readStatus(list, 0) && readStatus(list, 1));
    EXPECT_EQ(readStatus(list, 0)->exitStatus, 0);
    EXPECT_EQ(readText(dir_ / "logs" / "late_1.log"), "done\n");
}

TEST_F(SlurmSchedulerTest, ACancelStopsRunningTasksAsCtrlCAndNeverStartsTheRest) {
    SchedulerOptions options;
    options.maxJobs = 1;  // one runs, two wait
    const std::string job = "trap 'kill $!; echo stopped by Ctrl-C; exit 130' INT; echo started; sleep 60 & wait";
    const std::vector<Job> jobs = {shell("long_0", job), shell("long_1", job), shell("long_2", job)};
    const fs::path log = dir_ / "logs" / "long_0.log";
    Progress progress{{}, [&] { return readText(log).find("started") != std::string::npos; }};
    const Clock::time_point start = Clock::now();
    const Submission submission = scheduler(options).run(jobs, progress);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(50));
    EXPECT_TRUE(submission.cancelled);
    ASSERT_EQ(submission.outcomes.size(), 3u);
    EXPECT_EQ(submission.outcomes[0].exitStatus, 130) << submission.outcomes[0].detail;
    EXPECT_EQ(readText(log), "started\nstopped by Ctrl-C\n");
    for (std::size_t i : {1, 2}) {
        EXPECT_EQ(submission.outcomes[i].exitStatus, -1);
        EXPECT_FALSE(fs::exists(jobs[i].logFile)) << "task " << i << " ran";
    }
    EXPECT_EQ(slurm({"squeue", "--noheader", "--jobs=" + submission.id}), "");
}

TEST_F(SlurmSchedulerTest, ATaskSlurmCancelsIsReportedWithSlurmsWord) {
    // The first task cancels the second, still waiting for its turn, and then itself.
    SchedulerOptions options;
    options.maxJobs = 1;
    const std::vector<Job> jobs = {
        shell("gone_0", "scancel ${SLURM_ARRAY_JOB_ID}_1; sleep 1; scancel ${SLURM_ARRAY_JOB_ID}_0; sleep 30"),
        shell("gone_1", "echo ran")};
    const Submission submission = scheduler(options).run(jobs, {});
    ASSERT_EQ(submission.outcomes.size(), 2u);
    EXPECT_NE(submission.outcomes[0].exitStatus, 0);
    EXPECT_NE(submission.outcomes[0].detail.find("CANCELLED"), std::string::npos) << submission.outcomes[0].detail;
    EXPECT_EQ(submission.outcomes[1].exitStatus, -1);
    EXPECT_NE(submission.outcomes[1].detail.find("never ran: CANCELLED"), std::string::npos)
        << submission.outcomes[1].detail;
    EXPECT_FALSE(fs::exists(jobs[1].logFile));
}

TEST_F(SlurmSchedulerTest, ARefusedOrImpossibleSubmissionSaysWhy) {
    SchedulerOptions options;
    options.partition = "no_such_partition";
    try {
        scheduler(options).run({shell("refused", "true")}, {});
        ADD_FAILURE() << "sbatch took a job for a partition the cluster does not have";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("sbatch refused the job array of 1 jobs"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("partition"), std::string::npos) << e.what();
    }
    // No Slurm on PATH at all.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir_ / "empty").c_str(), 1);
    try {
        scheduler().run({shell("nowhere", "true")}, {});
        ADD_FAILURE() << "submitted without sbatch";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("sbatch is not installed"), std::string::npos) << e.what();
    }
    ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace veltra::tools::jobs
