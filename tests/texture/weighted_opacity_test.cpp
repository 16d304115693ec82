#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim/particle_store.h"
#include "tests/support/test_helpers.h"
#include "texture/opacity_texture.h"
#include "texture_host.h"

namespace veltra {
namespace {

using testing::particleAt;

// What a particle shows the texture: its opacity and its colour.
testing::ParticleSpec tint(float alpha, float r = 0.0f, float g = 0.0f, float b = 0.0f) {
    return {.color = {r, g, b, alpha}};
}

// An access at `point` with a marker colour the texture must not touch unless it works in
// colour mode.
LWTextureAccess accessAt(Vector3 point, bool colour = false) { return testing::markedAccessAt(point, colour); }

double valueOf(const std::vector<Particle>& particles, Vector3 point, double range,
               LWTextureAccess* out = nullptr) {
    LWTextureAccess access = accessAt(point);
    const double v = weightedOpacity(point, particles.data(), static_cast<std::int32_t>(particles.size()),
                                     range, access);
    if (out) *out = access;
    return v;
}

struct SingleParticleCase {
    const char* name;
    Vector3 offset;  // particle position relative to the point at the origin
    float alpha;
    double range;
    double expected;
};
void PrintTo(const SingleParticleCase& c, std::ostream* os) { *os << c.name; }

class SingleParticle : public ::testing::TestWithParam<SingleParticleCase> {};

// One particle against the point at the origin. The weight falls linearly from 1 at the particle
// to 0 at the range; every limit is strict, so a particle exactly at the range, or exactly at
// the range along one axis, adds nothing. Its weight there would be 0 anyway, so colour mode
// tells whether it was counted: a counted particle sets the colour's alpha to 1.
TEST_P(SingleParticle, ContributesItsWeightTimesAlpha) {
    const SingleParticleCase& c = GetParam();
    const std::vector<Particle> particles{particleAt(c.offset, tint(c.alpha, 1.0f, 1.0f, 1.0f))};
    LWTextureAccess after{};
    EXPECT_DOUBLE_EQ(valueOf(particles, Vector3(), c.range, &after), c.expected);
    // Value mode leaves the host's colour alone.
    EXPECT_EQ(after.txColor[0], 0.1);
    EXPECT_EQ(after.txColor[3], 0.4);

    LWTextureAccess colour = accessAt(Vector3(), true);
    EXPECT_EQ(weightedOpacity(Vector3(), particles.data(), 1, c.range, colour), 0.0);
    EXPECT_EQ(colour.txColor[3], c.expected > 0.0 ? 1.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Weights, SingleParticle,
    ::testing::Values(
        // Half the range: weight 0.5.
        SingleParticleCase{"HalfRange", {0.05, 0, 0}, 1.0f, 0.1, 0.5},
        // At the particle itself: weight 1, times alpha 0.25.
        SingleParticleCase{"AtPointQuarterAlpha", {0, 0, 0}, 0.25f, 0.1, 0.25},
        // Distance 0.03 along a diagonal (0.01, 0.02, 0.02) of range 0.1: weight 0.7.
        SingleParticleCase{"Diagonal", {0.01, -0.02, 0.02}, 1.0f, 0.1, 1.0 - 0.03 / 0.1},
        // Distance 1.5 of range 2 along y, alpha 0.5: 0.25 × 0.5.
        SingleParticleCase{"AlongY", {0, 1.5, 0}, 0.5f, 2.0, 0.125},
        // Exactly at the range along each axis: nothing.
        SingleParticleCase{"AtRangeX", {0.5, 0, 0}, 1.0f, 0.5, 0.0},
        SingleParticleCase{"AtRangeY", {0, -0.5, 0}, 1.0f, 0.5, 0.0},
        SingleParticleCase{"AtRangeZ", {0, 0, 0.5}, 1.0f, 0.5, 0.0},
        // Inside the cube of the range on every axis, but outside its sphere (d ≈ 0.141).
        SingleParticleCase{"InCubeOutsideSphere", {0.1, 0.1, 0}, 1.0f, 0.125, 0.0},
        // One axis beyond the range, the others at the point.
        SingleParticleCase{"BeyondOnOneAxis", {0, 0, -0.2}, 1.0f, 0.1, 0.0},
        // A range of 0 or below admits nothing (and divides by nothing).
        SingleParticleCase{"ZeroRange", {0, 0, 0}, 1.0f, 0.0, 0.0},
        SingleParticleCase{"NegativeRange", {0, 0, 0}, 1.0f, -1.0, 0.0}),
    [](const ::testing::TestParamInfo<SingleParticleCase>& info) { return std::string(info.param.name); });

// Three particles of alpha 0.5 at the point: after two the sum reaches 1 and the answer is 1.
// The third is never read: given a NaN opacity, a scan that went on (and capped at the end)
// would answer NaN.
TEST(WeightedOpacity, StopsAtOneAsSoonAsTheSumReachesIt) {
    std::vector<Particle> particles{particleAt({}, tint(0.5f)), particleAt({}, tint(0.5f)), particleAt({}, tint(0.5f))};
    EXPECT_EQ(valueOf(particles, Vector3(), 0.1), 1.0);

    particles[2].color[3] = std::nanf("");
    EXPECT_EQ(valueOf(particles, Vector3(), 0.1), 1.0);

    // Below the cap the sum is answered as it is: 0.5 + 0.25 (two particles, second at half).
    const std::vector<Particle> two{particleAt({}, tint(0.5f)), particleAt({0, 0.05, 0}, tint(0.5f))};
    EXPECT_DOUBLE_EQ(valueOf(two, Vector3(), 0.1), 0.75);
}

// The cap is an early exit: as soon as the running sum reaches 1 the answer is 1 and no later
// particle is read. A particle whose opacity is negative (a damaged bake can hold one) or NaN
// after that point tells the exit apart from every other way of capping: a scan that goes on
// and caps at the end, caps each partial sum, or exits only past 1, answers something else.
struct CapCase {
    const char* name;
    std::vector<float> alphas;  // particles at the point itself, weight 1 each, in array order
    double expected;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class OpacityCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(OpacityCap, TheScanStopsWhereTheSumReachesOne) {
    std::vector<Particle> particles;
    for (float a : GetParam().alphas) particles.push_back(particleAt({}, tint(a)));
    const double v = valueOf(particles, Vector3(), 0.1);
    if (std::isnan(GetParam().expected)) {
        EXPECT_TRUE(std::isnan(v)) << v;
    } else {
        EXPECT_EQ(v, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sums, OpacityCap,
    ::testing::Values(
        // Exactly 1 after two: the exit is taken at 1, not only beyond it.
        CapCase{"ReachesOneExactlyThenNegative", {0.5f, 0.5f, -1.0f}, 1.0},
        CapCase{"PassesOneThenNegative", {0.75f, 0.5f, -2.0f}, 1.0},
        CapCase{"ReachesOneThenNaN", {0.5f, 0.5f, std::nanf("")}, 1.0},
        // Before the cap a negative opacity counts like any other.
        CapCase{"NegativeBeforeTheCapCounts", {-0.5f, 0.75f, 0.5f}, 0.75},
        CapCase{"NegativeThenPastOne", {-0.5f, 1.0f, 1.0f}, 1.0},
        // Below 1 the sum is answered as it is, below 0 included.
        CapCase{"OnlyNegative", {-0.25f}, -0.25},
        CapCase{"NaNBeforeTheCapIsNeverCapped", {std::nanf(""), 1.0f}, std::nan("")}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

// Many opaque particles pile up to the cap, never past it.
TEST(WeightedOpacity, NeverAnswersMoreThanOne) {
    std::vector<Particle> particles(50, particleAt({0.01, 0, 0}, tint(1.0f)));
    EXPECT_EQ(valueOf(particles, Vector3(), 0.1), 1.0);
}

// Colour mode: pure red at weight 0.75 and pure blue at weight 0.25 average to
// (0.75, 0, 0.25) with alpha 1; the value is 0 even though the opacities would sum to 1.
TEST(WeightedOpacity, ColourModeAveragesColoursByWeight) {
    const std::vector<Particle> particles{
        particleAt({0.025, 0, 0}, tint(1.0f, 1.0f, 0.0f, 0.0f)),  // weight 1 - 0.25 = 0.75
        particleAt({0, 0, -0.075}, tint(1.0f, 0.0f, 0.0f, 1.0f)),  // weight 1 - 0.75 = 0.25
        particleAt({0, 0.3, 0}, tint(1.0f, 0.0f, 1.0f, 0.0f)),     // beyond the range: not counted
    };
    LWTextureAccess access = accessAt(Vector3(), true);
    EXPECT_EQ(weightedOpacity(Vector3(), particles.data(), 3, 0.1, access), 0.0);
    EXPECT_NEAR(access.txColor[0], 0.75, 1e-12);
    EXPECT_EQ(access.txColor[1], 0.0);
    EXPECT_NEAR(access.txColor[2], 0.25, 1e-12);
    EXPECT_EQ(access.txColor[3], 1.0);
}

// A lone contributing particle gives its own colour exactly, whatever its weight.
TEST(WeightedOpacity, ColourOfOneParticleIsItsOwn) {
    const std::vector<Particle> particles{particleAt({0.06, 0, 0}, tint(0.2f, 0.5f, 0.25f, 1.0f))};
    LWTextureAccess access = accessAt(Vector3(), true);
    EXPECT_EQ(weightedOpacity(Vector3(), particles.data(), 1, 0.1, access), 0.0);
    EXPECT_NEAR(access.txColor[0], 0.5, 1e-12);
    EXPECT_NEAR(access.txColor[1], 0.25, 1e-12);
    EXPECT_NEAR(access.txColor[2], 1.0, 1e-12);
    EXPECT_EQ(access.txColor[3], 1.0);
}

// A scanned array without a particle in range clears the colour to (0, 0, 0, 0); no array at
// all leaves the host's colour as it was.
TEST(WeightedOpacity, ColourWithoutContributionsIsClearedButNoArrayLeavesIt) {
    const Particle far = particleAt({5, 5, 5}, tint(1.0f, 1.0f, 1.0f, 1.0f));
    LWTextureAccess scanned = accessAt(Vector3(), true);
    EXPECT_EQ(weightedOpacity(Vector3(), &far, 1, 0.1, scanned), 0.0);
    for (double c : scanned.txColor) EXPECT_EQ(c, 0.0);

    // An array whose particles all died (count 0) is still scanned.
    LWTextureAccess empty = accessAt(Vector3(), true);
    EXPECT_EQ(weightedOpacity(Vector3(), &far, 0, 0.1, empty), 0.0);
    for (double c : empty.txColor) EXPECT_EQ(c, 0.0);

    LWTextureAccess none = accessAt(Vector3(), true);
    EXPECT_EQ(weightedOpacity(Vector3(), nullptr, 5, 0.1, none), 0.0);
    EXPECT_EQ(none.txColor[0], 0.1);
    EXPECT_EQ(none.txColor[1], 0.2);
    EXPECT_EQ(none.txColor[2], 0.3);
    EXPECT_EQ(none.txColor[3], 0.4);
}

// Only the first `count` particles of the array are read (the dead tail after compaction).
TEST(WeightedOpacity, ReadsOnlyTheLiveParticles) {
    const std::vector<Particle> particles{particleAt({0.05, 0, 0}, tint(1.0f)), particleAt({}, tint(1.0f))};
    LWTextureAccess access = accessAt(Vector3());
    EXPECT_DOUBLE_EQ(weightedOpacity(Vector3(), particles.data(), 1, 0.1, access), 0.5);
}

// The per-axis rejection and the early exit are shortcuts: on a random cloud around many
// points the answer equals the obvious sum over every particle, capped at 1, and the colour
// equals the plain weighted average.
TEST(WeightedOpacity, MatchesTheObviousSumOnARandomCloud) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Particle> cloud;
    for (int i = 0; i < 400; ++i) {
        cloud.push_back(particleAt({coordinate(random), coordinate(random), coordinate(random)},
                                   tint(unit(random) * 0.05f, unit(random), unit(random), unit(random))));
    }
    const double range = 0.3;
    for (int k = 0; k < 200; ++k) {
        const Vector3 point(coordinate(random), coordinate(random), coordinate(random));
        double sum = 0.0, weightSum = 0.0, rgb[3] = {0, 0, 0};
        for (const Particle& p : cloud) {
            const double d = std::sqrt((point.x - p.position.x) * (point.x - p.position.x) +
                                       (point.y - p.position.y) * (point.y - p.position.y) +
                                       (point.z - p.position.z) * (point.z - p.position.z));
            const double w = std::max(0.0, 1.0 - d / range);
            sum += w * p.color[3];
            weightSum += w;
            for (int c = 0; c < 3; ++c) rgb[c] += w * p.color[c];
        }
        LWTextureAccess value = accessAt(point);
        EXPECT_NEAR(weightedOpacity(point, cloud.data(), 400, range, value), std::min(sum, 1.0),
                    1e-12);
        LWTextureAccess colour = accessAt(point, true);
        weightedOpacity(point, cloud.data(), 400, range, colour);
        if (weightSum == 0.0) {
            EXPECT_EQ(colour.txColor[3], 0.0);
        } else {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour.txColor[c], rgb[c] / weightSum, 1e-9);
            EXPECT_EQ(colour.txColor[3], 1.0);
        }
    }
}

}  // namespace
}  // namespace veltra
