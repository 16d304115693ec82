// The emission index (the mesh read once per frame, each birth's polygon found without a scan)
// against the plain two-scan choice it replaces: on random meshes of every polygon type and
// size, with and without weight maps, cut-off and phases that make everything, nothing or
// part of the mesh eligible, and weights on the borders of the thresholds, every pick must be
// the same polygon with the same draws.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/random_generator.h"
#include "sim/emission.h"
#include "sim/emission_index.h"
#include "sim/frame_step.h"
#include "sim/vortex.h"
#include "sim_scene.h"

namespace veltra {
namespace {

// Weights that sit on or next to the thresholds' bounds (0, 0.3, 0.5, 1), beyond them, and NaN.
const float kBorderWeights[] = {0.0f,  0.3f, std::nextafter(0.3f, 1.0f), std::nextafter(0.3f, 0.0f), 0.5f,
                                std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f), 1.0f, -0.5f, 2.0f,
                                std::numeric_limits<float>::quiet_NaN()};

// A mesh of `polygons` polygons: mostly faces, some patches, curves and bones; one to six
// points each, at random places; every point with a weight in the map "heat" (random, or one
// of the border weights), or none.
host::Mesh randomMesh(std::mt19937& random, int polygons) {
    std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> size(1, 6), percent(0, 99);
    std::uniform_int_distribution<std::size_t> border(0, std::size(kBorderWeights) - 1);
    host::Mesh mesh;
    host::WeightMap map;
    map.name = "heat";
    for (int i = 0; i < polygons; ++i) {
        host::Polygon polygon;
        const int kind = percent(random);
        polygon.type = kind < 70 ? host::PolygonType::Face
                       : kind < 85 ? host::PolygonType::Patch
                       : kind < 95 ? host::PolygonType::Curve
                                   : host::PolygonType::Bone;
        const int corners = percent(random) < 90 ? size(random) % 3 + 3 : size(random);  // mostly 3 .. 5
        for (int c = 0; c < corners; ++c) {
            polygon.vertices.push_back(static_cast<int>(mesh.points.size()));
            mesh.points.push_back({coordinate(random), coordinate(random), coordinate(random)});
            const int w = percent(random);
            map.values.push_back(w < 10   ? std::nullopt
                                 : w < 25 ? std::optional<float>(kBorderWeights[border(random)])
                                          : std::optional<float>(unit(random)));
        }
        mesh.polygons.push_back(std::move(polygon));
    }
    // Whole polygons on the border weights too (every corner the same).
    for (std::size_t p = 0; p < mesh.polygons.size(); p += 7) {
        const float w = kBorderWeights[border(random)];
        for (int v : mesh.polygons[p].vertices) map.values[static_cast<std::size_t>(v)] = w;
    }
    mesh.weightMaps.push_back(std::move(map));
    return mesh;
}

class EmissionIndexTest : public testing::SimScene {
protected:
    // An emitter on a random mesh of 400 polygons, born by the map "heat" with its cut-off.
    ObjectInstance& weightedEmitter(std::uint32_t seed) {
        std::mt19937 random(seed);
        ObjectInstance& e = emitterOn(addObject("emitter", randomMesh(random, 400)));
        e.setWeightMapName("heat");
        e.weightCutOff = 1;
        return e;
    }

    // `draws` picks of the index and of pickPolygon from copies of one generator: the same
    // polygon (or none) each time, and the generators in step.
    void expectSamePicks(ObjectInstance& e, const char* map, std::int32_t cutOff, float phase, int draws,
                         const std::string& where) {
        const EmissionIndex index(e.meshInfo, map, cutOff, phase);
        RandomGenerator plain = *e.particleRandom;
        RandomGenerator fast = plain;
        for (int i = 0; i < draws; ++i) {
            const auto expected = pickPolygon(e.meshInfo, plain, map, cutOff, phase);
            const auto got = index.pick(fast);
            ASSERT_EQ(got == nullptr, expected == nullptr) << where << ", pick " << i;
            if (expected) {
                ASSERT_EQ(got->polygonId, expected->polygonId) << where << ", pick " << i;
                ASSERT_EQ(got->vertexCount, expected->vertexCount);
                for (std::int32_t v = 0; v < got->vertexCount; ++v) ASSERT_EQ(got->vertices[v], expected->vertices[v]);
                ASSERT_EQ(got->normal, expected->normal);
            }
        }
        ASSERT_EQ(fast.nextWord(), plain.nextWord()) << where << ": the draws went out of step";
    }
};

TEST_F(EmissionIndexTest, PicksWhatThePlainScansPickOnRandomMeshes) {
    std::mt19937 random(31337);
    struct Rule {
        const char* name;
        const char* map;
        std::int32_t cutOff;
    };
    const Rule rules[] = {{"no map", nullptr, 0}, {"map", "heat", 0}, {"map with cut-off", "heat", 1},
                          {"unknown map", "no such map", 0}, {"unknown map with cut-off", "no such map", 1}};
    // Phases that leave the thresholds as drawn, lower them part of the way or below every
    // weight, or (negative: an animation before the start frame) raise them above every weight.
    const float phases[] = {0.0f, 0.1f, 0.25f, 0.5f, 1.0f, 1.5f, -0.2f, -2.0f};
    for (int polygons : {1, 2, 7, 64, 65, 300, 2049}) {
        host::Item& item = addObject("mesh " + std::to_string(polygons), randomMesh(random, polygons));
        ObjectInstance& e = emitterOn(item, 1000 + polygons);
        for (const Rule& rule : rules) {
            for (float phase : phases) {
                const std::string where = std::to_string(polygons) + " polygons, " + rule.name + ", phase " + std::to_string(phase);
                expectSamePicks(e, rule.map, rule.cutOff, phase, polygons < 100 ? 200 : 60, where);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// No mesh at all, a mesh without polygons, one of only short polygons, one whose only polygons
// of three points are curves (the fallback of a choice with nothing eligible).
TEST_F(EmissionIndexTest, EmptyAndDegenerateMeshes) {
    host::Item& none = scene.addItem("no geometry");
    host::Item& empty = addObject("empty", host::Mesh{});
    host::Item& shortOnes =
        addObject("short", testing::meshOf({testing::faceOf({{1, 0, 0}}), testing::faceOf({{1, 0, 0}, {2, 0, 0}})}, true));
    host::Item& curves = addObject(
        "curves", testing::meshOf({testing::faceOf({{1, 0, 0}, {2, 0, 0}}),
                                   testing::faceOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, host::PolygonType::Curve, 0.9f)},
                                  true));
    for (host::Item* item : {&none, &empty, &shortOnes, &curves}) {
        ObjectInstance& e = emitterOn(*item);
        for (const char* map : {static_cast<const char*>(nullptr), "heat"}) {
            expectSamePicks(e, map, 0, 0.0f, 20, item->name);
            expectSamePicks(e, map, 1, -2.0f, 20, item->name + " with nothing eligible");
        }
    }
}

// A whole frame of births through emit (which reads the mesh once and picks through the
// index) lands every particle on the polygon the plain choice gives for the same draws.
TEST_F(EmissionIndexTest, AFrameOfBirthsFollowsThePlainChoice) {
    ObjectInstance& e = weightedEmitter(4);
    e.birthRate = 500;
    e.lifeSpanVariation = 0.2;
    RandomGenerator replay = *e.particleRandom;
    FrameNode node(0);
    ParticleBlock& block = *node.appendBlock(e.itemId, e.birthRate);
    emit(node, 0, e);
    for (std::int32_t i = 0; i < e.birthRate; ++i) {
        const auto polygon = pickPolygon(e.meshInfo, replay, "heat", 1, 0.0f);
        ASSERT_NE(polygon, nullptr);
        // A still emitter: the polygon is not moved back along a motion.
        ASSERT_EQ(block.particles[i].position, randomPoint(replay, *polygon)) << "birth " << i;
        ASSERT_EQ(block.particles[i].normal, polygon->normal.normalized());
        ASSERT_EQ(block.particles[i].lifeSpan, replay.uniformInt(56, 84));  // 70 ± 14
    }
    EXPECT_EQ(replay.nextWord(), e.particleRandom->nextWord());
}

// A frame step's vortex births (the mesh read once per call, each birth's polygon through the
// index) against the plain ones (pickPolygon per birth), from copies of one generator: the same
// vortices in the same order and the generators in step, with a weight map, a cut-off and
// phases from the frame number that leave more or less of the mesh eligible.
TEST_F(EmissionIndexTest, VortexBirthsFollowThePlainChoice) {
    ObjectInstance& e = weightedEmitter(11);
    e.propagation = 20;
    e.vortexProbability = 6.5;
    for (const std::int32_t frame : {0, 3, 10, 19, 20, 45, -7}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        e.frame = frame;
        const RandomGenerator start = *e.vortexRandom;
        FrameNode previous(frame), plain(frame + 1), fast(frame + 1);
        usePlainFrameStep = true;
        birthVortices(plain, previous, e);
        const RandomGenerator afterPlain = *e.vortexRandom;
        *e.vortexRandom = start;
        usePlainFrameStep = false;
        birthVortices(fast, previous, e);
        std::size_t n = 0;
        const Vortex* a = plain.vortices.get();
        const Vortex* b = fast.vortices.get();
        for (; a && b; a = a->next.get(), b = b->next.get(), ++n) {
            ASSERT_EQ(b->position, a->position) << "vortex " << n;
            ASSERT_EQ(b->axis, a->axis) << "vortex " << n;
            ASSERT_EQ(b->area, a->area) << "vortex " << n;
            ASSERT_EQ(b->spin, a->spin) << "vortex " << n;
            ASSERT_EQ(b->speed, a->speed) << "vortex " << n;
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_GE(n, 6u) << "six births every frame and a seventh half the time";
        RandomGenerator plainNext = afterPlain;
        EXPECT_EQ(e.vortexRandom->nextWord(), plainNext.nextWord()) << "the draws went out of step";
    }
}

}  // namespace
}  // namespace veltra
