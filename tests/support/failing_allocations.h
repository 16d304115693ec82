#pragma once
// Allocation failures on demand: the program's operator new and delete replaced by ones that
// allocate with malloc and free, as the library's do, and fail (throw std::bad_alloc) at the
// k-th allocation after a test arms them, on any thread. Include this header in exactly one
// file of a test program: the replacement holds for every test of that program (and for the
// module's code it links), but nothing fails unless a test arms it.

#include <atomic>
#include <cstdlib>
#include <new>

namespace veltra::testing {

struct FailingAllocations {
    // Allocations left before the one that fails; below 0, none fails.
    static inline std::atomic<long> left{-1};
    // Set when the armed failure was thrown.
    static inline std::atomic<bool> injected{false};

    // The allocation after `k` more fails (k = 0: the next one); only that one.
    static void failAfter(long k) {
        injected = false;
        left = k;
    }
    static void disarm() { left = -1; }

    static void* allocate(std::size_t size) {
        if (left.load(std::memory_order_relaxed) >= 0 && left.fetch_sub(1, std::memory_order_relaxed) == 0) {
            injected = true;
            throw std::bad_alloc();
        }
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        throw std::bad_alloc();
    }
};

}  // namespace veltra::testing

void* operator new(std::size_t size) { return veltra::testing::FailingAllocations::allocate(size); }
void* operator new[](std::size_t size) { return veltra::testing::FailingAllocations::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return veltra::testing::FailingAllocations::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
