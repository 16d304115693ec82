// The collision object's handler: activation, create and destroy with their meshes, the copy
// entry, item-id changes, new times and the viewport drawing.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "tests/collision/collision_object_fixture.h"

namespace veltra {
namespace {

using testing::CollisionObjectFixture;

// Runs without the fixture, so no host services exist. The global function is null as well, so the
// version has to be refused before any service is looked up; calling the null pointer would crash
// the test.
TEST(CollisionActivation, RefusesAnotherHandlerVersion) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{&inst, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(veltraActivateCollisionHandler(4, nullptr, &handler, nullptr), AFUNC_BADVERSION);
    EXPECT_EQ(inst.create, nullptr) << "nothing is filled for a version it does not support";
}

using CollisionHandler = CollisionObjectFixture;

// The fixture's SetUp has already activated the handler, so the test only reads the records that
// activation filled.
TEST_F(CollisionHandler, ActivationFillsEveryCallback) {
    EXPECT_TRUE(inst.create && inst.destroy && inst.copy && inst.load && inst.save && inst.descln);
    EXPECT_TRUE(items.useItems && items.changeID);
    EXPECT_TRUE(rend.init && rend.cleanup && rend.newTime);
    EXPECT_TRUE(handler.evaluate && handler.flags);

    CollisionInstance* c = attach(addFloor("Floor"));
    EXPECT_STREQ(inst.descln(handleOf(c)), "Colision Object");
    EXPECT_EQ(handler.flags(handleOf(c)), 0u);
    const LWItemID* used = items.useItems(handleOf(c));
    // Must be an ASSERT, because the next check reads through the pointer. The list of used items
    // ends at a null id, so a null first entry means an empty list rather than no list.
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used[0], nullptr) << "the collision object depends on no item";
    EXPECT_EQ(rend.init(handleOf(c), LWINIT_RENDER), nullptr);
}

// The item and render records are optional for the host. Activation has to test each of the two
// pointers before writing through it, and still succeed with the instance callbacks and evaluate
// in place.
TEST_F(CollisionHandler, ActivationWithoutItemAndRenderRecordsFillsTheRest) {
    LWInstanceFuncs bare{};
    LWCustomObjHandler partial{&bare, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(veltraActivateCollisionHandler(LWCUSTOMOBJ_HVERSION, host::Services::globalFunc(), &partial,
                                             nullptr),
              AFUNC_OK);
    EXPECT_NE(bare.create, nullptr);
    EXPECT_NE(partial.evaluate, nullptr);
}

TEST_F(CollisionHandler, ActivationWithAMissingServiceFails) {
    services->withhold(LWMESSAGEFUNCS_GLOBAL);
    // The fixture's own handler was activated in SetUp, while every service was still available,
    // so the failing activation needs a fresh record of its own.
    LWInstanceFuncs other{};
    LWCustomObjHandler record{&other, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(veltraActivateCollisionHandler(LWCUSTOMOBJ_HVERSION, host::Services::globalFunc(), &record,
                                             nullptr),
              AFUNC_BADGLOBAL);
    services->restore(LWMESSAGEFUNCS_GLOBAL);
}

// Items that cannot carry the collision object: no geometry at all, or points without polygons.
struct RefusedItem {
    // Used both as the scene item's name and as the suffix of the generated test name, so it must
    // be unique among the values and hold only characters GoogleTest accepts there, with no spaces
    // or hyphens.
    const char* name;
    host::ItemType type;
    bool withPoints;  // a mesh of points only
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedItem. Without it a failing case would print the parameter as raw bytes.
void PrintTo(const RefusedItem& item, std::ostream* os) { *os << item.name; }

class CollisionRefusal : public CollisionObjectFixture, public ::testing::WithParamInterface<RefusedItem> {};

TEST_P(CollisionRefusal, CreateShowsTheTwoLinesAndMakesNothing) {
    host::Item& item = scene.addItem(GetParam().name, GetParam().type);
    // This case has a mesh with two points and no polygon, so checking merely that the item has a
    // mesh would let it through; the polygons themselves must be counted.
    if (GetParam().withPoints) {
        item.mesh = std::make_unique<host::Mesh>();
        item.mesh->points = {{0, 0, 0}, {1, 0, 0}};
    }
    LWError error = nullptr;
    // Calls create directly because the fixture's attach expects a non-null instance and would
    // report the refusal as a failure. Nothing is added to the live list, so TearDown has nothing
    // to destroy here.
    LWInstance instance = inst.create(inst.priv, idOf(item), &error);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(error, nullptr) << "the error box says it; no second message for the host";
    EXPECT_EQ(collisionMeshes, nullptr);
    EXPECT_EQ(services->liveMeshCount(), 0u) << "the mesh fetched for the check is given back";
    // An ASSERT, since the checks below index the first message. Exactly one entry also shows that
    // both lines belong to a single box.
    ASSERT_EQ(services->messages().size(), 1u);
    EXPECT_EQ(services->messages()[0].line1, "Need some polygons to calculate colisions with.");
    EXPECT_TRUE(services->messages()[0].hasLine2);
    EXPECT_EQ(services->messages()[0].line2, "Don't add this plugin to a NULL");
}

INSTANTIATE_TEST_SUITE_P(Items, CollisionRefusal,
                         ::testing::Values(RefusedItem{"NullObject", host::ItemType::Object, false},
                                           RefusedItem{"Light", host::ItemType::Light, false},
                                           RefusedItem{"PointsOnly", host::ItemType::Object, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollisionHandler, CreateOnAMeshPutsAnUnbuiltMeshAtTheFrontOfTheList) {
    host::Item& first = addFloor("First");
    host::Item& second = addFloor("Second", 2.0);
    CollisionInstance* a = attach(first);
    CollisionInstance* b = attach(second);
    // Stops the test here if either create was refused, because the checks below dereference both
    // instances.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(services->messages().empty());
    EXPECT_EQ(a->itemId, idOf(first));
    EXPECT_EQ(b->itemId, idOf(second));

    ASSERT_EQ(meshCount(), 2);
    const CollisionMesh& newest = *collisionMeshes;
    EXPECT_EQ(newest.itemId, idOf(second)) << "new meshes go to the front";
    EXPECT_EQ(newest.next->itemId, idOf(first));
    EXPECT_EQ(newest.polygons, nullptr) << "the emitter's evaluation builds it, not create";
    EXPECT_NE(newest.meshInfo, nullptr);
    EXPECT_EQ(newest.collisionEnabled, 1);
    EXPECT_EQ(newest.staticObject, 1);
    EXPECT_EQ(newest.killParticles, 0);
    EXPECT_EQ(newest.simpleCollisions, 1);
    EXPECT_EQ(newest.collisionBounce, 1.0);
    EXPECT_EQ(newest.collisionSlide, 1.0);
    // Each attached instance keeps its fetched mesh information until it is destroyed; TearDown
    // then expects this count to be back at zero.
    EXPECT_EQ(services->liveMeshCount(), 2u) << "one held mesh information per collision mesh";
}

TEST_F(CollisionHandler, DestroyRemovesOnlyTheInstancesOwnMesh) {
    host::Item& first = addFloor("First");
    host::Item& second = addFloor("Second");
    host::Item& third = addFloor("Third");
    CollisionInstance* a = attach(first);
    CollisionInstance* b = attach(second);
    attach(third);
    // The list runs third, second, first at this point, so removal has to link third to first.
    // detach also takes the handle off the live list, otherwise TearDown would destroy the
    // instance a second time.
    detach(b);  // the middle of the list
    ASSERT_EQ(meshCount(), 2);
    EXPECT_EQ(collisionMeshes->itemId, idOf(third));
    EXPECT_EQ(collisionMeshes->next->itemId, idOf(first));
    EXPECT_EQ(services->liveMeshCount(), 2u);

    // An instance whose item id was cleared by the host still removes its own mesh, never the
    // mesh of another object item.
    const LWItemID pairs[] = {idOf(first), nullptr, nullptr, nullptr};
    // Pairs are old id, then new id. The null in second place is the new id of the first item,
    // while the null in third place, where an old id would stand, ends the list. From here on the
    // mesh can no longer be found by the floor's id.
    items.changeID(handleOf(a), pairs);
    EXPECT_EQ(a->itemId, nullptr);
    detach(a);
    ASSERT_EQ(meshCount(), 1);
    EXPECT_EQ(collisionMeshes->itemId, idOf(third));
}

TEST_F(CollisionHandler, CopyCarriesAllSixSettingsIntoTheTargetMesh) {
    CollisionInstance* from = attach(addFloor("Original"));
    host::Item& clone = addFloor("Clone", 1.0);
    CollisionInstance* to = attach(clone);
    CollisionMesh& source = *collisionMeshOf(*from);
    // All six values differ from the defaults of a new mesh (1, 1, 0, 1, 1.0 and 1.0), so a
    // setting that copy leaves out shows up in the target.
    source.collisionEnabled = 0;
    source.staticObject = 0;
    source.killParticles = 1;
    source.simpleCollisions = 0;
    source.collisionBounce = 0.25;
    source.collisionSlide = 0.75;

    // The target still has its default settings, enabled and static, and gets its polygons here.
    // Without this build the later check for null polygons would pass even if copy discarded
    // nothing.
    refreshAll(hostServices.objectFuncs);
    CollisionMesh& target = *collisionMeshOf(*to);
    ASSERT_NE(target.polygons, nullptr) << "the target was built under its old settings";

    // The target handle comes first and the source second.
    EXPECT_EQ(inst.copy(handleOf(to), handleOf(from)), nullptr);
    EXPECT_EQ(target.collisionEnabled, 0);
    EXPECT_EQ(target.staticObject, 0);
    EXPECT_EQ(target.killParticles, 1);
    EXPECT_EQ(target.simpleCollisions, 0);
    EXPECT_EQ(target.collisionBounce, 0.25);
    EXPECT_EQ(target.collisionSlide, 0.75);
    EXPECT_EQ(target.polygons, nullptr) << "new enable and static settings start the build over";
    // The panel of the clone shows the same.
    EXPECT_EQ(to->killParticles, 1);
    // The test wrote the settings through the source's mesh only, yet they must also arrive in the
    // target instance's own fields.
    EXPECT_EQ(to->collisionBounce, 0.25);
    EXPECT_EQ(to->itemId, idOf(clone)) << "the clone keeps its own item";
    EXPECT_EQ(collisionMeshOf(*from)->collisionBounce, 0.25) << "the source is left as it was";
}

TEST_F(CollisionHandler, CopyWithUnchangedSwitchesKeepsTheBuild) {
    CollisionInstance* from = attach(addFloor("Original"));
    CollisionInstance* to = attach(addFloor("Clone"));
    // Only the bounce differs between the two meshes. The enable and static settings are equal on
    // both sides, so copy has no reason to drop the target's polygons.
    collisionMeshOf(*from)->collisionBounce = 0.5;
    refreshAll(hostServices.objectFuncs);
    inst.copy(handleOf(to), handleOf(from));
    EXPECT_NE(collisionMeshOf(*to)->polygons, nullptr);
    EXPECT_EQ(collisionMeshOf(*to)->collisionBounce, 0.5);
}

TEST_F(CollisionHandler, ChangeIdMovesInstanceAndMeshAtTheFirstMatchingPair) {
    host::Item& floor = addFloor("Floor");
    host::Item& other = addFloor("Other");
    CollisionInstance* c = attach(floor);
    // Only the addresses of these locals matter: they serve as ids that no scene item has.
    int renamedA = 0, renamedB = 0;
    const LWItemID pairs[] = {idOf(other), &renamedA, idOf(floor), &renamedB, idOf(floor), idOf(other),
                              nullptr, nullptr};
    // The first pair belongs to the other item and is passed over, the second turns the floor's id
    // into renamedB, and the third, again for the floor, must have no effect.
    items.changeID(handleOf(c), pairs);
    EXPECT_EQ(c->itemId, static_cast<LWItemID>(&renamedB)) << "only the pair of its own old id, the first";
    ASSERT_NE(collisionMeshOf(*c), nullptr);
    EXPECT_EQ(collisionMeshOf(*c)->itemId, static_cast<LWItemID>(&renamedB));
}

// Items renumbered one after the other: B takes A's old id before A is told to move on. Each
// instance must still carry its own mesh (its own settings) to its new id.
TEST_F(CollisionHandler, ChangeIdThroughAnIdAnotherItemJustLeft) {
    host::Item& itemA = addFloor("A");
    host::Item& itemB = addFloor("B");
    CollisionInstance* a = attach(itemA);
    CollisionInstance* b = attach(itemB);
    // The two bounce values mark the meshes, so the end of the test can tell which mesh each
    // instance still holds.
    collisionMeshOf(*a)->collisionBounce = 0.1;
    collisionMeshOf(*b)->collisionBounce = 0.9;
    int freshId = 0;
    const LWItemID pairs[] = {idOf(itemA), &freshId, idOf(itemB), idOf(itemA), nullptr, nullptr};
    items.changeID(handleOf(b), pairs);  // B -> A's id first
    // Both instances and both meshes carry A's old id at this moment. B's mesh was added last and
    // stands first in the list, so a search by id from the front would find it and move it to the
    // fresh id in place of A's.
    items.changeID(handleOf(a), pairs);  // then A -> the fresh id

    EXPECT_EQ(a->itemId, static_cast<LWItemID>(&freshId));
    EXPECT_EQ(b->itemId, idOf(itemA));
    EXPECT_EQ(collisionMeshOf(*a)->itemId, a->itemId);
    EXPECT_EQ(collisionMeshOf(*b)->itemId, b->itemId);
    EXPECT_EQ(collisionMeshOf(*a)->collisionBounce, 0.1);
    EXPECT_EQ(collisionMeshOf(*b)->collisionBounce, 0.9);
}

TEST_F(CollisionHandler, FirstNewTimeIsSkippedLaterOnesMarkTheMeshesOutOfDate) {
    CollisionInstance* c = attach(addFloor("Floor"));
    // Set by hand, with no refresh, so that the test can see which notice clears it.
    collisionMeshesCurrent = 1;
    EXPECT_EQ(rend.newTime(handleOf(c), 12, 0.4), nullptr);
    EXPECT_EQ(c->skipFirstNewTime, 0);
    EXPECT_EQ(c->frame, 0) << "the first notice after creation changes nothing else";
    EXPECT_EQ(c->time, 0.0);
    EXPECT_EQ(collisionMeshesCurrent, 1);

    EXPECT_EQ(rend.newTime(handleOf(c), 30, 1.0), nullptr);
    EXPECT_EQ(c->frame, 30);
    EXPECT_EQ(c->time, 1.0);
    EXPECT_EQ(collisionMeshesCurrent, 0) << "the next emitter evaluation refreshes every mesh";
}

TEST_F(CollisionHandler, NewTimeLetsAMovingMeshRebuildAtTheNextRefresh) {
    host::Item& floor = addFloor("Floor");
    floor.motion.position.setKey(0.0, {0, 0, 0});
    floor.motion.position.setKey(1.0, {0, 3, 0});
    CollisionInstance* c = attach(floor);
    // A new mesh counts as static; this one has to be marked as moving for its build to follow the
    // motion keys.
    collisionMeshOf(*c)->staticObject = 0;
    // Uses up the one notice that is ignored. Without this call the notice for time 1.0 would be
    // the ignored one, and the box would stay at height 0.
    rend.newTime(handleOf(c), 0, 0.0);  // skipped
    refreshAll(hostServices.objectFuncs);
    EXPECT_EQ(collisionMeshOf(*c)->boxMax.y, 0.0);

    scene.setTime(1.0);
    refreshAll(hostServices.objectFuncs);
    EXPECT_EQ(collisionMeshOf(*c)->boxMax.y, 0.0) << "still current: no new time was announced";
    // Clears the module-wide current flag, which is what lets the following refresh do any work.
    // The floor's points lie at y = 0 and the motion adds 3, so the top of the box becomes 3.
    rend.newTime(handleOf(c), 30, 1.0);
    refreshAll(hostServices.objectFuncs);
    EXPECT_EQ(collisionMeshOf(*c)->boxMax.y, 3.0) << "rebuilt at the floor's new height";
}

// A drawing access that counts what it is given.
struct DrawCount {
    int lines = 0;
    int colours = 0;
};

// The callbacks are plain function pointers and cannot capture, so the counter travels through
// dispData. The access keeps its address, so the counter must outlive the access.
LWCustomObjAccess countingAccess(DrawCount& count) {
    LWCustomObjAccess access{};
    access.view = LWVIEW_PERSP;
    access.dispData = &count;
    access.setColor = [](void* data, const float*) { ++static_cast<DrawCount*>(data)->colours; };
    access.line = [](void* data, const double*, const double*, int) { ++static_cast<DrawCount*>(data)->lines; };
    return access;
}

TEST_F(CollisionHandler, EvaluateDrawsEveryCollisionMeshWhileShown) {
    CollisionInstance* a = attach(addFloor("First"));
    attach(addFloor("Second", 1.0));
    // A mesh without a build draws no lines, so both have to be built before evaluate is called.
    refreshAll(hostServices.objectFuncs);

    DrawCount count;
    const LWCustomObjAccess access = countingAccess(count);
    handler.evaluate(handleOf(a), &access);
    EXPECT_EQ(count.lines, 8) << "one quad of four edges per mesh, both meshes from one object";

    // A module-wide switch; the state reset in TearDown turns it on again for the next test.
    showCollisionMesh = 0;
    // Assigning in place keeps the counter's address, so the same access goes on counting into it
    // from zero.
    count = DrawCount{};
    handler.evaluate(handleOf(a), &access);
    EXPECT_EQ(count.lines, 0);
}

}  // namespace
}  // namespace veltra
