#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

// Collision objects of the real veltra.p: an emitter blown down onto a ground that carries
// VeltraCollision, driven frame by frame as the host does.
namespace veltra::host {
namespace {

using testing::DrivenScene;

// An emitter one unit above a 6 x 6 ground facing up; its particles are pushed down by the
// wind (no heat, no vortices) and reach the ground's height within a few frames. The ground
// carries a collision object only when a test attaches one.
struct GroundScene : DrivenScene {
    Item* emitter = nullptr;
    Item* ground = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        ground = &addMeshItem("Ground", makePlane(6, 6, 6, 6));
        emitter = &addMeshItem("Emitter", makePlane(1, 1, 1, 1), {0, 1, 0});
        ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
        Panel& p = panelOf(*emitter);
        p.set("Enable Veltra", "on");
        p.set("Heat Power", "0%");
        p.set("Vortexes probability", "0%");
        p.set("Wind", "0 -10 0");
        p.set("Show Wind Vectors", "off");
        showFrame(0);  // the emitter's first new time, ignored
    }
    std::size_t addCollision(Item& item) {
        const std::size_t index = attach(item, "VeltraCollision");
        return index;
    }
    // Goes through the frames one by one (as playing does) and answers the lowest height drawn
    // at any of them.
    double lowestUpTo(int last, const Item& of) {
        double lowest = 1e30;
        for (int f = 1; f <= last; ++f) {
            showFrame(f);
            for (const Vec3& p : particlePoints(of)) lowest = std::min(lowest, p.y);
        }
        return lowest;
    }
};

TEST_F(GroundScene, WithoutACollisionObjectTheParticlesFallThroughTheGround) {
    EXPECT_LT(lowestUpTo(40, *emitter), -0.5);
}

TEST_F(GroundScene, ParticlesBounceOnAGroundCarryingTheCollisionObject) {
    addCollision(*ground);
    // Not one particle below the ground at any frame (the ground is at height 0, facing up).
    EXPECT_GE(lowestUpTo(40, *emitter), 0.0);
    // They are still alive, gathered just above it.
    const std::vector<Vec3> at40 = particlePoints(*emitter);
    ASSERT_FALSE(at40.empty());
    const auto nearGround = std::count_if(at40.begin(), at40.end(), [](const Vec3& p) { return p.y < 0.3; });
    EXPECT_GT(nearGround, 0);
}

TEST_F(GroundScene, KillParticlesRemovesThoseThatReachTheGround) {
    lowestUpTo(40, *emitter);
    const std::size_t free = particlePoints(*emitter).size();
    ASSERT_GT(free, 0u);
    // A fresh simulation: the frames computed so far stay cached until the last emitter goes.
    ASSERT_TRUE(driver->remove(*emitter, 0).ok);
    ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
    Panel& p = panelOf(*emitter);
    p.set("Heat Power", "0%");
    p.set("Vortexes probability", "0%");
    p.set("Wind", "0 -10 0");
    showFrame(0);

    const std::size_t index = addCollision(*ground);
    panelOf(*ground, index).set("Kill Particles", "on");
    EXPECT_GE(lowestUpTo(40, *emitter), 0.0);
    const std::size_t killed = particlePoints(*emitter).size();
    EXPECT_LT(killed, free / 2) << "most particles reach the ground within 40 frames and die there";
}

// A collider that rises through the particles: "Static Object" off, so the ground is taken
// where it stands at each frame. Every particle stays above the ground's height of its frame.
TEST_F(GroundScene, AMovingColliderPushesTheParticlesAlong) {
    ground->motion.position.setKey(0.0, {0, -1.0, 0});
    ground->motion.position.setKey(scene.timeOfFrame(40), {0, 0.5, 0});
    const std::size_t index = addCollision(*ground);
    panelOf(*ground, index).set("Static Object", "off");
    double lowestAboveGround = 1e30;
    for (int f = 1; f <= 40; ++f) {
        showFrame(f);
        const double groundY = ground->worldPosition(scene.time()).y;
        for (const Vec3& p : particlePoints(*emitter)) lowestAboveGround = std::min(lowestAboveGround, p.y - groundY);
    }
    EXPECT_GE(lowestAboveGround, -1e-6);
    // And at frame 40 they ride on the risen ground, above where a still one was.
    const std::vector<Vec3> at40 = particlePoints(*emitter);
    ASSERT_FALSE(at40.empty());
    for (const Vec3& p : at40) EXPECT_GE(p.y, 0.5 - 1e-6);
}

TEST_F(GroundScene, CollisionBlocksCarryTheSettingsAndOlderOnesOnlyTheSwitches) {
    const std::size_t index = addCollision(*ground);
    Panel& p = panelOf(*ground, index);
    p.set("Kill Particles", "on");
    p.set("Static Object", "off");
    p.set("Collision bounce", "0.25");
    p.set("Collision slide", "0.5");
    std::string block, error;
    ASSERT_TRUE(driver->saveBlock(ground->servers[index], block, &error)) << error;

    Item& wall = addMeshItem("Wall", makeBox({1, 2, 1}, 1, 1, 1), {2, 0, 0});
    const std::size_t w = addCollision(wall);
    ASSERT_TRUE(driver->loadBlock(wall.servers[w], block, &error)) << error;
    Panel& q = panelOf(wall, w);
    q.open();
    for (const char* label : {"Enable Collisions", "Simple Collisions", "Collision bounce", "Collision slide", "Static Object",
                              "Kill Particles"})
        EXPECT_EQ(q.valueText(q.find(label)), p.valueText(p.find(label))) << label;
    EXPECT_EQ(q.valueText(q.find("Collision bounce")), "0.25");

    // A block of version 19 holds only the four switches: bounce and slide stay as they were.
    Item& rock = addMeshItem("Rock", makeBox({1, 1, 1}, 1, 1, 1), {-2, 0, 0});
    const std::size_t r = addCollision(rock);
    Panel& rp = panelOf(rock, r);
    rp.set("Collision slide", "0.75");
    ASSERT_TRUE(driver->loadBlock(rock.servers[r], "\"1, 1, 19, 1469\"\n1\n0\n1\n1\n", &error)) << error;
    rp.open();
    EXPECT_EQ(rp.valueText(rp.find("Kill Particles")), "on");
    EXPECT_EQ(rp.valueText(rp.find("Static Object")), "off");
    EXPECT_EQ(rp.valueText(rp.find("Collision bounce")), "1");
    EXPECT_EQ(rp.valueText(rp.find("Collision slide")), "0.75");
}

}  // namespace
}  // namespace veltra::host
