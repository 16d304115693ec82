// The module's worker pool: every index of a job exactly once, worker numbers that are never
// shared by two ranges at the same time, a job inside a job, an exception from a worker, and
// threads stopped and started again; the default size from the affinity mask and a cgroup quota.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_pool.h"

namespace veltra {
namespace {

class WorkerPoolTest : public ::testing::Test {
protected:
    void TearDown() override { setWorkerCount(0); }
};

TEST_F(WorkerPoolTest, EveryIndexOnceWithWorkerNumbersOfTheirOwn) {
    const auto hardware = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    struct Case {
        std::int32_t workers;
        std::int64_t count;
        std::int64_t grain;
    };
    const std::vector<Case> cases = {
        {1, 1000, 7}, {2, 1000, 7}, {3, 10, 1}, {hardware, 100000, 64}, {64, 5, 1}, {8, 0, 4}, {4, 3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.count) + " indices");
        setWorkerCount(c.workers);
        WorkerPool& pool = workerPool();
        ASSERT_EQ(pool.size(), c.workers > 0 ? c.workers : 1);
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.count));
        // Each worker number is in use by one range at a time: a second range entering with the
        // same number while the first runs would find its mark set.
        std::vector<std::atomic<int>> inUse(static_cast<std::size_t>(pool.size()));
        std::atomic<int> badWorker{0}, overlap{0}, tooLong{0};
        pool.forEachRange(c.count, c.grain, [&](std::int32_t worker, std::int64_t first, std::int64_t last) {
            if (worker < 0 || worker >= pool.size()) {
                ++badWorker;
                return;
            }
            if (inUse[static_cast<std::size_t>(worker)].exchange(1) != 0) ++overlap;
            if (last - first > c.grain || last <= first) ++tooLong;
            for (std::int64_t i = first; i < last; ++i) ++seen[static_cast<std::size_t>(i)];
            inUse[static_cast<std::size_t>(worker)].store(0);
        });
        EXPECT_EQ(badWorker.load(), 0);
        EXPECT_EQ(overlap.load(), 0);
        EXPECT_EQ(tooLong.load(), 0);
        std::int64_t wrong = 0;
        for (const auto& s : seen) wrong += s.load() != 1;
        EXPECT_EQ(wrong, 0) << "indices run other than once";
    }
}

TEST_F(WorkerPoolTest, TheWorkIsShared) {
    // With several workers and ranges that wait for each other, more than one thread must take
    // part, or the first range would wait for ever (bounded here by a time-out).
    setWorkerCount(4);
    std::atomic<int> arrived{0};
    std::atomic<bool> timedOut{false};
    std::vector<std::thread::id> ids(4);
    workerPool().forEachRange(4, 1, [&](std::int32_t, std::int64_t first, std::int64_t) {
        ids[static_cast<std::size_t>(first)] = std::this_thread::get_id();
        ++arrived;
        for (int spin = 0; arrived.load() < 2; ++spin) {
            if (spin > 20000000) {
                timedOut = true;
                break;
            }
            std::this_thread::yield();
        }
    });
    EXPECT_FALSE(timedOut.load());
    std::vector<std::thread::id> distinct;
    for (const auto& id : ids) {
        bool found = false;
        for (const auto& d : distinct) found = found || d == id;
        if (!found) distinct.push_back(id);
    }
    EXPECT_GE(distinct.size(), 2u);
}

TEST_F(WorkerPoolTest, AJobInsideAJobRunsOnItsWorker) {
    setWorkerCount(3);
    std::vector<std::atomic<int>> seen(40 * 10);
    std::atomic<int> foreign{0};
    workerPool().forEachRange(40, 2, [&](std::int32_t, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            const auto outer = std::this_thread::get_id();
            workerPool().forEachRange(10, 3, [&](std::int32_t worker, std::int64_t a, std::int64_t b) {
                if (worker != 0 || std::this_thread::get_id() != outer) ++foreign;
                for (std::int64_t j = a; j < b; ++j) ++seen[static_cast<std::size_t>(i * 10 + j)];
            });
        }
    });
    EXPECT_EQ(foreign.load(), 0);
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
}

TEST_F(WorkerPoolTest, AnExceptionComesBackAndThePoolWorksOn) {
    setWorkerCount(4);
    EXPECT_THROW(workerPool().forEachRange(1000, 10,
                                           [](std::int32_t, std::int64_t first, std::int64_t) {
                                               if (first == 500) throw std::runtime_error("range 50");
                                           }),
                 std::runtime_error);
    std::atomic<std::int64_t> sum{0};
    workerPool().forEachRange(1000, 10, [&](std::int32_t, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) sum += i;
    });
    EXPECT_EQ(sum.load(), 999 * 1000 / 2);
}

TEST_F(WorkerPoolTest, StoppedAndResizedThePoolStartsAgain) {
    for (const std::int32_t workers : {2, 5, 1, 3}) {
        setWorkerCount(workers);
        for (int round = 0; round < 3; ++round) {
            std::atomic<std::int64_t> n{0};
            workerPool().forEachRange(777, 5, [&](std::int32_t, std::int64_t first, std::int64_t last) { n += last - first; });
            ASSERT_EQ(n.load(), 777);
            if (round == 1) workerPool().stop();  // as the module's shut-down does
        }
    }
    setWorkerCount(0);
    EXPECT_EQ(workerPool().size(), availableCpus());
}

// Restores the calling thread's affinity mask when the test ends.
class KeptAffinity {
public:
    KeptAffinity() { CPU_ZERO(&saved_); sched_getaffinity(0, sizeof saved_, &saved_); }
    ~KeptAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
    const cpu_set_t& saved() const { return saved_; }

private:
    cpu_set_t saved_;
};

TEST_F(WorkerPoolTest, TheDefaultSizeIsTheCpusTheProcessMayRunOn) {
    // As under taskset or in a Slurm task given some of a node's cores: the pool takes the CPUs
    // of the affinity mask, not the machine's, however many the machine has.
    KeptAffinity kept;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &kept.saved())) allowed.push_back(cpu);
    }
    ASSERT_FALSE(allowed.empty());
    std::int32_t most = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    // A CPU quota on the machine the tests run on (a container's) lowers it further.
    std::ifstream in("/proc/self/cgroup");
    const std::string membership((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const std::int32_t quota = cgroupCpuLimit(membership, "/sys/fs/cgroup"); quota > 0) most = std::min(most, quota);
    for (const std::size_t take : {std::size_t{1}, std::size_t{2}, allowed.size()}) {
        if (take > allowed.size()) continue;
        SCOPED_TRACE(std::to_string(take) + " CPUs allowed");
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < take; ++i) CPU_SET(allowed[i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        setWorkerCount(0);  // looks again
        EXPECT_EQ(availableCpus(), std::min<std::int32_t>(static_cast<std::int32_t>(take), most));
        EXPECT_EQ(workerPool().size(), availableCpus());
        // The threads started are those workers: each range sees a worker number below it.
        std::atomic<int> beyond{0};
        workerPool().forEachRange(1000, 1, [&](std::int32_t worker, std::int64_t, std::int64_t) {
            if (worker >= static_cast<std::int32_t>(take)) ++beyond;
        });
        EXPECT_EQ(beyond.load(), 0);
    }
}

// A cgroup tree of files, as the kernel shows it, in a folder of the test's own.
class CgroupTree {
public:
    CgroupTree() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("veltra_cgroup_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~CgroupTree() { std::filesystem::remove_all(root_); }
    const std::filesystem::path& root() const { return root_; }
    void write(const std::string& file, const std::string& text) {
        const std::filesystem::path path = root_ / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }

private:
    std::filesystem::path root_;
};

TEST_F(WorkerPoolTest, ACgroupQuotaLimitsTheCpus) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string membership;
        std::int32_t cpus;
    };
    const std::vector<Case> cases = {
        {"unified, no limit", {{"job/cpu.max", "max 100000"}}, "0::/job", 0},
        {"unified, two CPUs", {{"job/cpu.max", "200000 100000"}}, "0::/job", 2},
        {"unified, a part CPU rounds up", {{"job/cpu.max", "150000 100000"}}, "0::/job", 2},
        {"unified, a tiny share is one CPU", {{"job/cpu.max", "1000 100000"}}, "0::/job", 1},
        {"unified, the parent's smaller quota holds",
         {{"slurm/cpu.max", "300000 100000"}, {"slurm/job/cpu.max", "800000 100000"}},
         "0::/slurm/job", 3},
        {"unified, a namespace hides the path: the root's own",
         {{"cpu.max", "400000 100000"}}, "0::/not/here", 4},
        {"unified beside the older hierarchy", {{"unified/job/cpu.max", "100000 100000"}}, "0::/job", 1},
        {"cpu controller, no quota",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000"}},
         "4:cpu,cpuacct:/job", 0},
        {"cpu controller, four CPUs",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "400000"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000"}},
         "4:cpu,cpuacct:/job\n3:memory:/job\n0::/", 4},
        {"cpu controller mounted alone",
         {{"cpu/job/cpu.cfs_quota_us", "50000"}, {"cpu/job/cpu.cfs_period_us", "20000"}},
         "2:cpuacct,cpu:/job", 3},
        {"another controller's line only", {{"memory/job/cpu.cfs_quota_us", "100000"}}, "3:memory:/job", 0},
        {"nothing readable", {}, "0::/job\n1:cpu:/job", 0},
        {"a malformed membership", {{"job/cpu.max", "200000 100000"}}, "garbage\n::", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CgroupTree tree;
        for (const auto& [file, text] : c.files) tree.write(file, text);
        EXPECT_EQ(cgroupCpuLimit(c.membership, tree.root()), c.cpus);
    }
}

TEST_F(WorkerPoolTest, WorkAlongsideRunsOnceOnTheCallingThreadWithTheJob) {
    const auto hardware = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    struct Case {
        std::int32_t workers;
        std::int64_t count;
        std::int64_t grain;
    };
    // One worker, no range at all, one range only, and jobs the threads share.
    const std::vector<Case> cases = {{1, 1000, 7}, {4, 0, 4}, {4, 3, 100}, {3, 10000, 16}, {hardware, 100000, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.count) + " indices");
        setWorkerCount(c.workers);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.count));
        int runs = 0;
        bool onCaller = false;
        workerPool().forEachRange(
            c.count, c.grain,
            [&](std::int32_t, std::int64_t first, std::int64_t last) {
                for (std::int64_t i = first; i < last; ++i) ++seen[static_cast<std::size_t>(i)];
            },
            [&] {
                ++runs;
                onCaller = std::this_thread::get_id() == caller;
            });
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(onCaller);
        std::int64_t wrong = 0;
        for (const auto& s : seen) wrong += s.load() != 1;
        EXPECT_EQ(wrong, 0) << "indices run other than once";
    }

    // Its exception comes back once the ranges have all run, shared or all on this thread.
    for (const std::int32_t workers : {4, 1}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        setWorkerCount(workers);
        std::atomic<std::int64_t> done{0};
        EXPECT_THROW(workerPool().forEachRange(
                         10000, 16,
                         [&](std::int32_t, std::int64_t first, std::int64_t last) { done += last - first; },
                         [] { throw std::runtime_error("alongside"); }),
                     std::runtime_error);
        EXPECT_EQ(done.load(), 10000);
    }
}

TEST_F(WorkerPoolTest, RangesAreTakenInRisingOrderAtMultiplesOfTheGrain) {
    // Every range waits for the one before it to end: that ends, because the earlier range was
    // taken first, by a thread that runs it.
    for (const std::int32_t workers : {2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        setWorkerCount(workers);
        constexpr std::int64_t kCount = 2003, kGrain = 10;
        std::vector<std::atomic<int>> ended(static_cast<std::size_t>((kCount + kGrain - 1) / kGrain));
        std::atomic<int> misplaced{0};
        std::atomic<bool> timedOut{false};
        workerPool().forEachRange(kCount, kGrain, [&](std::int32_t, std::int64_t first, std::int64_t last) {
            if (first % kGrain != 0 || last != std::min(kCount, first + kGrain)) ++misplaced;
            const auto k = static_cast<std::size_t>(first / kGrain);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (k > 0 && ended[k - 1].load() == 0 && !timedOut.load()) {
                if (std::chrono::steady_clock::now() > until) timedOut = true;
                std::this_thread::yield();
            }
            ended[k].store(1);
        });
        EXPECT_EQ(misplaced.load(), 0);
        EXPECT_FALSE(timedOut.load());
    }
}

TEST_F(WorkerPoolTest, ThreadsThatFellAsleepBetweenJobsShareTheNextOne) {
    // Jobs in quick succession find the threads looking for work; a job after a pause finds
    // them asleep and must wake them: in both, ranges that wait for each other need two threads.
    setWorkerCount(3);
    auto shared = [] {
        std::atomic<int> arrived{0};
        std::atomic<bool> timedOut{false};
        workerPool().forEachRange(2, 1, [&](std::int32_t, std::int64_t, std::int64_t) {
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived.load() < 2 && !timedOut.load()) {
                if (std::chrono::steady_clock::now() > until) timedOut = true;
                std::this_thread::yield();
            }
        });
        return !timedOut.load();
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(shared());
        ASSERT_TRUE(shared());  // at once: the threads are still looking
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 0 ? 5 : 0));  // asleep by now
        // Woken ahead of a job, or twice without one: the threads join the next job all the same.
        if (round % 4 == 2) workerPool().wake();
        if (round % 8 == 6) workerPool().wake();
    }
}

}  // namespace
}  // namespace veltra
