#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

// Vortex controllers of the real veltra.p as the host shows them: the first emitter draws every
// controller's vortex as a ring (two core circles and a diameter in the front and side views,
// one circle of the ring's area in the top view).
namespace veltra::host {
namespace {

using testing::DrivenScene;

// An emitter that spawns no vortices of its own, so that every ring drawn is a controller's.
struct VortexScene : DrivenScene {
    Item* emitter = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        emitter = &addMeshItem("Emitter", makePlane(1, 1, 1, 1));
        ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
        Panel& p = panelOf(*emitter);
        p.set("Enable Veltra", "on");
        p.set("Vortexes probability", "0%");
        showFrame(0);
    }
    // The controller rings as (centre, radius), in drawing order: top-view circles.
    std::vector<RecordedPrimitive> rings() const { return circles(ViewKind::Top); }
};

TEST_F(VortexScene, AControllerOnAnItemScaledTwoDrawsARingOfAreaOneAndRadiusPointTwo) {
    Item& null = addNull("Swirl", {1, 3, -2}, {2, 2, 2});
    attach(null, "VeltraVortex");
    showFrame(2);
    // Defaults area 0.5, spin 0.1, radius 0.1; area and radius scaled by the mean scale 2.
    EXPECT_DOUBLE_EQ(envelopeValue(panelOf(null), "Spin"), 0.1);
    const auto top = rings();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].a, (Vec3{1, 3, -2}));
    EXPECT_DOUBLE_EQ(top[0].radius, 1.0);
    EXPECT_EQ(top[0].item, Scene::idOf(*emitter));  // the emitter draws it
    // Front view: core circles of radius 0.2 at x = 1 -/+ 1, joined by a dashed diameter.
    const auto front = circles(ViewKind::Front);
    ASSERT_EQ(front.size(), 2u);
    EXPECT_EQ(front[0].a, (Vec3{0, 3, -2}));
    EXPECT_EQ(front[1].a, (Vec3{2, 3, -2}));
    EXPECT_DOUBLE_EQ(front[0].radius, 0.2);
    EXPECT_DOUBLE_EQ(front[1].radius, 0.2);
    // Side view: the same along z.
    const auto side = circles(ViewKind::Side);
    ASSERT_EQ(side.size(), 2u);
    EXPECT_EQ(side[0].a, (Vec3{1, 3, -3}));
    EXPECT_EQ(side[1].a, (Vec3{1, 3, -1}));
    EXPECT_EQ(side[0].rgba, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.5f}));

    // The ring follows its item and its "Area" envelope at each new time.
    null.motion.position.setKey(scene.timeOfFrame(4), {1, 5, -2});
    panelOf(null).set("Area", "0.25");
    showFrame(4);
    ASSERT_EQ(rings().size(), 1u);
    EXPECT_EQ(rings()[0].a, (Vec3{1, 5, -2}));
    EXPECT_DOUBLE_EQ(rings()[0].radius, 0.5);
    // "Show Vortexes" off: no ring at all.
    panelOf(*emitter).set("Show Vortexes", "off");
    showFrame(5);
    EXPECT_TRUE(rings().empty());
    EXPECT_FALSE(particlePoints(*emitter).empty());
}

TEST_F(VortexScene, TwoControllersKeepTheirOrderAndTheSecondOutlivesTheFirst) {
    Item& first = addNull("First", {-2, 1, 0});
    Item& second = addNull("Second", {4, 2, 0}, {3, 3, 3});
    attach(first, "VeltraVortex");
    attach(second, "VeltraVortex");
    showFrame(1);
    auto top = rings();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].a, (Vec3{-2, 1, 0}));
    EXPECT_DOUBLE_EQ(top[0].radius, 0.5);
    EXPECT_EQ(top[1].a, (Vec3{4, 2, 0}));
    EXPECT_DOUBLE_EQ(top[1].radius, 1.5);

    ASSERT_TRUE(driver->remove(first, 0).ok);
    showFrame(2);
    top = rings();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].a, (Vec3{4, 2, 0}));
    EXPECT_DOUBLE_EQ(top[0].radius, 1.5);
    // A third one goes after the survivor.
    Item& third = addNull("Third", {0, 7, 0});
    attach(third, "VeltraVortex");
    showFrame(3);
    top = rings();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].a, (Vec3{4, 2, 0}));
    EXPECT_EQ(top[1].a, (Vec3{0, 7, 0}));
}

// The controller's vortex acts on the particles: the same frames computed with and without
// it differ (the emitter spawns none of its own here).
TEST_F(VortexScene, AControllerStirsTheParticles) {
    showFrame(20);
    const std::vector<Vec3> calm = particlePoints(*emitter);
    ASSERT_FALSE(calm.empty());
    // Start over with a controller just above the emitter: destroying the last emitter
    // discards the frames (the controller counts as an instance too, so it comes after).
    ASSERT_TRUE(driver->remove(*emitter, 0).ok);
    ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
    panelOf(*emitter).set("Vortexes probability", "0%");
    // Scaled 2: a ring of area 1 whose core (radius 2 x 0.5) reaches every particle of the
    // 1 x 1 emitter below it; a vortex moves only what lies within twice its core radius.
    Item& null = addNull("Swirl", {0, 0.5, 0}, {2, 2, 2});
    attach(null, "VeltraVortex");
    panelOf(null).set("Radius", "0.5");
    showFrame(0);
    showFrame(20);
    const std::vector<Vec3> stirred = particlePoints(*emitter);
    ASSERT_EQ(rings().size(), 1u);
    ASSERT_EQ(stirred.size(), calm.size());  // same births: the random draws do not depend on it
    double moved = 0.0;
    for (std::size_t i = 0; i < calm.size(); ++i)
        moved = std::max(moved, std::hypot(stirred[i].x - calm[i].x, stirred[i].y - calm[i].y, stirred[i].z - calm[i].z));
    EXPECT_GT(moved, 1e-3);
}

}  // namespace
}  // namespace veltra::host
