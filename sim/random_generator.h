#pragma once
// The seeded source of every random decision of the simulation: the Mersenne Twister MT19937
// in its original (1998) form, whose state is filled by the linear congruential seeding with
// multiplier 69069. The later init_genrand seeding gives other streams and must never replace
// it: a scene's particles are defined by this exact sequence of draws.

#include <array>
#include <cstdint>

namespace veltra {

class RandomGenerator {
public:
    static constexpr std::int32_t kStateSize = 624;
    // `index` value of a generator whose state has never been filled.
    static constexpr std::int32_t kUnseededIndex = 625;
    // Seed used for a seed of 0 and for a draw from a never seeded state.
    static constexpr std::uint32_t kDefaultSeed = 4357;

    // Seeds with the current calendar time in seconds; the owning emitter reseeds with its
    // "Random Seed" before the first draw.
    RandomGenerator();
    // Leaves the state unfilled (index 625): the first draw then seeds with 4357 itself.
    struct Unseeded {};
    explicit RandomGenerator(Unseeded);
    RandomGenerator(const RandomGenerator&) = default;
    RandomGenerator& operator=(const RandomGenerator&) = default;
    virtual ~RandomGenerator() = default;

    // Seeds with |n| (for INT32_MIN that is 2^31); a seed of 0 means 4357.
    void seed(std::int32_t n);

    // The next tempered 32-bit word of the stream.
    // Inline: the frame step draws once per particle, in a loop of its own.
    std::uint32_t nextWord() {
        if (index_ >= kStateSize) regenerate();
        std::uint32_t y = state_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & kTemperingMaskB;
        y ^= (y << 15) & kTemperingMaskC;
        y ^= y >> 18;
        return y;
    }
    // The next word scaled to [0, 1] (both ends included): word / (2^32 - 1).
    double uniform() { return static_cast<double>(nextWord()) * kWordScale; }
    // lo when lo == hi, without drawing. Otherwise, with the bounds ordered, one draw scaled to
    // [lo, hi] and truncated toward zero: lo .. hi - 1, and hi only for a draw of exactly 1.0.
    std::int32_t uniformInt(std::int32_t lo, std::int32_t hi);
    // lo when lo == hi or either is NaN, without drawing. Otherwise, with the bounds ordered,
    // (hi - lo) * uniform() + lo.
    double uniformRange(double lo, double hi);

    // Position of the next word to temper: 624 = regenerate first, 625 = never seeded.
    std::int32_t index() const { return index_; }

private:
    static constexpr std::uint32_t kTemperingMaskB = 0x9d2c5680u;
    static constexpr std::uint32_t kTemperingMaskC = 0xefc60000u;
    static constexpr double kWordScale = 2.3283064370807974e-10;  // 1 / (2^32 - 1)

    void seedWith(std::uint32_t s);
    void regenerate();

    std::array<std::uint32_t, kStateSize> state_{};
    std::int32_t index_ = kUnseededIndex;
};

}  // namespace veltra
