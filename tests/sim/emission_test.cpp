#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/random_generator.h"
#include "records/color_gradient.h"
#include "sim/emission.h"
#include "sim/particle_store.h"
#include "sim_scene.h"

namespace veltra {
namespace {

using testing::TestFace;
using testing::meshOf;
using testing::squareAt;

class Emission : public testing::SimScene {
protected:
    // A node with one block of `count` default particles for the emitter, as the frame step
    // prepares it before emission.
    ParticleBlock& blockFor(FrameNode& node, const ObjectInstance& e, std::int32_t count) {
        return *node.appendBlock(e.itemId, count);
    }

    // Index (in host order) of the polygon a copy came from; ids are index + 1 on this host.
    static long polygonIndex(const MeshPolygon& p) { return reinterpret_cast<long>(p.polygonId) - 1; }
};

// A face collapsed onto one point: every random point of it is that point, without draws, so
// where a birth lands shows exactly how far its polygon was shifted.
TestFace pointFace() { return testing::faceOf({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}); }

TEST_F(Emission, BirthsAreSpreadBackAlongTheEmittersLastFrameOfMotion) {
    host::Item& item = addObject("emitter", meshOf({pointFace()}));
    item.motion.position.setKey(0.0, {0, 0, 0});
    item.motion.position.setKey(1.0 / 30.0, {1, 0, 0});
    goToFrame(1);  // moved by (+1, 0, 0) over the last frame
    ObjectInstance& e = emitterOn(item);
    e.birthRate = 4;
    e.lifeSpanVariation = 0.0;

    FrameNode node(1);
    ParticleBlock& block = blockFor(node, e, 4);
    emit(node, 0, e);

    // The frozen polygon is at x = 1; births i = 0..3 shift it by −1 × (4 − i − 1) / 4.
    const double expected[] = {0.25, 0.5, 0.75, 1.0};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(block.particles[i].position, (Vector3{expected[i], 0, 0}));
        // The emitter's displacement (1, 0, 0) × "Get Velocity from Emitter" 0.15.
        EXPECT_EQ(block.particles[i].velocity, (Vector3{0.15, 0, 0}));
        EXPECT_EQ(block.particles[i].inheritedVelocity, (Vector3{0.15, 0, 0}));
        EXPECT_EQ(block.particles[i].normal, Vector3{});  // degenerate polygon: zero normal
        EXPECT_EQ(block.particles[i].age, 0);
    }
}

TEST_F(Emission, AStillEmitterInheritsNoVelocityAndWithoutFrameRateNoneIsMeasured) {
    host::Item& item = addObject("emitter", meshOf({pointFace()}));
    item.motion.position.setKey(0.0, {0, 0, 0});
    item.motion.position.setKey(1.0 / 30.0, {1, 0, 0});
    goToFrame(1);
    ObjectInstance& e = emitterOn(item);
    e.birthRate = 2;
    moduleSettings.sceneFps = 0.0;  // no new time has told the frame rate yet

    FrameNode node(1);
    ParticleBlock& block = blockFor(node, e, 2);
    emit(node, 0, e);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(block.particles[i].position, (Vector3{1, 0, 0}));
        EXPECT_EQ(block.particles[i].velocity, Vector3{});
    }
}

// The draws of one birth, replayed from a copy of the generator: polygon index, x, z, life
// span. Two unit squares far apart show which one the index chose.
TEST_F(Emission, EachBirthDrawsIndexThenPointThenLifeSpan) {
    host::Item& item = addObject("emitter", meshOf({squareAt(0), squareAt(10)}));
    ObjectInstance& e = emitterOn(item, 77);
    e.birthRate = 20;  // lifeSpan 70, variation 0.2: 70 ± 14
    RandomGenerator replay = *e.particleRandom;

    FrameNode node(0);
    ParticleBlock& block = blockFor(node, e, e.birthRate);
    emit(node, 0, e);

    std::set<double> squaresSeen;
    for (int i = 0; i < e.birthRate; ++i) {
        SCOPED_TRACE(i);
        const Particle& p = block.particles[i];
        const std::int32_t k = replay.uniformInt(0, 2);
        const double ux = replay.uniform();  // along the first edge A → B, which runs along +z
        const double uz = replay.uniform();
        const std::int32_t life = replay.uniformInt(56, 84);
        const double x0 = k == 0 ? 0.0 : 10.0;
        squaresSeen.insert(x0);
        EXPECT_GE(p.position.x, x0 - 1e-12);
        EXPECT_LE(p.position.x, x0 + 1 + 1e-12);
        EXPECT_NEAR(p.position.z, ux, 1e-12);
        // Across the square (local z) the point runs from one side to the other with uz.
        EXPECT_NEAR(std::fabs(p.position.x - x0 - 0.5), std::fabs(uz - 0.5), 1e-12);
        EXPECT_NEAR(p.position.y, 0.0, 1e-12);
        EXPECT_EQ(p.lifeSpan, life);
        EXPECT_NEAR(p.normal.y, 1.0, 1e-12);  // unit normal of the square, up
    }
    EXPECT_EQ(squaresSeen.size(), 2u);
    EXPECT_EQ(e.particleRandom->nextWord(), replay.nextWord());  // nothing else was drawn
}

TEST_F(Emission, LifeSpansSpreadOverTheVariationAndAFixedOneDrawsNothing) {
    host::Item& item = addObject("emitter", meshOf({squareAt(0)}));
    ObjectInstance& e = emitterOn(item);
    e.birthRate = 400;

    FrameNode node(0);
    ParticleBlock& spread = blockFor(node, e, e.birthRate);
    emit(node, 0, e);
    std::int32_t lowest = 1000, highest = 0;
    for (int i = 0; i < e.birthRate; ++i) {
        lowest = std::min(lowest, spread.particles[i].lifeSpan);
        highest = std::max(highest, spread.particles[i].lifeSpan);
    }
    // 70 × 0.2 = 14: 56 .. 84, where 84 needs a draw of exactly 1.0. 400 draws cover the range.
    EXPECT_EQ(lowest, 56);
    EXPECT_GE(highest, 82);
    EXPECT_LE(highest, 84);

    // Without variation: exactly 70, and per birth only the index (one face: uniformInt(0, 1)
    // still draws) and the point's x and z are drawn.
    e.lifeSpanVariation = 0.0;
    e.birthRate = 5;
    RandomGenerator replay = *e.particleRandom;
    FrameNode fixedNode(1);
    ParticleBlock& fixed = blockFor(fixedNode, e, e.birthRate);
    emit(fixedNode, 0, e);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fixed.particles[i].lifeSpan, 70);
    for (int i = 0; i < 5 * 3; ++i) replay.nextWord();
    EXPECT_EQ(e.particleRandom->nextWord(), replay.nextWord());
}

TEST_F(Emission, IdsRiseByOnePerBirthAcrossEmitters) {
    host::Item& a = addObject("a", meshOf({squareAt(0)}));
    host::Item& b = addObject("b", meshOf({squareAt(5)}));
    ObjectInstance& ea = emitterOn(a);
    ObjectInstance& eb = emitterOn(b);
    ea.birthRate = 3;
    eb.birthRate = 2;
    simulationStore.nextParticleId = 40;

    FrameNode node(0);
    ParticleBlock& blockA = blockFor(node, ea, 3);
    ParticleBlock& blockB = blockFor(node, eb, 2);
    emit(node, 0, ea);
    emit(node, 0, eb);
    emit(node, 1, eb);  // into the second slot: only one slot left, one birth

    EXPECT_EQ(blockA.particles[0].id, 40);
    EXPECT_EQ(blockA.particles[2].id, 42);
    EXPECT_EQ(blockB.particles[0].id, 43);
    EXPECT_EQ(blockB.particles[1].id, 45);  // the later call overwrote slot 1 with id 45
    EXPECT_EQ(simulationStore.nextParticleId, 46);
}

TEST_F(Emission, BirthsWithoutAnyPolygonBearNoParticleAndSpendNoId) {
    host::Item& empty = addObject("empty", host::Mesh{});
    host::Item& null = scene.addItem("null");  // no geometry at all: no mesh
    ObjectInstance& ee = emitterOn(empty);
    ObjectInstance& en = emitterOn(null);
    ASSERT_EQ(en.meshInfo, nullptr);
    ee.birthRate = en.birthRate = 3;
    simulationStore.nextParticleId = 7;

    FrameNode node(0);
    node.reset(0);
    RandomGenerator untouched = *en.particleRandom;
    blockFor(node, ee, 3);
    blockFor(node, en, 3);
    emit(node, 0, ee);
    emit(node, 0, en);
    EXPECT_EQ(simulationStore.nextParticleId, 7);
    EXPECT_EQ(en.particleRandom->nextWord(), untouched.nextWord());  // no mesh: nothing drawn

    // The slots are dead to compaction; the live count of both emitters falls to 0.
    node.compact(ee.itemId);
    node.compact(en.itemId);
    EXPECT_EQ(countOf(node.blocks.get(), ee.itemId), 0);
    EXPECT_EQ(countOf(node.blocks.get(), en.itemId), 0);
}

TEST_F(Emission, GradientInUseColoursNewbornsAtAgeZeroWithAlphaZero) {
    host::Item& item = addObject("emitter", meshOf({squareAt(0)}));
    ObjectInstance& e = emitterOn(item);
    e.birthRate = 2;
    e.gradient->red = 1.0;  // the starting key: pure red at age 0
    e.gradient->green = 0.5;

    FrameNode node(0);
    ParticleBlock& plain = blockFor(node, e, 2);
    emit(node, 0, e);
    EXPECT_EQ(plain.particles[0].color[3], 1.0f);
    EXPECT_EQ(plain.particles[0].colorBytes[3], 255);
    EXPECT_EQ(plain.particles[0].colorBytes[0], 0);  // no gradient: colour untouched

    e.useColorGradient = 1;
    FrameNode next(1);
    ParticleBlock& coloured = blockFor(next, e, 2);
    emit(next, 0, e);
    for (int i = 0; i < 2; ++i) {
        const Particle& p = coloured.particles[i];
        EXPECT_EQ(p.color[3], 0.0f);
        EXPECT_EQ(p.colorBytes[3], 0);
        EXPECT_EQ(p.colorBytes[0], 254);  // 1.0 × 254
        EXPECT_EQ(p.colorBytes[1], 127);  // 0.5 × 254
        EXPECT_EQ(p.color[0], 1.0f);
    }
}

// Picks from a mesh of three faces and a curve, replayed one by one: threshold, then index.
class PolygonChoice : public Emission {
protected:
    void SetUp() override {
        Emission::SetUp();
        // Weights 0.3, 0.6, 1.0 on the faces; the curve in front of them all in host order.
        TestFace curve = testing::faceOf({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, host::PolygonType::Curve, 1.0f);
        TestFace low = squareAt(0);
        low.weight = 0.3f;
        TestFace middle = squareAt(2);
        middle.weight = 0.6f;
        TestFace high = squareAt(4);
        high.weight = 1.0f;
        high.type = host::PolygonType::Patch;
        item = &addObject("emitter", meshOf({curve, low, middle, high}, true));
        e = &emitterOn(*item, 1234);
    }

    // Host order index of the k-th polygon whose weight is above `threshold` (k = count: the
    // last one; none: the first polygon, the curve).
    static long expectedPick(double threshold, RandomGenerator& replay) {
        const double weights[] = {0.3f, 0.6f, 1.0f};
        std::vector<long> eligible;
        for (int i = 0; i < 3; ++i)
            if (weights[i] > threshold) eligible.push_back(i + 1);
        const std::int32_t count = static_cast<std::int32_t>(eligible.size());
        const std::int32_t k = replay.uniformInt(0, count);
        if (count == 0) return 0;
        return eligible[static_cast<std::size_t>(std::min(k, count - 1))];
    }

    host::Item* item = nullptr;
    ObjectInstance* e = nullptr;
};

TEST_F(PolygonChoice, WithoutAWeightMapEveryFaceAndPatchMayEmitButNeverTheCurve) {
    std::map<long, int> picks;
    RandomGenerator& g = *e->particleRandom;
    for (int i = 0; i < 300; ++i) picks[polygonIndex(*pickPolygon(e->meshInfo, g, nullptr, 0, 0.0f))]++;
    EXPECT_EQ(picks.count(0), 0u);  // the curve
    EXPECT_EQ(picks.size(), 3u);
    for (const auto& [index, n] : picks) EXPECT_GT(n, 60) << index;  // about 100 each
}

TEST_F(PolygonChoice, WithoutCutOffAFaceIsEligibleWhenItsWeightExceedsAUniformDraw) {
    RandomGenerator replay = *e->particleRandom;
    std::map<long, int> picks;
    for (int i = 0; i < 300; ++i) {
        const double threshold = replay.uniform();
        const long want = expectedPick(threshold, replay);
        const auto got = pickPolygon(e->meshInfo, *e->particleRandom, "heat", 0, 0.0f);
        ASSERT_EQ(polygonIndex(*got), want) << "call " << i;
        picks[want]++;
    }
    // Below a threshold of 0.3 all three faces compete; above 0.6 only the patch of weight
    // 1.0 is left, and a draw of 1.0 itself (never met here) would leave none.
    EXPECT_GT(picks[3], picks[2]);
    EXPECT_GT(picks[2], picks[1]);
    EXPECT_GT(picks[1], 0);
}

TEST_F(PolygonChoice, WithCutOffAFaceOfWeightPointThreeNeverEmitsUntilPropagationLowersIt) {
    RandomGenerator replay = *e->particleRandom;
    std::set<long> seen;
    for (int i = 0; i < 200; ++i) {
        const double threshold = replay.uniformRange(0.3, 0.5);
        const long want = expectedPick(threshold, replay);
        const auto got = pickPolygon(e->meshInfo, *e->particleRandom, "heat", 1, 0.0f);
        ASSERT_EQ(polygonIndex(*got), want);
        seen.insert(want);
    }
    EXPECT_EQ(seen, (std::set<long>{2, 3}));  // 0.3 is not above 0.3..0.5; 0.6 always is

    // Propagation 10 at frame 5 of a start at 0: phase 0.5 lowers every threshold by 0.5, to
    // −0.2..0, and the light face emits too.
    goToFrame(5);
    e->propagation = 10;
    e->setWeightMapName("heat");
    e->birthRate = 300;
    e->lifeSpanVariation = 0.0;
    replay = *e->particleRandom;
    FrameNode node(5);
    ParticleBlock& block = *node.appendBlock(e->itemId, e->birthRate);
    emit(node, 0, *e);
    std::map<long, int> squares;
    for (int i = 0; i < e->birthRate; ++i) {
        const double threshold = replay.uniformRange(0.3, 0.5) - 0.5f;
        const long want = expectedPick(threshold, replay);
        replay.uniform();  // x
        replay.uniform();  // z
        const double x0 = 2.0 * static_cast<double>(want - 1);
        ASSERT_GE(block.particles[i].position.x, x0 - 1e-9) << i;
        ASSERT_LE(block.particles[i].position.x, x0 + 1 + 1e-9) << i;
        squares[want]++;
    }
    EXPECT_GT(squares[1], 60);  // about a third of 300
}

TEST_F(PolygonChoice, AMissingWeightMapWeighsOneButStillDrawsItsThreshold) {
    RandomGenerator replay = *e->particleRandom;
    for (int i = 0; i < 50; ++i) {
        replay.uniform();                               // the threshold, drawn anyway
        const long want = 1 + replay.uniformInt(0, 3);  // all three faces eligible
        const auto got = pickPolygon(e->meshInfo, *e->particleRandom, "no such map", 0, 0.0f);
        ASSERT_EQ(polygonIndex(*got), std::min(want, 3L));
    }
}

TEST_F(PolygonChoice, WhenNothingIsEligibleTheFirstPolygonIsCopiedEvenACurve) {
    // Phase −2 lifts every threshold above any weight.
    RandomGenerator& g = *e->particleRandom;
    const auto got = pickPolygon(e->meshInfo, g, "heat", 1, -2.0f);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(polygonIndex(*got), 0);
    EXPECT_EQ(got->vertexCount, 3);
}

TEST_F(Emission, BuildPolygonCopiesWorldPositionsAndTheUnnormalisedNormal) {
    host::Item& item = addObject("emitter", meshOf({testing::faceOf({{0, 0, 0}, {0, 0, 2}, {2, 0, 2}})}));
    item.motion.position.setKey(0.0, {1, 2, 3});  // frozen positions include the motion
    ObjectInstance& e = emitterOn(item);
    RandomGenerator& g = *e.particleRandom;
    const auto copy = pickPolygon(e.meshInfo, g, nullptr, 0, 0.0f);
    ASSERT_EQ(copy->vertexCount, 3);
    EXPECT_EQ(copy->vertices[0], (Vector3{1, 2, 3}));
    EXPECT_EQ(copy->vertices[2], (Vector3{3, 2, 5}));
    // (C − B) × (A − B) = (2, 0, 0) × (0, 0, −2) = (0, 4, 0): up, length 4 (not normalised).
    EXPECT_EQ(copy->normal, (Vector3{0, 4, 0}));
}

TEST(RandomPoint, PointsFallInsideAConvexPolygonAndDegenerateOnesDrawNothing) {
    RandomGenerator g;
    g.seed(99);
    // A tilted triangle: every point lies in its plane and inside it.
    MeshPolygon tri;
    tri.allocateVertices(3);
    tri.vertices[0] = {0, 0, 0};
    tri.vertices[1] = {2, 1, 0};
    tri.vertices[2] = {0, 1, 3};
    tri.computeNormal();
    const Vector3 a = tri.vertices[0], b = tri.vertices[1], c = tri.vertices[2];
    const Vector3 n = tri.normal.normalized();
    for (int i = 0; i < 500; ++i) {
        const Vector3 p = randomPoint(g, tri);
        EXPECT_NEAR(dot(p - a, n), 0.0, 1e-12);
        // Inside: the same side of every edge as the normal.
        EXPECT_GE(dot(cross(b - a, p - a), n), -1e-12);
        EXPECT_GE(dot(cross(c - b, p - b), n), -1e-12);
        EXPECT_GE(dot(cross(a - c, p - c), n), -1e-12);
    }

    MeshPolygon edge;
    edge.allocateVertices(2);
    edge.vertices[1] = {1, 1, 1};
    RandomGenerator before = g;
    EXPECT_EQ(randomPoint(g, edge), Vector3{});
    EXPECT_EQ(g.nextWord(), before.nextWord());
}

}  // namespace
}  // namespace veltra
