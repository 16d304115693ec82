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
    //
    // Seeding is recorded, not carried out: the 624 words are filled from the recorded seed by
    // the first draw that needs them, exactly as an immediate fill would have left them (the
    // fill reads nothing but the seed). A generator reseeded before it draws, as every
    // emitter's is, or never drawn from at all (a scene loaded, saved and closed) never fills
    // the words of the seeds it dropped. index() and every draw answer as if the fill had
    // happened at seed().
    RandomGenerator();
    // Leaves the state unfilled (index 625): the first draw then seeds with 4357 itself.
    struct Unseeded {};
    explicit RandomGenerator(Unseeded);
    RandomGenerator(const RandomGenerator&) = default;
    RandomGenerator& operator=(const RandomGenerator&) = default;
    virtual ~RandomGenerator() = default;

    // Seeds with |n| (for INT32_MIN that is 2^31); a seed of 0 means 4357.
    void seed(std::int32_t n);
    // Fills the state from the recorded seed now (tests compare against an immediate fill).
    void fillNow() {
        if (pendingSeed_ != 0) fillFromPendingSeed();
    }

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
    void fillFromPendingSeed();
    void regenerate();

    std::array<std::uint32_t, kStateSize> state_{};
    std::int32_t index_ = kUnseededIndex;
    // The seed whose words state_ does not hold yet; 0 when state_ is current (a seed is never
    // 0: seed() maps 0 to 4357). Set only together with index_ = kStateSize, so the next draw
    // reaches regenerate(), which fills first.
    std::uint32_t pendingSeed_ = 0;
};

}  // namespace veltra
