#pragma once
// The module's worker threads: one small pool, started the first time work is shared out,
// sized to the CPUs the process may run on (see availableCpus), and stopped when the module is
// unloaded. Only the frame step hands it
// work; every callback still starts and ends on the host's thread, which takes part in the
// work as worker 0 and returns only when every worker has finished.
//
// The pool decides nothing about results: a job is split into ranges of indices, any worker
// may take any range, and whatever a job computes must not depend on which worker ran which
// range. Each worker writes only the elements of its ranges and its own scratch (found by its
// worker number).

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace veltra {

class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // stops and joins the threads

    // Workers a job uses, the calling thread included; at least 1.
    std::int32_t size() const;
    // Sets the number of workers (the calling thread included); 0 means one per CPU the process
    // may run on (availableCpus, looked at again now). Running threads are stopped; the new ones
    // start with the next job.
    void resize(std::int32_t workers);
    // A range length for `count` indices of about even work: some eight ranges per worker, so
    // that a worker slowed by denser work or by the machine does not hold up the others.
    std::int64_t grainFor(std::int64_t count) const;
    // Stops and joins the threads; a later job starts them again.
    void stop();
    // A job follows shortly: threads asleep wake now and look for it, so that their waking
    // overlaps the caller's work until then instead of delaying the job.
    void wake();

    // Calls body(worker, begin, end) for the ranges [k × grain, min(count, (k + 1) × grain)),
    // k = 0, 1, ..., which cover 0 .. count − 1 once, and returns when all have run. Ranges are
    // taken in rising order: when a range runs, every range before it has been taken by a
    // thread that runs it to its end (so a range may wait for the work of an earlier one, never
    // for a later one). `worker` lies in
    // 0 .. size() − 1; two ranges given the same worker number never run at the same time.
    // Called from inside a job, or with one worker, it runs everything on the calling thread as
    // worker 0. An exception from the body is thrown again here once every worker has stopped.
    template <class Body>
    void forEachRange(std::int64_t count, std::int64_t grain, Body&& body) {
        run(count, grain, trampoline<Body>(), address(body), nullptr, nullptr);
    }

    // The same, with alongside() run once on the calling thread while the other workers start
    // on the ranges; the caller takes what ranges are left afterwards. For serial work that
    // shares nothing with the ranges (it must not wait for them). It runs even when there is no
    // range (count 0 or less), and runs first when everything runs on the calling thread. An
    // exception from it is thrown again once every range has run (after one from the body,
    // which goes first).
    template <class Body, class Alongside>
    void forEachRange(std::int64_t count, std::int64_t grain, Body&& body, Alongside&& alongside) {
        run(count, grain, trampoline<Body>(), address(body),
            [](void* a) { (*static_cast<std::remove_reference_t<Alongside>*>(a))(); }, address(alongside));
    }

private:
    using Trampoline = void (*)(void*, std::int32_t, std::int64_t, std::int64_t);
    using Task = void (*)(void*);

    template <class Body>
    static Trampoline trampoline() {
        return [](void* b, std::int32_t w, std::int64_t first, std::int64_t last) {
            (*static_cast<std::remove_reference_t<Body>*>(b))(w, first, last);
        };
    }
    template <class T>
    static void* address(T& t) {
        return const_cast<void*>(static_cast<const void*>(&t));
    }

    void run(std::int64_t count, std::int64_t grain, Trampoline call, void* body, Task alongside,
             void* alongsideState);
    static std::exception_ptr runAlongside(Task alongside, void* state);  // what it threw, if anything
    void start();                          // the threads of workers 1 .. size() − 1
    void serve(std::int32_t worker, std::uint32_t seen);  // a thread's loop, after job `seen`
    std::uint32_t nextJob(std::uint32_t seen);  // waits for a job after `seen` (or stop)
    void wakeSleepers();                   // after an announcement, with threads asleep
    bool join(std::uint32_t job);          // enters job `job` unless it is closed or gone
    void leave();                          // after join: the thread's part of the job is done
    void waitForLeavers();                 // the caller, after closing the job
    void takeRanges(std::int32_t worker);  // runs ranges of the current job until none is left
    void stopLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;          // the threads, the size, the first exception of a job
    std::vector<std::thread> threads_;
    std::int32_t requested_ = 0;        // 0: one worker per CPU the process may run on
    mutable std::int32_t available_ = 0;  // availableCpus() once looked at; 0 before

    // Handing a job over without a lock. Between jobs a thread spins on `announced_` for a
    // moment (a frame step hands out a few jobs in quick succession, and a sleeping thread
    // takes tens of microseconds to wake) and then sleeps on it.
    // `announced_` counts the jobs announced; the threads wait on it.
    std::atomic<std::uint32_t> announced_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::int32_t> sleepers_{0};  // threads asleep on announced_, or about to be
    // The current job's number (high half), whether it is closed (no thread joins any more)
    // and how many threads are in it (low bits): joining is one compare-and-swap that fails
    // once the caller has closed the job or announced another one.
    std::atomic<std::uint64_t> entry_{0};
    // Bumped by the last thread to leave a closed job; the caller sleeps on it when the
    // threads take long.
    std::atomic<std::uint32_t> left_{0};
    std::atomic<bool> callerAsleep_{false};

    // The current job, written before it is announced and read by the threads that join it.
    Trampoline call_ = nullptr;
    void* body_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t grain_ = 1;
    std::atomic<std::int64_t> nextRange_{0};
    std::exception_ptr error_;          // the first exception of the job, under mutex_

    std::mutex runMutex_;               // one job at a time
};

// The module's pool. Its threads start with the first job and are stopped when the module is
// unloaded (the module's shut-down, and at the latest when its statics are destroyed).
WorkerPool& workerPool();

// The number of workers the frame step uses (tests and benchmarks): 0 for one per CPU the
// process may run on, the module's own choice.
void setWorkerCount(std::int32_t workers);

// The CPUs this process may run on, at least 1 and never more than the hardware's: those of the
// calling thread's affinity mask (taskset, a Slurm task's cores, a container's cpuset), lowered
// to a cgroup CPU quota where one is set (a container's or a job's CPU limit, rounded up).
std::int32_t availableCpus();

// The CPUs a cgroup quota allows, rounded up; 0 where no quota holds. `membership` is the text of
// /proc/self/cgroup, `root` where the cgroup file systems are mounted (/sys/fs/cgroup). Both the
// unified hierarchy (cpu.max) and the older cpu controller (cpu.cfs_quota_us, cpu.cfs_period_us)
// are read, at the process's own cgroup and every one above it: the smallest quota holds.
std::int32_t cgroupCpuLimit(const std::string& membership, const std::filesystem::path& root);

}  // namespace veltra
