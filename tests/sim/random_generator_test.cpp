#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "core/random_generator.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

std::vector<std::uint32_t> words(RandomGenerator& random, int n) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(random.nextWord());
    return out;
}

RandomGenerator seeded(std::int32_t seed) {
    RandomGenerator random;
    random.seed(seed);
    return random;
}

TEST(RandomGenerator, SeedOf4357GivesTheReferenceWords) {
    // Published first outputs of the 1998 generator seeded with 4357; the later init_genrand
    // seeding would give 3510405877 first.
    RandomGenerator random = seeded(4357);
    EXPECT_EQ(words(random, 3), (std::vector<std::uint32_t>{2867219139u, 1585203162u, 3113124129u}));
}

// The standard library's mt19937 shares the recurrence and the tempering but not the seeding.
// Loading the 69069-seeded state into it gives an independent stream to compare against,
// across several regenerations of the 624-word state.
TEST(RandomGenerator, MatchesTheStandardTwisterOverSeveralRegenerations) {
    // 2^31 is what seed(INT32_MIN) must reach: its magnitude, which has no int32 form.
    for (std::uint32_t seed : {4357u, 1u, 256u, 2147483648u}) {
        std::mt19937 reference = testing::referenceTwister(seed);

        RandomGenerator random;
        random.seed(static_cast<std::int32_t>(seed));
        for (int i = 0; i < 624 * 4 + 7; ++i) {
            ASSERT_EQ(random.nextWord(), reference()) << "seed " << seed << ", word " << i;
        }
    }
}

TEST(RandomGenerator, EquivalentSeedsGiveTheSameStream) {
    struct Case {
        std::int32_t a, b;
    };
    // |−5| = 5; 0 stands for 4357; |INT32_MIN| = 2^31 seeds like the word 0x80000000.
    for (const Case c : {Case{5, -5}, Case{0, 4357}, Case{-1, 1}}) {
        RandomGenerator a = seeded(c.a), b = seeded(c.b);
        EXPECT_EQ(words(a, 700), words(b, 700)) << c.a << " vs " << c.b;
    }
    RandomGenerator five = seeded(5), six = seeded(6);
    EXPECT_NE(words(five, 3), words(six, 3));
}

TEST(RandomGenerator, ReseedingRestartsTheStream) {
    RandomGenerator random = seeded(77);
    const auto first = words(random, 1000);  // past a regeneration
    random.seed(77);
    EXPECT_EQ(random.index(), 624);
    EXPECT_EQ(words(random, 1000), first);
}

TEST(RandomGenerator, UniformIsTheWordOverTwoToThe32MinusOne) {
    RandomGenerator a = seeded(4357), b = seeded(4357);
    // 2867219139 / 4294967295 ≈ 0.66757648
    EXPECT_NEAR(a.uniform(), 2867219139.0 / 4294967295.0, 1e-16);
    b.nextWord();
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t word = b.nextWord();
        const double u = a.uniform();
        ASSERT_EQ(u, static_cast<double>(word) * 2.3283064370807974e-10);
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
    // With the scale pinned above, the largest word maps to 1.0 exactly (a closed interval): a
    // fact of the constant itself, so it is checked where the constant is written, not run.
    static_assert(4294967295.0 * 2.3283064370807974e-10 == 1.0);
}

TEST(RandomGenerator, UniformIntWithEqualBoundsDrawsNothing) {
    RandomGenerator a = seeded(9), b = seeded(9);
    EXPECT_EQ(a.uniformInt(7, 7), 7);
    EXPECT_EQ(a.uniformInt(-3, -3), -3);
    EXPECT_EQ(words(a, 5), words(b, 5));
}

TEST(RandomGenerator, UniformIntOrdersItsBoundsAndTruncates) {
    RandomGenerator a = seeded(11), b = seeded(11), c = seeded(11);
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 3000; ++i) {
        const std::int32_t swapped = a.uniformInt(9, 3);
        const std::int32_t ordered = b.uniformInt(3, 9);
        ASSERT_EQ(swapped, ordered);
        // (9 − 3) × u + 3 truncated: 3..8, and 9 only for u == 1.0.
        ASSERT_EQ(ordered, static_cast<std::int32_t>(6.0 * c.uniform() + 3.0));
        ASSERT_GE(ordered, 3);
        ASSERT_LE(ordered, 9);
        ++seen[ordered - 3];
    }
    for (int v = 0; v < 6; ++v) EXPECT_GT(seen[v], 300) << "value " << v + 3;
}

TEST(RandomGenerator, UniformIntTruncatesTowardZeroForNegativeRanges) {
    RandomGenerator a = seeded(3), b = seeded(3);
    for (int i = 0; i < 500; ++i) {
        const double u = b.uniform();
        // (−1 − (−5)) × u − 5 lies in [−5, −1]; truncation toward zero, not flooring.
        ASSERT_EQ(a.uniformInt(-5, -1), static_cast<std::int32_t>(std::trunc(4.0 * u - 5.0)));
    }
}

TEST(RandomGenerator, UniformIntSpansTheWholeInt32Range) {
    // hi − lo = 2^32 − 1 does not fit an int32; the result must still lie within the bounds.
    RandomGenerator random = seeded(21);
    bool negative = false, positive = false;
    for (int i = 0; i < 200; ++i) {
        const std::int32_t v = random.uniformInt(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
        negative |= v < 0;
        positive |= v > 0;
    }
    EXPECT_TRUE(negative && positive);
}

TEST(RandomGenerator, UniformRangeStaysWithinItsBounds) {
    RandomGenerator a = seeded(13), b = seeded(13), c = seeded(13);
    for (int i = 0; i < 5000; ++i) {
        const double v = a.uniformRange(0.3, 0.5);
        ASSERT_GE(v, 0.3);
        ASSERT_LE(v, 0.5);
        ASSERT_EQ(b.uniformRange(0.5, 0.3), v);  // bounds ordered before the draw
        ASSERT_EQ(v, (0.5 - 0.3) * c.uniform() + 0.3);
    }
}

TEST(RandomGenerator, UniformRangeWithoutARangeDrawsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RandomGenerator a = seeded(17), b = seeded(17);
    EXPECT_EQ(a.uniformRange(2.5, 2.5), 2.5);
    EXPECT_TRUE(std::isnan(a.uniformRange(nan, 1.0)));  // lo is returned as it is
    EXPECT_EQ(a.uniformRange(1.0, nan), 1.0);
    EXPECT_EQ(words(a, 5), words(b, 5));
}

TEST(RandomGenerator, UnseededStateSeedsWith4357OnFirstDraw) {
    // A state that was never filled must not be twisted as it stands (all zeros would give a
    // stream of zeros): the first draw seeds it with 4357.
    RandomGenerator random{RandomGenerator::Unseeded{}};
    EXPECT_EQ(random.index(), 625);
    EXPECT_EQ(words(random, 3), (std::vector<std::uint32_t>{2867219139u, 1585203162u, 3113124129u}));
    RandomGenerator reference = seeded(4357);
    reference.nextWord(), reference.nextWord(), reference.nextWord();
    EXPECT_EQ(words(random, 1000), words(reference, 1000));
}

TEST(RandomGenerator, ConstructionSeedsWithTheClock) {
    // A generator drawn from before any seed() continues the stream of the calendar second in
    // which it was built, not the fixed 4357 stream of an unseeded state.
    const std::time_t before = std::time(nullptr);
    RandomGenerator random;
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(random.index(), 624);
    const auto drawn = words(random, 700);
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        RandomGenerator reference{RandomGenerator::Unseeded{}};
        reference.seed(static_cast<std::int32_t>(t));
        matched = words(reference, 700) == drawn;
    }
    EXPECT_TRUE(matched);
    RandomGenerator fixed{RandomGenerator::Unseeded{}};
    EXPECT_NE(words(fixed, 3), std::vector<std::uint32_t>(drawn.begin(), drawn.begin() + 3));
}


// seed() records its seed and the first draw fills the state from it. These walk the ways a
// recorded seed could be lost or applied twice (a copy before the fill, a second seed before
// a draw, a seed in the middle of a stream, an assignment over a drawn generator) and compare
// every word with the state filled at once (fillNow) and with the standard twister.
TEST(RandomGenerator, ARecordedSeedGivesTheWordsOfAnImmediateFill) {
    struct Case {
        const char* what;
        std::int32_t seed;
        std::uint32_t magnitude;  // what the fill uses
    };
    const Case cases[] = {{"default seed", 256, 256u},   {"negative", -91, 91u},
                          {"zero stands for 4357", 0, 4357u}, {"one", 1, 1u},
                          {"INT32_MIN", std::numeric_limits<std::int32_t>::min(), 2147483648u},
                          {"INT32_MAX", std::numeric_limits<std::int32_t>::max(), 2147483647u}};
    constexpr int kWords = 624 * 2 + 5;  // past two regenerations
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 reference = testing::referenceTwister(c.magnitude);
        std::vector<std::uint32_t> expected;
        for (int i = 0; i < kWords; ++i) expected.push_back(reference());

        RandomGenerator eager{RandomGenerator::Unseeded{}};
        eager.seed(c.seed);
        eager.fillNow();
        EXPECT_EQ(eager.index(), 624);
        EXPECT_EQ(words(eager, kWords), expected) << "immediate fill";

        // Recorded, then copied before any draw: the copy carries the seed, not the stale
        // (never filled) words, and the original still fills from it.
        RandomGenerator lazy{RandomGenerator::Unseeded{}};
        lazy.seed(c.seed);
        EXPECT_EQ(lazy.index(), 624);
        RandomGenerator copied = lazy;
        EXPECT_EQ(words(copied, kWords), expected) << "copy made before the fill";
        EXPECT_EQ(words(lazy, kWords), expected) << "original after its copy drew";

        // The clock seed of construction, then the real one: only the last seed counts.
        RandomGenerator reseeded;
        reseeded.seed(12345);
        reseeded.seed(c.seed);
        EXPECT_EQ(words(reseeded, kWords), expected) << "second seed before a draw";

        // A seed in the middle of a stream (index 300 of a filled state) starts over.
        RandomGenerator midStream = seeded(777);
        words(midStream, 300);
        midStream.seed(c.seed);
        EXPECT_EQ(midStream.index(), 624);
        EXPECT_EQ(words(midStream, kWords), expected) << "seed after 300 draws";

        // Assigned over a generator that has drawn: the recorded seed replaces its words.
        RandomGenerator target = seeded(4242);
        words(target, 10);
        RandomGenerator source{RandomGenerator::Unseeded{}};
        source.seed(c.seed);
        target = source;
        EXPECT_EQ(words(target, kWords), expected) << "assigned over a drawn generator";

        // A filled generator copied in the middle of its stream: both continue alike.
        RandomGenerator half{RandomGenerator::Unseeded{}};
        half.seed(c.seed);
        words(half, 700);
        RandomGenerator halfCopy = half;
        EXPECT_EQ(halfCopy.index(), half.index());
        EXPECT_EQ(words(halfCopy, 600), words(half, 600));
    }
}

// An unseeded state given a seed before its first draw follows that seed, not 4357.
TEST(RandomGenerator, AnUnseededStateSeededBeforeItsFirstDrawFollowsTheSeed) {
    RandomGenerator random{RandomGenerator::Unseeded{}};
    random.seed(5);
    std::mt19937 reference = testing::referenceTwister(5u);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(random.nextWord(), reference()) << "word " << i;
}

// The bounded draws take their words through the same fill.
TEST(RandomGenerator, BoundedDrawsOfARecordedSeedMatchAnImmediateFill) {
    RandomGenerator lazy{RandomGenerator::Unseeded{}}, eager{RandomGenerator::Unseeded{}};
    lazy.seed(256);
    eager.seed(256);
    eager.fillNow();
    EXPECT_EQ(lazy.uniformInt(3, 3), eager.uniformInt(3, 3));  // draws nothing, fills nothing
    EXPECT_EQ(lazy.index(), 624);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(lazy.uniformInt(-10, 1000), eager.uniformInt(-10, 1000)) << i;
        ASSERT_EQ(lazy.uniformRange(0.25, -4.0), eager.uniformRange(0.25, -4.0)) << i;
        ASSERT_EQ(lazy.uniform(), eager.uniform()) << i;
    }
}

}  // namespace
}  // namespace veltra
