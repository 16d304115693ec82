#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>

#include "host/scene/primitives.h"
#include "host/model/scene.h"
#include "tests/support/test_helpers.h"

namespace veltra::host {
namespace {

using veltra::testing::expectNear;

constexpr double kDeg = std::numbers::pi / 180.0;

TEST(MotionChannel, InterpolatesLinearlyAndHoldsOutsideKeys) {
    MotionChannel c({7, 7, 7});
    EXPECT_EQ(c.valueAt(3.0), (Vec3{7, 7, 7}));  // no key: the rest value
    c.setKey(2.0, {4, 0, 0});
    c.setKey(1.0, {2, 0, -2});  // inserted out of order
    expectNear(c.valueAt(0.0), {2, 0, -2});   // before the first key: held
    expectNear(c.valueAt(1.5), {3, 0, -1});   // halfway
    expectNear(c.valueAt(1.25), {2.5, 0, -1.5});
    expectNear(c.valueAt(9.0), {4, 0, 0});    // after the last: held
    c.setKey(2.0, {6, 0, 0});                 // same time replaces
    EXPECT_EQ(c.keys().size(), 2u);
    expectNear(c.valueAt(1.5), {4, 0, -1});
}

TEST(Motion, WorldTransformScalesThenRotatesThenTranslates) {
    Motion m;
    m.scale.setKey(0, {2, 2, 2});
    m.position.setKey(0, {10, 0, 0});
    // Heading 90 degrees turns +z toward +x: (0,0,1) scaled to (0,0,2) becomes (2,0,0).
    m.rotation.setKey(0, {90 * kDeg, 0, 0});
    expectNear(m.toWorld({0, 0, 1}, 0), {12, 0, 0});
    // Pitch 90 turns +z toward -y.
    m.rotation.setKey(0, {0, 90 * kDeg, 0});
    expectNear(m.toWorld({0, 0, 1}, 0), {10, -2, 0});
    // Bank 90 turns +x toward +y.
    m.rotation.setKey(0, {0, 0, 90 * kDeg});
    expectNear(m.toWorld({1, 0, 0}, 0), {10, 2, 0});
    // Order: bank first, then pitch, then heading. (1,0,0) banked 90 -> (0,1,0); pitched 90 ->
    // (0,0,1); heading 90 -> (1,0,0); scaled by 2 and moved by 10 along x.
    m.rotation.setKey(0, {90 * kDeg, 90 * kDeg, 90 * kDeg});
    expectNear(m.toWorld({1, 0, 0}, 0), {12, 0, 0});
    // Non-uniform scale is applied before rotation: (1,1,0) scaled (1,3,1) then heading 90.
    Motion n;
    n.scale.setKey(0, {1, 3, 1});
    n.rotation.setKey(0, {90 * kDeg, 0, 0});
    expectNear(n.toWorld({1, 1, 0}, 0), {0, 3, -1});
}

// An item moving from x = 0 at frame 0 to x = 4 at frame 30, turning from 0 to 90 degrees of
// heading and growing from scale 1 to 3.
struct MovingItem : ::testing::Test {
    Scene scene;
    Item* item = nullptr;
    void SetUp() override {
        scene.fps = 30;
        item = &scene.addItem("Mover");
        item->mesh = std::make_unique<Mesh>();
        item->mesh->points = {{0, 0, 0}, {0, 0, 1}};
        item->motion.position.setKey(0.0, {0, 0, 0});
        item->motion.position.setKey(1.0, {4, 0, 0});
        item->motion.rotation.setKey(0.0, {0, 0, 0});
        item->motion.rotation.setKey(1.0, {90 * kDeg, 0, 0});
        item->motion.scale.setKey(0.0, {1, 1, 1});
        item->motion.scale.setKey(1.0, {3, 3, 3});
    }
};

TEST_F(MovingItem, WorldPositionAndScalingAtKeysAndBetween) {
    expectNear(item->worldPosition(0.0), {0, 0, 0});
    expectNear(item->worldPosition(0.5), {2, 0, 0});
    expectNear(item->worldPosition(1.0), {4, 0, 0});
    expectNear(item->worldPosition(2.0), {4, 0, 0});  // held after the last key
    expectNear(item->worldScaling(0.5), {2, 2, 2});
    expectNear(item->worldScaling(-1.0), {1, 1, 1});
}

TEST_F(MovingItem, FrozenPointsFollowTheMotion) {
    // At the first key the point (0,0,1) is where it lies in the mesh.
    auto p0 = item->frozenPoints(0.0);
    ASSERT_EQ(p0.size(), 2u);
    expectNear(p0[1], {0, 0, 1});
    // Halfway: scale 2, heading 45 degrees, moved to x = 2. (0,0,2) turned 45 degrees of heading
    // is (sqrt 2, 0, sqrt 2).
    auto ph = item->frozenPoints(0.5);
    expectNear(ph[0], {2, 0, 0});
    expectNear(ph[1], {2 + std::sqrt(2.0), 0, std::sqrt(2.0)});
    // At the last key: scale 3, heading 90: (0,0,3) -> (3,0,0), plus (4,0,0).
    auto p1 = item->frozenPoints(1.0);
    expectNear(p1[1], {7, 0, 0});
}

TEST(Scene, HostOrderIdsAndWeightMapNames) {
    Scene scene;
    Item& a = scene.addItem("A");
    Item& light = scene.addItem("Light", ItemType::Light);
    Item& b = scene.addItem("B");
    EXPECT_NE(Scene::idOf(a), nullptr);
    EXPECT_EQ(scene.findItem(Scene::idOf(b)), &b);
    EXPECT_EQ(scene.findItem(nullptr), nullptr);
    int unrelated = 0;
    EXPECT_EQ(scene.findItem(&unrelated), nullptr);
    EXPECT_EQ(scene.firstItem(ItemType::Object), &a);
    EXPECT_EQ(scene.nextItem(a), &b);  // the light is skipped: objects only
    EXPECT_EQ(scene.nextItem(b), nullptr);
    EXPECT_EQ(scene.firstItem(ItemType::Light), &light);

    a.mesh = std::make_unique<Mesh>(makePlane(1, 1, 1, 1));
    a.mesh->weightMaps.push_back({"Heat", {}});
    b.mesh = std::make_unique<Mesh>(makePlane(1, 1, 1, 1));
    b.mesh->weightMaps.push_back({"Smoke", {}});
    b.mesh->weightMaps.push_back({"Heat", {}});
    EXPECT_EQ(scene.weightMapNames(), (std::vector<std::string>{"Heat", "Smoke"}));
}

// Removing an object renumbers the objects after it, each taking the id of the one before it;
// items of other types keep theirs. The pairs are what the module's changeID gets.
TEST(Scene, RemovingAnItemRenumbersTheItemsOfItsTypeAfterIt) {
    Scene scene;
    Item& a = scene.addItem("A");
    Item& b = scene.addItem("B");
    Item& light = scene.addItem("Light", ItemType::Light);
    Item& c = scene.addItem("C");
    const ItemId idA = Scene::idOf(a), idB = Scene::idOf(b), idC = Scene::idOf(c), idLight = Scene::idOf(light);

    EXPECT_EQ(scene.removeItem(a), (std::vector<ItemId>{idA, nullptr, idB, idA, idC, idB, nullptr}));
    EXPECT_EQ(Scene::idOf(b), idA);
    EXPECT_EQ(Scene::idOf(c), idB);
    EXPECT_EQ(Scene::idOf(light), idLight);
    EXPECT_EQ(scene.findItem(idA), &b);
    EXPECT_EQ(scene.findItem(idC), nullptr) << "the last id is free";
    EXPECT_FALSE(scene.holds(&a));
    EXPECT_EQ(scene.itemCount(), 3u);
    EXPECT_EQ(scene.firstItem(ItemType::Object), &b);
    EXPECT_TRUE(scene.removeItem(a).empty()) << "removed already";
}

TEST(Scene, FrameAndTime) {
    Scene scene;
    scene.fps = 24;
    scene.setFrame(12);
    EXPECT_DOUBLE_EQ(scene.time(), 0.5);
    scene.setTime(1.0);
    EXPECT_EQ(scene.frame(), 24);
}

// Every face of a primitive must have (C - B) x (A - B) pointing away from the solid.
struct PrimitiveCase {
    const char* name;
    Mesh (*make)();
    bool closed;  // closed solids: outward from the centre; flat ones: +y
};
void PrintTo(const PrimitiveCase& c, std::ostream* os) { *os << c.name; }

Mesh plane() { return makePlane(2, 3, 4, 2); }
Mesh box() { return makeBox({1, 2, 3}, 2, 1, 3); }
Mesh disc() { return makeDisc(1.5, 12); }
Mesh sphere() { return makeSphere(1, 10, 6); }

class PrimitiveNormals : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(PrimitiveNormals, PointOutOfTheSurface) {
    const Mesh mesh = GetParam().make();
    ASSERT_FALSE(mesh.polygons.empty());
    for (std::size_t i = 0; i < mesh.polygons.size(); ++i) {
        const auto& v = mesh.polygons[i].vertices;
        ASSERT_GE(v.size(), 3u);
        const Vec3 n = polygonNormal(mesh.points[v[0]], mesh.points[v[1]], mesh.points[v[2]]);
        Vec3 centroid;
        for (int k : v) centroid = centroid + mesh.points[k];
        centroid = centroid * (1.0 / v.size());
        const Vec3 outward = GetParam().closed ? centroid : Vec3{0, 1, 0};
        EXPECT_GT(dotProduct(n, outward), 0) << GetParam().name << " polygon " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(All, PrimitiveNormals,
                         ::testing::Values(PrimitiveCase{"plane", plane, false}, PrimitiveCase{"box", box, true},
                                           PrimitiveCase{"disc", disc, false}, PrimitiveCase{"sphere", sphere, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Primitives, SharedPointsAndCounts) {
    // A 2x2 grid has 9 points and 4 quads; a unit box 8 corners shared by 6 quads.
    const Mesh p = makePlane(2, 2, 2, 2);
    EXPECT_EQ(p.points.size(), 9u);
    EXPECT_EQ(p.polygons.size(), 4u);
    const Mesh b = makeBox({1, 1, 1}, 1, 1, 1);
    EXPECT_EQ(b.points.size(), 8u);
    EXPECT_EQ(b.polygons.size(), 6u);
    // A sphere of 8 sides and 4 rings: 3 latitude rings of 8 points plus 2 poles.
    const Mesh s = makeSphere(1, 8, 4);
    EXPECT_EQ(s.points.size(), 26u);
    EXPECT_EQ(s.polygons.size(), 32u);  // 8 + 8 triangles at the poles, 2 bands of 8 quads
    for (const Vec3& q : s.points) EXPECT_NEAR(std::sqrt(dotProduct(q, q)), 1.0, 1e-12);
}

}  // namespace
}  // namespace veltra::host
