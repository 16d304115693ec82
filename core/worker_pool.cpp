#include "core/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

namespace veltra {

namespace {

// Set while this thread runs ranges of a job: a job started from inside one runs inline.
// Initial-exec keeps the flag in the static TLS block, not in storage the loader hands out
// lazily per thread for a dlopened module: the leak checker of the sanitizer build walks that
// lazily allocated storage of every live thread at exit and crashes on it with this glibc.
thread_local bool insideJob __attribute__((tls_model("initial-exec"))) = false;

// The most workers the pool starts, whatever the machine.
constexpr std::int32_t kMostWorkers = 1024;

std::int32_t hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<std::int32_t>(std::min<unsigned>(n, kMostWorkers));
}

// CPUs in the calling thread's affinity mask; 0 when it cannot be read.
std::int32_t affinityCpus() {
    // A mask for up to 1024 CPUs first; a machine with more needs a larger one.
    for (int cpus = 1024; cpus <= 65536; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count;
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// The whole first line of `file`, empty when it cannot be read.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// CPUs of a quota of `quota` microseconds in every `period`, rounded up; 0 for none.
std::int32_t cpusOfQuota(double quota, double period) {
    if (!(quota > 0.0) || !(period > 0.0)) return 0;
    const double cpus = std::ceil(quota / period);
    return cpus >= kMostWorkers ? kMostWorkers : std::max<std::int32_t>(1, static_cast<std::int32_t>(cpus));
}

// A number from text, or NaN ("max", empty, anything else).
double numberOf(const std::string& text) {
    std::istringstream in(text);
    double value = 0.0;
    if (!(in >> value)) return std::nan("");
    return value;
}

// The unified hierarchy's "cpu.max" of one cgroup folder: "QUOTA PERIOD" or "max PERIOD".
std::int32_t unifiedLimit(const std::filesystem::path& folder) {
    std::istringstream in(firstLine(folder / "cpu.max"));
    std::string quota, period;
    in >> quota >> period;
    return cpusOfQuota(numberOf(quota), numberOf(period));
}

// The cpu controller's quota of one cgroup folder (-1 for none).
std::int32_t controllerLimit(const std::filesystem::path& folder) {
    return cpusOfQuota(numberOf(firstLine(folder / "cpu.cfs_quota_us")),
                       numberOf(firstLine(folder / "cpu.cfs_period_us")));
}

// The smallest limit of the cgroup at `path` (relative, under `mount`) and every one above it,
// up to the mount itself. A process in a cgroup namespace may see a path its mount does not
// hold: then the mount's own limit is all it can see.
template <class Limit>
std::int32_t smallestLimit(const std::filesystem::path& mount, std::filesystem::path path, Limit limitOf) {
    std::error_code ec;
    if (!std::filesystem::is_directory(mount / path, ec)) path.clear();
    std::int32_t smallest = 0;
    for (;;) {
        const std::int32_t here = limitOf(mount / path);
        if (here > 0 && (smallest == 0 || here < smallest)) smallest = here;
        if (path.empty() || !path.has_parent_path() || path.parent_path() == path) break;
        path = path.parent_path();
    }
    return smallest;
}

}  // namespace

std::int32_t cgroupCpuLimit(const std::string& membership, const std::filesystem::path& root) {
    std::int32_t smallest = 0;
    auto lower = [&](std::int32_t limit) {
        if (limit > 0 && (smallest == 0 || limit < smallest)) smallest = limit;
    };
    std::istringstream lines(membership);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH"; the unified hierarchy's line is "0::PATH".
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        while (!path.empty() && path.front() == '/') path.erase(path.begin());
        if (controllers.empty()) {
            // The unified hierarchy, mounted at the root itself or (beside the older one) at
            // "unified" under it.
            lower(smallestLimit(root, path, unifiedLimit));
            lower(smallestLimit(root / "unified", path, unifiedLimit));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        // Mounted under the controllers' own list ("cpu,cpuacct") or under "cpu" alone.
        lower(smallestLimit(root / controllers, path, controllerLimit));
        if (controllers != "cpu") lower(smallestLimit(root / "cpu", path, controllerLimit));
    }
    return smallest;
}

std::int32_t availableCpus() {
    std::int32_t cpus = hardwareThreads();
    if (const std::int32_t mask = affinityCpus(); mask > 0) cpus = std::min(cpus, mask);
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream membership;
    membership << in.rdbuf();
    if (const std::int32_t quota = cgroupCpuLimit(membership.str(), "/sys/fs/cgroup"); quota > 0) {
        cpus = std::min(cpus, quota);
    }
    return std::max<std::int32_t>(1, cpus);
}

WorkerPool::~WorkerPool() { stop(); }

std::int32_t WorkerPool::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requested_ > 0) return requested_;
    // Looked at once (it reads files) and again at every resize: the threads started match it.
    if (available_ == 0) available_ = availableCpus();
    return available_;
}

std::int64_t WorkerPool::grainFor(std::int64_t count) const {
    return std::max<std::int64_t>(1, std::min<std::int64_t>(1024, count / (static_cast<std::int64_t>(size()) * 8)));
}

void WorkerPool::resize(std::int32_t workers) {
    std::lock_guard<std::mutex> job(runMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    stopLocked(lock);
    requested_ = std::max<std::int32_t>(0, std::min<std::int32_t>(workers, kMostWorkers));
    available_ = 0;
}

void WorkerPool::stop() {
    std::lock_guard<std::mutex> job(runMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    stopLocked(lock);
}

void WorkerPool::stopLocked(std::unique_lock<std::mutex>& lock) {
    if (threads_.empty()) return;
    stopping_.store(true);
    announced_.fetch_add(1);
    announced_.notify_all();
    std::vector<std::thread> threads = std::move(threads_);
    threads_.clear();
    lock.unlock();
    for (std::thread& t : threads) t.join();
    lock.lock();
    stopping_.store(false);
}

void WorkerPool::start() {
    // Called with runMutex_ held and no thread running.
    const std::int32_t workers = size();
    std::lock_guard<std::mutex> lock(mutex_);
    // Each thread waits for the job after the last one announced: it may first run after the
    // next one was announced.
    const std::uint32_t seen = announced_.load();
    threads_.reserve(static_cast<std::size_t>(workers - 1));
    for (std::int32_t w = 1; w < workers; ++w) {
        try {
            threads_.emplace_back([this, w, seen] { serve(w, seen); });
        } catch (const std::system_error&) {
            break;  // the system gave no more threads: the job runs on those there are
        }
    }
}

namespace {

// The bits of WorkerPool::entry_ below the job's number.
constexpr std::uint64_t kClosed = std::uint64_t{1} << 31;
constexpr std::uint64_t kInJob = kClosed - 1;

// How long a thread that has nothing to do keeps looking for work before it sleeps, and how
// long the caller looks for the threads to finish before it sleeps. A frame step hands out its
// jobs a few microseconds to a fraction of a millisecond apart; a thread put to sleep takes
// tens of microseconds to run again.
constexpr auto kLookFor = std::chrono::microseconds(300);

// Looks at `ready` until it answers true or the moment is over: a few hundred quick looks,
// then looks between yields (on a busy machine the CPU goes to whoever needs it meanwhile).
template <class Ready>
bool lookAWhile(Ready ready) {
    for (int i = 0; i < 512; ++i) {
        if (ready()) return true;
    }
    const auto until = std::chrono::steady_clock::now() + kLookFor;
    for (int i = 1;; ++i) {
        if (ready()) return true;
        if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
}

}  // namespace

void WorkerPool::wake() {
    const std::lock_guard<std::mutex> job(runMutex_);
    if (sleepers_.load() == 0) return;
    // An announcement without a job: the threads find nothing to join and look on.
    announced_.fetch_add(1);
    wakeSleepers();
}

void WorkerPool::wakeSleepers() {
    // One thread only: waking a dozen costs the waker tens of microseconds, which the first
    // thread up spends instead of the caller (it wakes the others, see nextJob).
    announced_.notify_one();
}

std::uint32_t WorkerPool::nextJob(std::uint32_t seen) {
    std::uint32_t now = seen;
    if (lookAWhile([&] { return (now = announced_.load(std::memory_order_acquire)) != seen; })) return now;
    for (;;) {
        // Counted before looking again: the caller either sees a sleeper and wakes it, or this
        // thread sees the caller's announcement.
        sleepers_.fetch_add(1);
        if (announced_.load() == seen) announced_.wait(seen);
        // Up for a new announcement, perhaps the first: the others still asleep wake too.
        if (sleepers_.fetch_sub(1) > 1) announced_.notify_all();
        now = announced_.load(std::memory_order_acquire);
        if (now != seen) return now;
    }
}

bool WorkerPool::join(std::uint32_t job) {
    std::uint64_t entry = entry_.load(std::memory_order_acquire);
    while ((entry >> 32) == job && (entry & kClosed) == 0) {
        if (entry_.compare_exchange_weak(entry, entry + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return true;
        }
    }
    return false;  // the caller took every range already, or has moved on
}

void WorkerPool::leave() {
    const std::uint64_t entry = entry_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((entry & kClosed) != 0 && (entry & kInJob) == 0) {
        left_.fetch_add(1);
        if (callerAsleep_.load()) left_.notify_one();
    }
}

void WorkerPool::waitForLeavers() {
    auto allLeft = [&] { return (entry_.load(std::memory_order_acquire) & kInJob) == 0; };
    if (lookAWhile(allLeft)) return;
    for (;;) {
        const std::uint32_t left = left_.load();
        callerAsleep_.store(true);
        if ((entry_.load() & kInJob) == 0) break;
        left_.wait(left);
        if (allLeft()) break;
    }
    callerAsleep_.store(false);
}

void WorkerPool::serve(std::int32_t worker, std::uint32_t seen) {
    insideJob = true;
    // Named, so that top -H, ps -L and /proc tell the module's workers from the host's threads.
    pthread_setname_np(pthread_self(), "veltra-worker");
    for (;;) {
        seen = nextJob(seen);
        if (stopping_.load()) return;
        // Announced after the caller had taken every range: the job is over without this
        // thread, and its caller does not wait for it.
        if (!join(seen)) continue;
        takeRanges(worker);
        leave();
    }
}

void WorkerPool::takeRanges(std::int32_t worker) {
    for (;;) {
        const std::int64_t first = nextRange_.fetch_add(grain_, std::memory_order_relaxed);
        if (first >= count_) return;
        const std::int64_t last = std::min(count_, first + grain_);
        try {
            call_(body_, worker, first, last);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            nextRange_.store(count_, std::memory_order_relaxed);  // the others stop soon
            return;
        }
    }
}

std::exception_ptr WorkerPool::runAlongside(Task alongside, void* state) {
    // Its exception waits until the ranges have run: they must all run whatever it does.
    if (!alongside) return nullptr;
    try {
        alongside(state);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void WorkerPool::run(std::int64_t count, std::int64_t grain, Trampoline call, void* body, Task alongside,
                     void* alongsideState) {
    grain = std::max<std::int64_t>(1, grain);
    if (count <= 0 || insideJob || count <= grain || size() == 1) {
        const std::exception_ptr alongsideError = runAlongside(alongside, alongsideState);
        for (std::int64_t first = 0; first < count; first += grain) {
            call(body, 0, first, std::min(count, first + grain));
        }
        if (alongsideError) std::rethrow_exception(alongsideError);
        return;
    }

    std::lock_guard<std::mutex> job(runMutex_);
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle = threads_.empty();
    }
    if (idle) start();

    // No thread is in a job now: the job's fields are this thread's until it is announced.
    call_ = call;
    body_ = body;
    count_ = count;
    grain_ = grain;
    nextRange_.store(0, std::memory_order_relaxed);
    const std::uint32_t number = announced_.load(std::memory_order_relaxed) + 1;
    entry_.store(static_cast<std::uint64_t>(number) << 32, std::memory_order_release);
    announced_.store(number);
    if (sleepers_.load() > 0) wakeSleepers();

    insideJob = true;
    const std::exception_ptr alongsideError = runAlongside(alongside, alongsideState);
    takeRanges(0);
    insideJob = false;

    // Every range is taken: no thread joins any more, and those that did are waited for. A
    // busy machine may keep some threads asleep all along; the job does not wait for them.
    if ((entry_.fetch_or(kClosed, std::memory_order_acq_rel) & kInJob) != 0) waitForLeavers();
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error = error_;
        error_ = nullptr;
    }
    call_ = nullptr;
    body_ = nullptr;
    if (error) std::rethrow_exception(error);
    if (alongsideError) std::rethrow_exception(alongsideError);
}

WorkerPool& workerPool() {
    // Destroyed with the module's statics: the threads are joined before the module's code
    // goes away, even when the host never calls the shut-down.
    static WorkerPool pool;
    return pool;
}

void setWorkerCount(std::int32_t workers) { workerPool().resize(workers); }

}  // namespace veltra
