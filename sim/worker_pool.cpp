#include "sim/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace veltra {

namespace {

// Set while this thread runs ranges of a job: a job started from inside one runs inline.
// Initial-exec keeps the flag in the static TLS block, not in storage the loader hands out
// lazily per thread for a dlopened module: the leak checker of the sanitizer build walks that
// lazily allocated storage of every live thread at exit and crashes on it with this glibc.
thread_local bool insideJob __attribute__((tls_model("initial-exec"))) = false;

std::int32_t hardwareWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<std::int32_t>(std::min(n, 1024u));
}

}  // namespace

WorkerPool::~WorkerPool() { stop(); }

std::int32_t WorkerPool::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_ > 0 ? requested_ : hardwareWorkers();
}

std::int64_t WorkerPool::grainFor(std::int64_t count) const {
    return std::max<std::int64_t>(1, std::min<std::int64_t>(1024, count / (static_cast<std::int64_t>(size()) * 8)));
}

void WorkerPool::resize(std::int32_t workers) {
    std::lock_guard<std::mutex> job(runMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    stopLocked(lock);
    requested_ = std::max<std::int32_t>(0, std::min<std::int32_t>(workers, 1024));
}

void WorkerPool::stop() {
    std::lock_guard<std::mutex> job(runMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    stopLocked(lock);
}

void WorkerPool::stopLocked(std::unique_lock<std::mutex>& lock) {
    if (threads_.empty()) return;
    stopping_ = true;
    wake_.notify_all();
    std::vector<std::thread> threads = std::move(threads_);
    threads_.clear();
    lock.unlock();
    for (std::thread& t : threads) t.join();
    lock.lock();
    stopping_ = false;
}

void WorkerPool::start() {
    // Called with runMutex_ held and no thread running.
    const std::int32_t workers = size();
    std::lock_guard<std::mutex> lock(mutex_);
    // Each thread waits for the job after this one: it may first run after that job was
    // announced.
    const std::uint64_t seen = generation_;
    threads_.reserve(static_cast<std::size_t>(workers - 1));
    for (std::int32_t w = 1; w < workers; ++w) {
        try {
            threads_.emplace_back([this, w, seen] { serve(w, seen); });
        } catch (const std::system_error&) {
            break;  // the system gave no more threads: the job runs on those there are
        }
    }
}

void WorkerPool::serve(std::int32_t worker, std::uint64_t seen) {
    insideJob = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            // Woken after the caller had taken every range: the job is over without this
            // thread, and its caller does not wait for it.
            if (closed_) continue;
            ++active_;
        }
        takeRanges(worker);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--active_ == 0 && closed_) finished_.notify_one();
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

void WorkerPool::run(std::int64_t count, std::int64_t grain, Trampoline call, void* body, Task alongside,
                     void* alongsideState) {
    grain = std::max<std::int64_t>(1, grain);
    if (count <= 0 || insideJob || count <= grain || size() == 1) {
        if (alongside) alongside(alongsideState);
        for (std::int64_t first = 0; first < count; first += grain) {
            call(body, 0, first, std::min(count, first + grain));
        }
        return;
    }

    std::lock_guard<std::mutex> job(runMutex_);
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle = threads_.empty();
    }
    if (idle) start();
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        body_ = body;
        count_ = count;
        grain_ = grain;
        nextRange_.store(0, std::memory_order_relaxed);
        error_ = nullptr;
        closed_ = false;
        active_ = 0;
        ++generation_;
    }
    wake_.notify_all();

    insideJob = true;
    std::exception_ptr alongsideError;
    if (alongside) {
        try {
            alongside(alongsideState);
        } catch (...) {
            alongsideError = std::current_exception();
        }
    }
    takeRanges(0);
    insideJob = false;

    // Every range is taken: no thread joins any more, and those that did are waited for. A
    // busy machine may keep some threads asleep all along; the job does not wait for them.
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    finished_.wait(lock, [&] { return active_ == 0; });
    error = error_;
    error_ = nullptr;
    call_ = nullptr;
    body_ = nullptr;
    lock.unlock();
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
