// Polygons of one or two points (ordinary in mesh files: point clouds, edges drawn as
// two-point polygons) have no area to be born on. They must never take a birth: a random point
// on them would be the world origin, far from the emitter.

#include <gtest/gtest.h>

#include <cstdint>

#include "sim/emission.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "sim_scene.h"

namespace veltra {
namespace {

using testing::faceOf;
using testing::meshOf;
using testing::squareAt;

class ShortPolygons : public testing::SimScene {};

// A one-point and a two-point face in front of a unit square at x = 10 in host order.
host::Mesh squareBehindShortFaces(bool withWeightMap) {
    testing::TestFace dot = faceOf({{5, 0, 5}}, host::PolygonType::Face, 1.0f);
    testing::TestFace edge = faceOf({{5, 0, 5}, {6, 0, 5}}, host::PolygonType::Face, 1.0f);
    testing::TestFace square = squareAt(10);
    square.weight = 1.0f;
    return meshOf({dot, edge, square}, withWeightMap);
}

bool onTheSquare(const Vector3& p) { return p.x >= 10.0 && p.x <= 11.0 && p.z >= 0.0 && p.z <= 1.0 && p.y == 0.0; }

TEST_F(ShortPolygons, TakeNoParticleOrVortexBirths) {
    struct Case {
        const char* name;
        bool weighted;
        float phase;  // −2 lifts every threshold above every weight: nothing is eligible
    };
    const Case cases[] = {{"unweighted", false, 0.0f}, {"weighted", true, 0.0f}, {"nothing eligible", true, -2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Item& item = addObject(c.name, squareBehindShortFaces(c.weighted));
        ObjectInstance& e = emitterOn(item);
        const char* map = c.weighted ? "heat" : nullptr;
        for (int i = 0; i < 200; ++i) {
            const auto polygon = pickPolygon(e.meshInfo, *e.particleRandom, map, 0, c.phase);
            ASSERT_NE(polygon, nullptr);
            ASSERT_EQ(polygon->vertexCount, 4) << "birth " << i;
            ASSERT_TRUE(onTheSquare(randomPoint(*e.particleRandom, *polygon))) << "birth " << i;
        }
    }

    // A whole frame of particle births and of vortex births (vortices are born by the same
    // polygon choice): all on the square.
    host::Item& item = addObject("emitter", squareBehindShortFaces(false));
    ObjectInstance& e = emitterOn(item);
    e.birthRate = 100;
    e.vortexProbability = 30.0;
    FrameNode previous(0);
    previous.appendBlock(e.itemId, 0);
    FrameNode next(1);
    next.appendBlock(e.itemId, e.birthRate);
    emit(next, 0, e);
    const ParticleBlock* block = findBlock(next.blocks.get(), e.itemId);
    for (std::int32_t i = 0; i < block->count; ++i) EXPECT_TRUE(onTheSquare(block->particles[i].position)) << i;
    birthVortices(next, previous, e);
    int vortices = 0;
    for (const Vortex* v = next.vortices.get(); v; v = v->next.get(), ++vortices) {
        EXPECT_GE(v->position.x, 10.0);
        EXPECT_LE(v->position.x, 11.0);
    }
    EXPECT_GE(vortices, 30);
}

TEST_F(ShortPolygons, AMeshOfOnlyShortPolygonsBearsNoParticle) {
    testing::TestFace dot = faceOf({{5, 0, 5}});
    testing::TestFace edge = faceOf({{5, 0, 5}, {6, 0, 5}});
    host::Item& item = addObject("emitter", meshOf({dot, edge}));
    ObjectInstance& e = emitterOn(item);
    EXPECT_EQ(pickPolygon(e.meshInfo, *e.particleRandom, nullptr, 0, 0.0f), nullptr);

    e.birthRate = 5;
    simulationStore.nextParticleId = 7;
    FrameNode node(0);
    node.appendBlock(e.itemId, e.birthRate);
    emit(node, 0, e);
    EXPECT_EQ(simulationStore.nextParticleId, 7);  // no birth spent an id
    node.compact(e.itemId);
    EXPECT_EQ(countOf(node.blocks.get(), e.itemId), 0);
}

}  // namespace
}  // namespace veltra
