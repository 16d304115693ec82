// The particle index of the opacity texture against the plain scan it replaces: on random
// clouds and shaded points, on the range, on cell borders, far outside, on empty frames and on
// damaged data, the value and the colour must be those of the scan to the bit.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/particle_store.h"
#include "texture/opacity_texture.h"
#include "texture/particle_index.h"
#include "texture_host.h"

namespace veltra {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

using testing::markedAccessAt;

// The index and the scan at `point` in both modes: same value and colour, bit for bit.
void expectSameAsScan(const ParticleIndex& index, const Vector3& point, const std::string& where) {
    for (bool colour : {false, true}) {
        LWTextureAccess scanned = markedAccessAt(point, colour);
        LWTextureAccess indexed = markedAccessAt(point, colour);
        const double expected = scanOpacity(point, index.source(), scanned);
        const double got = index.weightedOpacity(point, indexed);
        ASSERT_EQ(bitsOf(got), bitsOf(expected)) << where << (colour ? " colour" : " value") << ": " << got
                                                 << " instead of " << expected;
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(bitsOf(indexed.txColor[c]), bitsOf(scanned.txColor[c])) << where << " colour channel " << c;
        }
    }
}

// A cloud of `count` particles uniform in the cube −1..1 with random colours; opacities in
// `alphaLow` .. 1 (a damaged bake may hold negative ones).
std::vector<Particle> cloudOf(std::mt19937& random, int count, float alphaLow = 0.0f) {
    std::uniform_real_distribution<double> inside(-1.0, 1.0);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> alpha(alphaLow, 1.0f);
    std::vector<Particle> cloud(static_cast<std::size_t>(count));
    for (Particle& p : cloud) {
        p.position = {inside(random), inside(random), inside(random)};
        p.color = {unit(random), unit(random), unit(random), alpha(random)};
    }
    return cloud;
}

ParticleSource sourceOf(const std::vector<Particle>& particles, double range, ParticlePlacement placement = {}) {
    return ParticleSource{particles.data(), static_cast<std::int32_t>(particles.size()), range, placement};
}

struct CloudCase {
    const char* name;
    int particles;
    double range;
    float alphaLow;  // below 0: opacities of a damaged bake
    ParticlePlacement placement;
};
void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class IndexOnRandomClouds : public ::testing::TestWithParam<CloudCase> {};

// Random points inside and around the cloud, points exactly on cell borders (the cells start at
// the cloud's lowest corner and are at least the range wide), points exactly one range away
// from a particle along an axis or a diagonal, and points far outside.
TEST_P(IndexOnRandomClouds, AnswersWhatThePlainScanAnswers) {
    const CloudCase& c = GetParam();
    std::mt19937 random(2024);
    std::vector<Particle> cloud = cloudOf(random, c.particles, c.alphaLow);
    // A few particles on top of each other: equal distances, summed in array order.
    for (int i = 0; i + 1 < c.particles && i < 40; i += 4) cloud[static_cast<std::size_t>(i + 1)].position = cloud[static_cast<std::size_t>(i)].position;
    const ParticleIndex index(sourceOf(cloud, c.range, c.placement));
    EXPECT_TRUE(index.gridded());

    std::uniform_real_distribution<double> around(-1.3, 1.3);
    for (int k = 0; k < 400; ++k) {
        const Vector3 point(around(random), around(random), around(random));
        expectSameAsScan(index, c.placement.shown(point), "random point " + std::to_string(k));
    }
    Vector3 low = c.placement.shown(cloud[0].position);
    for (const Particle& p : cloud) {
        const Vector3 at = c.placement.shown(p.position);
        low = {std::min(low.x, at.x), std::min(low.y, at.y), std::min(low.z, at.z)};
    }
    for (int k = 0; k < 200; ++k) {
        // Multiples of the range from the lowest corner: the borders of range-wide cells.
        std::uniform_int_distribution<int> step(-1, 22);
        const Vector3 border(low.x + step(random) * c.range, low.y + step(random) * c.range, low.z + step(random) * c.range);
        expectSameAsScan(index, border, "cell border " + std::to_string(k));
    }
    for (int k = 0; k < 200; ++k) {
        const Vector3 at = c.placement.shown(cloud[static_cast<std::size_t>(k % c.particles)].position);
        const double r = c.range;
        const Vector3 offsets[] = {{r, 0, 0}, {0, -r, 0}, {0, 0, r}, {r / std::sqrt(3.0), r / std::sqrt(3.0), r / std::sqrt(3.0)},
                                   {std::nextafter(r, 0.0), 0, 0}};
        for (const Vector3& o : offsets) expectSameAsScan(index, at + o, "on the range of particle " + std::to_string(k));
    }
    for (const Vector3& far : {Vector3(1e6, 0, 0), Vector3(0, -50, 0), Vector3(3, 3, 3), Vector3(-1e300, 1e300, 0)}) {
        expectSameAsScan(index, far, "far outside");
    }
    for (const Vector3& odd : {Vector3(kNaN, 0, 0), Vector3(0, kInfinity, 0), Vector3(0, 0, -kInfinity)}) {
        expectSameAsScan(index, odd, "non-finite point");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, IndexOnRandomClouds,
    ::testing::Values(
        // The texture's default range on a dense cloud: many points reach opacity 1 early.
        CloudCase{"DefaultRangeDense", 5000, 0.1, 0.0f, {}},
        CloudCase{"WideRangeSparse", 300, 0.45, 0.0f, {}},
        // A range so small that the cells must be wider than it (the grid is capped).
        CloudCase{"TinyRange", 2000, 1e-4, 0.0f, {}},
        // A range wider than the cloud: one cell holds everything.
        CloudCase{"RangeBeyondTheCloud", 500, 5.0, 0.0f, {}},
        // A damaged bake: negative opacities lower the sum again, so the order of the sum
        // decides where it first reaches 1.
        CloudCase{"NegativeOpacities", 3000, 0.2, -1.0f, {}},
        // A player's particles, moved and scaled to its item; a zero scale only moves them.
        CloudCase{"MovedAndScaled", 3000, 0.15, 0.0f, {true, {5, -2, 0.5}, {2, 0.5, 1}}},
        CloudCase{"MovedWithZeroScale", 3000, 0.15, 0.0f, {true, {-1, 3, 0}, {0, 0, 0}}}),
    [](const ::testing::TestParamInfo<CloudCase>& info) { return std::string(info.param.name); });

// A flat cloud (every particle in one plane, as on a ground emitter at its first frame) and a
// line of particles: the grid has one cell across the flat axes.
TEST(ParticleIndex, FlatAndLinearCloudsAnswerWhatTheScanAnswers) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> inside(-1.0, 1.0);
    std::vector<Particle> flat = cloudOf(random, 2000);
    for (Particle& p : flat) p.position.y = 0.25;
    std::vector<Particle> line = cloudOf(random, 500);
    for (Particle& p : line) p.position.x = p.position.z = -0.5;
    for (const std::vector<Particle>* cloud : {&flat, &line}) {
        const ParticleIndex index(sourceOf(*cloud, 0.1));
        for (int k = 0; k < 300; ++k) {
            const Vector3 point(inside(random), k % 2 ? 0.25 : inside(random), inside(random));
            expectSameAsScan(index, point, "point " + std::to_string(k));
        }
    }
}

// Empty frames, a dead tail, damaged positions and ranges that admit nothing (or everything):
// the index answers what the scan answers, down to leaving the host's colour alone.
TEST(ParticleIndex, EmptyFramesDamagedDataAndOddRanges) {
    std::mt19937 random(11);
    std::vector<Particle> cloud = cloudOf(random, 200);
    cloud[3].position = {kNaN, 0, 0};
    cloud[7].position = {0, kInfinity, 0};
    cloud[9].position = {-kInfinity, kInfinity, kNaN};
    cloud[12].color[3] = std::nanf("");
    struct Case {
        const char* name;
        const Particle* particles;
        std::int32_t count;
        double range;
    };
    const Case cases[] = {
        {"no array", nullptr, 5, 0.1},
        {"all dead", cloud.data(), 0, 0.1},
        {"one", cloud.data(), 1, 0.1},
        {"damaged positions and a NaN opacity", cloud.data(), 200, 0.3},
        {"zero range", cloud.data(), 200, 0.0},
        {"negative range", cloud.data(), 200, -0.5},
        {"NaN range", cloud.data(), 200, kNaN},
        {"infinite range", cloud.data(), 200, kInfinity},
        {"largest range", cloud.data(), 200, std::numeric_limits<double>::max()},
        {"smallest range", cloud.data(), 200, std::numeric_limits<double>::denorm_min()},
    };
    std::uniform_real_distribution<double> around(-1.2, 1.2);
    for (const Case& c : cases) {
        const ParticleIndex index(ParticleSource{c.particles, c.count, c.range, {}});
        for (int k = 0; k < 100; ++k) {
            const Vector3 point = k == 0 ? cloud[0].position : Vector3(around(random), around(random), around(random));
            expectSameAsScan(index, point, std::string(c.name) + ", point " + std::to_string(k));
        }
    }
    // Positions far apart (a particle flung out by a damaged bake) with an ordinary range.
    std::vector<Particle> spread = cloudOf(random, 100);
    spread[0].position = {1e300, -1e300, 1e300};
    spread[1].position = {-1e300, 1e300, -1e300};
    spread[2].position = {1e15, 0, 0};
    const ParticleIndex index(sourceOf(spread, 0.2));
    for (int k = 0; k < 200; ++k) {
        const Vector3 point = k < 3 ? spread[static_cast<std::size_t>(k)].position : Vector3(around(random), around(random), around(random));
        expectSameAsScan(index, point, "spread, point " + std::to_string(k));
    }
}

// The texture, through its handler, on the real frame chain: evaluations through the index
// answer what the plain evaluation answers, follow a new frame, a new range and a new data
// item, and stay right when several render threads shade at once while the index is built.
class IndexedTexture : public testing::TextureHost {
protected:
    void SetUp() override {
        TextureHost::SetUp();
        startHost();
        ASSERT_EQ(activateTexture(), AFUNC_OK);
        emitter = addObject("Emitter");
        other = addObject("Other");
        simulationStore.frameChain = testing::chainOf(0, 3);
        std::mt19937 random(99);
        for (FrameNode* node = simulationStore.frameChain.get(); node; node = node->next.get()) {
            const std::vector<Particle> cloud = cloudOf(random, 4000);
            for (LWItemID item : {emitter, other}) {
                ParticleBlock* block = node->appendBlock(item, static_cast<std::int32_t>(cloud.size()));
                for (std::size_t i = 0; i < cloud.size(); ++i) block->particles[i] = cloud[(i * 7 + (item == other)) % cloud.size()];
            }
        }
    }

    void expectIndexedEqualsPlain(OpacityTexture& texture, const std::string& where) {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> around(-1.1, 1.1);
        for (int k = 0; k < 300; ++k) {
            const Vector3 point(around(random), around(random), around(random));
            for (bool colour : {false, true}) {
                LWTextureAccess plain = markedAccessAt(point, colour);
                LWTextureAccess indexed = markedAccessAt(point, colour);
                const double expected = evaluateOpacityByScan(texture, plain);
                ASSERT_EQ(bitsOf(handler.evaluate(&texture, &indexed)), bitsOf(expected)) << where << ", point " << k;
                for (int c = 0; c < 4; ++c) ASSERT_EQ(bitsOf(indexed.txColor[c]), bitsOf(plain.txColor[c])) << where;
            }
        }
    }

    LWItemID emitter = nullptr;
    LWItemID other = nullptr;
};

TEST_F(IndexedTexture, FollowsTheFrameTheRangeAndTheDataItem) {
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 1;
    newTime(texture, 1);
    expectIndexedEqualsPlain(texture, "frame 1");
    newTime(texture, 2);
    expectIndexedEqualsPlain(texture, "frame 2");
    texture.particleRange = 0.25;  // a new range counts at once, as in the plain scan
    expectIndexedEqualsPlain(texture, "range 0.25");
    texture.dataObjectIndex = 2;
    newTime(texture, 2);
    expectIndexedEqualsPlain(texture, "the other item");
    // The chain discarded and computed again between two new times: the render's new time
    // leaves no index of the old chain behind.
    simulationStore.frameChain = testing::chainOf(0, 2);
    testing::addBlock(*findFrame(simulationStore.frameChain.get(), 2), other, {{{0, 0, 0}, 0.5f}});
    newTime(texture, 2);
    LWTextureAccess atTheParticle = markedAccessAt({}, false);
    EXPECT_EQ(evaluateOpacityByScan(texture, atTheParticle), 0.5);
    expectIndexedEqualsPlain(texture, "a new chain");
}

TEST_F(IndexedTexture, ColoursChangedInPlaceAreSeen) {
    // A gradient edit and a redraw recolour the frame's particles in place, with no new time of
    // the texture in between: the index built before must shade the colours of now, as the
    // scan does, in both modes. The opacities are changed too (a player's frame reloaded in
    // place would); the positions stay.
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 1;
    newTime(texture, 1);
    expectIndexedEqualsPlain(texture, "before the new colours");
    ParticleBlock* block = findBlock(findFrame(simulationStore.frameChain.get(), 1)->blocks.get(), emitter);
    ASSERT_NE(block, nullptr);
    for (std::int32_t i = 0; i < block->count; ++i) {
        std::array<float, 4>& c = block->particles[i].color;
        c = {1.0f - c[0], c[2], 0.25f * c[1], 1.0f - c[3]};
    }
    expectIndexedEqualsPlain(texture, "after the new colours");
}

TEST_F(IndexedTexture, SeveralRenderThreadsShadeAtOnce) {
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 1;
    newTime(texture, 3);
    // Each thread shades its own points from the first evaluation on, while the index does
    // not exist yet; every answer is checked against the plain evaluation afterwards.
    constexpr int kThreads = 4;
    constexpr int kPoints = 2000;
    std::vector<std::vector<Vector3>> points(kThreads);
    std::vector<std::vector<double>> answers(kThreads, std::vector<double>(kPoints));
    std::mt19937 random(8);
    std::uniform_real_distribution<double> around(-1.1, 1.1);
    for (auto& list : points)
        for (int k = 0; k < kPoints; ++k) list.emplace_back(around(random), around(random), around(random));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kPoints; ++k) {
                LWTextureAccess access = markedAccessAt(points[t][k], k % 2 == 1);
                answers[t][k] = handler.evaluate(&texture, &access) + access.txColor[0];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kPoints; ++k) {
            LWTextureAccess access = markedAccessAt(points[t][k], k % 2 == 1);
            const double expected = evaluateOpacityByScan(texture, access) + access.txColor[0];
            ASSERT_EQ(bitsOf(answers[t][k]), bitsOf(expected)) << "thread " << t << ", point " << k;
        }
    }
}

}  // namespace
}  // namespace veltra
