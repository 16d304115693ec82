#include "core/random_generator.h"

#include <ctime>
#include <utility>

namespace veltra {

namespace {
constexpr std::int32_t kShift = 397;            // distance of the word mixed into each new word
constexpr std::uint32_t kMatrixA = 0x9908b0dfu;  // twist applied when the joined word is odd
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7fffffffu;
}  // namespace

RandomGenerator::RandomGenerator() {
    seed(static_cast<std::int32_t>(std::time(nullptr)));
}

RandomGenerator::RandomGenerator(Unseeded) {}

void RandomGenerator::seed(std::int32_t n) {
    // Negate in unsigned arithmetic: |INT32_MIN| = 2^31 has no int32 form but fits the word.
    const std::uint32_t magnitude =
        n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    pendingSeed_ = magnitude == 0 ? kDefaultSeed : magnitude;
    index_ = kStateSize;
}

void RandomGenerator::fillFromPendingSeed() {
    seedWith(pendingSeed_);
    pendingSeed_ = 0;
}

void RandomGenerator::seedWith(std::uint32_t s) {
    // Two congruential steps per word: the high half of the first, the high half of the second
    // in the low bits. Unsigned arithmetic wraps modulo 2^32 as the seeding requires.
    for (std::int32_t i = 0; i < kStateSize; ++i) {
        state_[i] = s & 0xffff0000u;
        s = 69069u * s + 1u;
        state_[i] |= s >> 16;
        s = 69069u * s + 1u;
    }
    index_ = kStateSize;
}

void RandomGenerator::regenerate() {
    if (pendingSeed_ != 0) fillFromPendingSeed();
    else if (index_ == kUnseededIndex) seedWith(kDefaultSeed);
    for (std::int32_t i = 0; i < kStateSize; ++i) {
        const std::uint32_t joined = (state_[i] & kUpperMask) | (state_[(i + 1) % kStateSize] & kLowerMask);
        std::uint32_t word = state_[(i + kShift) % kStateSize] ^ (joined >> 1);
        if (joined & 1u) word ^= kMatrixA;
        state_[i] = word;
    }
    index_ = 0;
}

std::int32_t RandomGenerator::uniformInt(std::int32_t lo, std::int32_t hi) {
    if (lo == hi) return lo;
    if (lo > hi) std::swap(lo, hi);
    // The span is taken in double: hi - lo can exceed the int32 range (INT32_MIN .. INT32_MAX),
    // and every int32 difference is exact in a double. The result lies in [lo, hi].
    const double span = static_cast<double>(hi) - static_cast<double>(lo);
    return static_cast<std::int32_t>(span * uniform() + static_cast<double>(lo));
}

double RandomGenerator::uniformRange(double lo, double hi) {
    if (lo == hi) return lo;
    if (!(lo < hi) && !(lo > hi)) return lo;  // a NaN bound compares with nothing
    if (lo > hi) std::swap(lo, hi);
    return (hi - lo) * uniform() + lo;
}

}  // namespace veltra
