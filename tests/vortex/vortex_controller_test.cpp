// The vortex controller's handler through the stand-in host: its record in controllerVortices,
// the envelopes, new times, copy, the item callbacks and the release of the shared stores.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "emitter/emitter_drawing.h"
#include "tests/emitter/recording_access.h"
#include "tests/vortex/vortex_fixture.h"

namespace veltra::testing {
namespace {

using VortexControllerTest = VortexFixture;

TEST_F(VortexControllerTest, ActivationChecksVersionAndServicesAndMakesNoMonitor) {
    LWInstanceFuncs otherInst{};
    LWCustomObjHandler other{&otherInst, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(veltraActivateVortexHandler(4, host::Services::globalFunc(), &other, nullptr),
              AFUNC_BADVERSION);
    EXPECT_EQ(otherInst.create, nullptr) << "a refused version fills nothing";

    services->withhold(LWVPARMFUNCS_GLOBAL);
    EXPECT_EQ(veltraActivateVortexHandler(LWCUSTOMOBJ_HVERSION, host::Services::globalFunc(),
                                          &other, nullptr),
              AFUNC_BADGLOBAL);
    services->restore(LWVPARMFUNCS_GLOBAL);

    // The controller asks for the progress service but does not keep a monitor of its own.
    EXPECT_EQ(progressMonitor(), nullptr);
    EXPECT_NE(handler.evaluate, nullptr);
    EXPECT_EQ(handler.flags(nullptr), 0u);
}

// The record follows the item's world position and its mean scale s = (sx + sy + sz) / 3:
// area and radius are scaled, spin is not.
struct ScaleCase {
    const char* name;
    host::Vec3 scale;
    double s;
    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};

class VortexScaleTest : public VortexFixture, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(VortexScaleTest, RecordTakesItemPositionAndMeanScale) {
    const ScaleCase& c = GetParam();
    host::Item& item = addItem("Swirl", {1.0, 2.0, -3.0}, c.scale);
    VortexController* controller = attach(item);
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->vortex, nullptr);
    const Vortex& v = *controller->vortex;

    // Defaults 0.5, 0.1 and 0.1, updated at time 0 by create itself.
    EXPECT_DOUBLE_EQ(v.area, c.s * 0.5);
    EXPECT_DOUBLE_EQ(v.spin, 0.1);
    EXPECT_DOUBLE_EQ(v.radius, c.s * 0.1);
    EXPECT_EQ(v.position, Vector3(1.0, 2.0, -3.0));
    EXPECT_EQ(v.age, 10u) << "full strength from the start";
    EXPECT_EQ(v.lifeSpan, 50u);
    // Fields a controller does not set keep the constructor's values.
    EXPECT_EQ(v.axis, Vector3());
    EXPECT_EQ(v.owner, nullptr);
    EXPECT_EQ(v.velocity, Vector3());
    EXPECT_EQ(v.speed, 0.0);

    // A new time gives the same record: the envelopes still hold the defaults.
    rend.newTime(controller, 12, 0.4);
    EXPECT_DOUBLE_EQ(v.area, c.s * 0.5);
    EXPECT_DOUBLE_EQ(v.radius, c.s * 0.1);
}

INSTANTIATE_TEST_SUITE_P(Scales, VortexScaleTest,
                         ::testing::Values(ScaleCase{"Uniform2GivesArea1Spin01Radius02", {2, 2, 2}, 2.0},
                                           ScaleCase{"Mixed123", {1, 2, 3}, 2.0},
                                           ScaleCase{"Unit", {1, 1, 1}, 1.0},
                                           ScaleCase{"FlatX", {3, 0, 0}, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VortexControllerTest, EnvelopesAreMadeAsTheHostExpectsThem) {
    host::Item& item = addItem("Swirl");
    VortexController* controller = attach(item);
    ASSERT_NE(controller, nullptr);

    // Created spin, area, radius, in the item's channel group, owned by the server.
    const std::vector<host::Envelope*> made = services->envelopes();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->channelName, "VortexSpin");
    EXPECT_EQ(made[1]->channelName, "VortexArea");
    EXPECT_EQ(made[2]->channelName, "VortexRadius");
    EXPECT_EQ(made[0]->valueType(), LWVP_PERCENT);
    EXPECT_EQ(made[1]->valueType(), LWVP_DIST);
    EXPECT_EQ(made[2]->valueType(), LWVP_DIST);
    for (host::Envelope* e : made) {
        EXPECT_EQ(e->ownerName, "VeltraVortex");
        EXPECT_EQ(e->userData, controller);
        EXPECT_EQ(e->group, services->channelGroup(item));
    }
    EXPECT_EQ(services->envelope(controller->spinEnvelope), made[0]);
    EXPECT_EQ(services->envelope(controller->areaEnvelope), made[1]);
    EXPECT_EQ(services->envelope(controller->radiusEnvelope), made[2]);

    double v[3] = {};
    made[0]->value(0.0, v);
    EXPECT_DOUBLE_EQ(v[0], 0.1);
    made[1]->value(0.0, v);
    EXPECT_DOUBLE_EQ(v[0], 0.5);
    made[2]->value(0.0, v);
    EXPECT_DOUBLE_EQ(v[0], 0.1);
}

// The controller has no first-new-time skip: the very first notice evaluates the envelopes at
// its time and moves the record to the item's position then.
TEST_F(VortexControllerTest, FirstNewTimeAlreadyEvaluatesEnvelopesAndItem) {
    host::Item& item = addItem("Swirl", {0, 0, 0}, {1, 1, 1});
    item.motion.position.setKey(2.0, {0, 4, 0});  // halfway at t = 1: (0, 2, 0)
    item.motion.scale.setKey(2.0, {3, 3, 3});     // halfway at t = 1: s = 2
    VortexController* controller = attach(item);
    ASSERT_NE(controller, nullptr);

    const double area[1] = {0.8};
    const double spin[1] = {-0.3};
    const double radius[1] = {0.25};
    envelopeOf(controller->areaEnvelope).setKey(1.0, area);
    envelopeOf(controller->spinEnvelope).setKey(1.0, spin);
    envelopeOf(controller->radiusEnvelope).setKey(1.0, radius);

    ASSERT_EQ(rend.newTime(controller, 30, 1.0), nullptr);
    EXPECT_DOUBLE_EQ(controller->area, 0.8);
    EXPECT_DOUBLE_EQ(controller->spin, -0.3);
    EXPECT_DOUBLE_EQ(controller->radius, 0.25);
    const Vortex& v = *controller->vortex;
    EXPECT_EQ(v.position, Vector3(0, 2, 0));
    EXPECT_DOUBLE_EQ(v.area, 1.6);
    EXPECT_DOUBLE_EQ(v.spin, -0.3);
    EXPECT_DOUBLE_EQ(v.radius, 0.5);
}

// The field computation clamps a record's spin and may age nothing; the next update writes
// age, life span and spin again.
TEST_F(VortexControllerTest, UpdateRewritesWhatTheFieldChanged) {
    VortexController* controller = attach(addItem("Swirl"));
    ASSERT_NE(controller, nullptr);
    Vortex& v = *controller->vortex;
    v.spin = 0.01;
    v.age = 3;
    v.lifeSpan = 0;
    rend.newTime(controller, 1, 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(v.spin, 0.1);
    EXPECT_EQ(v.age, 10u);
    EXPECT_EQ(v.lifeSpan, 50u);
}

TEST_F(VortexControllerTest, ControllersKeepCreationOrderAndDestroyingTheFirstLeavesTheSecond) {
    VortexController* first = attach(addItem("A", {1, 0, 0}));
    VortexController* second = attach(addItem("B", {2, 0, 0}));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(controllerRecords(), (std::vector<const Vortex*>{first->vortex, second->vortex}));
    EXPECT_EQ(moduleSettings.liveInstanceCount, 2);

    Vortex* kept = second->vortex;
    detach(first);
    EXPECT_EQ(controllerRecords(), std::vector<const Vortex*>{kept});
    EXPECT_EQ(controllerVortices.get(), kept);
    EXPECT_EQ(kept->position, Vector3(2, 0, 0)) << "the survivor's record is untouched";
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);

    // A new controller goes after the survivor.
    VortexController* third = attach(addItem("C", {3, 0, 0}));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(controllerRecords(), (std::vector<const Vortex*>{kept, third->vortex}));
}

TEST_F(VortexControllerTest, DestroyingTheMiddleControllerLinksItsNeighbours) {
    VortexController* a = attach(addItem("A"));
    VortexController* b = attach(addItem("B"));
    VortexController* c = attach(addItem("C"));
    ASSERT_TRUE(a && b && c);
    Vortex* va = a->vortex;
    Vortex* vc = c->vortex;
    detach(b);
    EXPECT_EQ(controllerRecords(), (std::vector<const Vortex*>{va, vc}));
    detach(c);
    EXPECT_EQ(controllerRecords(), std::vector<const Vortex*>{va});
    EXPECT_EQ(va->next, nullptr);
}

// The frame chain and the progress window are shared by every emitter, player and controller;
// they go only with the last instance.
TEST_F(VortexControllerTest, DestroyOfTheLastInstanceReleasesTheSharedStores) {
    VortexController* a = attach(addItem("A"));
    VortexController* b = attach(addItem("B"));
    ASSERT_TRUE(a && b);
    simulationStore.frameChain = std::make_unique<FrameNode>(0);
    simulationStore.frameChain->next = std::make_unique<FrameNode>(1);
    ASSERT_TRUE(createProgressMonitor(nullptr));

    detach(a);
    EXPECT_NE(simulationStore.frameChain, nullptr) << "another instance is still alive";
    EXPECT_NE(progressMonitor(), nullptr);

    detach(b);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    EXPECT_EQ(progressMonitor(), nullptr);
}

TEST_F(VortexControllerTest, AnEmitterStillAliveKeepsTheSharedStores) {
    moduleSettings.liveInstanceCount = 1;  // an emitter or a player elsewhere in the scene
    VortexController* controller = attach(addItem("A"));
    ASSERT_NE(controller, nullptr);
    simulationStore.frameChain = std::make_unique<FrameNode>(0);
    detach(controller);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);
    EXPECT_NE(simulationStore.frameChain, nullptr);
}

TEST_F(VortexControllerTest, CreateWithoutAnEnvelopeLeavesNothingBehind) {
    services->withhold(LWVPARMFUNCS_GLOBAL);
    hostServices.vparmFuncs = nullptr;  // as if the host never had it
    LWError error = nullptr;
    host::Item& item = addItem("A");
    EXPECT_EQ(inst.create(inst.priv, idOf(item), &error), nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    EXPECT_EQ(controllerVortices, nullptr);
}

TEST_F(VortexControllerTest, CopyBringsEnvelopesWithTheirKeysValuesAndDescription) {
    VortexController* from = attach(addItem("A", {0, 0, 0}, {2, 2, 2}));
    VortexController* to = attach(addItem("B", {5, 0, 0}));
    ASSERT_TRUE(from && to);
    const double k0[1] = {0.2};
    const double k1[1] = {0.9};
    envelopeOf(from->areaEnvelope).setKey(0.0, k0);
    envelopeOf(from->areaEnvelope).setKey(1.0, k1);
    const double spinKey[1] = {0.7};
    envelopeOf(from->spinEnvelope).setKey(0.5, spinKey);
    from->area = 0.3;
    from->spin = 0.4;
    from->radius = 0.05;
    inst.descln(from);

    ASSERT_EQ(inst.copy(to, from), nullptr);
    EXPECT_EQ(envelopeOf(to->areaEnvelope).keys().size(), 2u);
    EXPECT_EQ(envelopeOf(to->spinEnvelope).keys().size(), 1u);
    EXPECT_DOUBLE_EQ(to->area, 0.3);
    EXPECT_DOUBLE_EQ(to->spin, 0.4);
    EXPECT_DOUBLE_EQ(to->radius, 0.05);
    ASSERT_NE(to->description, nullptr);
    EXPECT_STREQ(to->description.get(), "Veltra Vortex");
    EXPECT_NE(to->description.get(), from->description.get()) << "its own copy of the text";
    EXPECT_NE(to->areaEnvelope, from->areaEnvelope) << "copied, not shared";

    // The record follows at the next new time, from the target's own item.
    rend.newTime(to, 15, 0.5);
    EXPECT_DOUBLE_EQ(to->area, 0.55);  // halfway between the copied keys
    EXPECT_DOUBLE_EQ(to->spin, 0.7);
    EXPECT_DOUBLE_EQ(to->vortex->area, 0.55);
    EXPECT_EQ(to->vortex->position, Vector3(5, 0, 0));
}

TEST_F(VortexControllerTest, DescribeKeepsItsOwnCopy) {
    VortexController* controller = attach(addItem("A"));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->description, nullptr);
    const char* text = inst.descln(controller);
    EXPECT_STREQ(text, "Veltra Vortex");
    EXPECT_EQ(text, controller->description.get());
}

TEST_F(VortexControllerTest, UseItemsAndChangeIdFollowTheItem) {
    host::Item& a = addItem("A");
    host::Item& b = addItem("B");
    host::Item& c = addItem("C");
    VortexController* controller = attach(a);
    ASSERT_NE(controller, nullptr);
    const LWItemID* used = items.useItems(controller);
    EXPECT_EQ(used[0], idOf(a));
    EXPECT_EQ(used[1], nullptr);

    // Only the first pair naming the item counts.
    const LWItemID pairs[] = {idOf(b), idOf(c), idOf(a), idOf(b), idOf(b), idOf(c), nullptr, nullptr};
    items.changeID(controller, pairs);
    EXPECT_EQ(controller->itemId, idOf(b));
    EXPECT_EQ(items.useItems(controller)[0], idOf(b));
}

TEST_F(VortexControllerTest, RenderCallbacksAnswerNoErrorAndEvaluateDrawsNothing) {
    VortexController* controller = attach(addItem("A"));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(rend.init(controller, LWINIT_RENDER), nullptr);
    rend.cleanup(controller);
    test::RecordingAccess front(LWVIEW_XY);
    handler.evaluate(controller, front.access());
    EXPECT_TRUE(front.calls.empty());
}

// The first emitter draws the controllers' records with the frame's own vortices.
TEST_F(VortexControllerTest, FirstEmitterDrawsTheControllersRecord) {
    VortexController* controller = attach(addItem("A", {0, 2, 0}, {2, 2, 2}));
    ASSERT_NE(controller, nullptr);
    host::Item& emitter = addItem("Emitter");
    moduleSettings.firstEmitterItem = idOf(emitter);

    test::RecordingAccess top(LWVIEW_XZ);
    drawVortices(top.access(), idOf(emitter), nullptr, controllerVortices.get());
    const auto circles = top.of(test::DrawCall::circle);
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(circles[0].a, Vector3(0, 2, 0));
    EXPECT_DOUBLE_EQ(circles[0].radius, 1.0) << "the scaled area is the ring seen from above";
}

TEST_F(VortexControllerTest, DestroyForgetsTheCopySource) {
    VortexController* source = attach(addItem("A"));
    ASSERT_NE(source, nullptr);
    vortexControllerState.vortexCopySource = source;
    detach(source);
    EXPECT_EQ(vortexControllerState.vortexCopySource, nullptr);
}

// The control centre's requests: copy records the source, paste copies from it; both are
// cleared once served, a paste without a source changes nothing.
TEST_F(VortexControllerTest, CopyRequestsRecordTheSourceAndPasteFromIt) {
    host::Item& a = addItem("A");
    host::Item& b = addItem("B");
    VortexController* source = attach(a);
    VortexController* target = attach(b);
    ASSERT_TRUE(source && target);
    source->spin = 0.6;

    LWItemID copyFromItem = idOf(b);
    LWItemID pasteToItem = idOf(b);
    serveCopyRequests(*target, copyFromItem, pasteToItem);
    EXPECT_EQ(vortexControllerState.vortexCopySource, target);
    EXPECT_EQ(copyFromItem, nullptr);
    EXPECT_EQ(pasteToItem, nullptr);
    EXPECT_DOUBLE_EQ(target->spin, 0.1) << "pasting onto itself changes nothing";

    vortexControllerState.vortexCopySource = nullptr;
    pasteToItem = idOf(b);
    serveCopyRequests(*target, copyFromItem, pasteToItem);
    EXPECT_EQ(pasteToItem, nullptr) << "cleared even without a source";
    EXPECT_DOUBLE_EQ(target->spin, 0.1);

    copyFromItem = idOf(a);
    serveCopyRequests(*target, copyFromItem, pasteToItem);
    EXPECT_EQ(copyFromItem, idOf(a)) << "a request for another item is left for it";
    serveCopyRequests(*source, copyFromItem, pasteToItem);
    EXPECT_EQ(vortexControllerState.vortexCopySource, source);
    pasteToItem = idOf(b);
    serveCopyRequests(*target, copyFromItem, pasteToItem);
    EXPECT_DOUBLE_EQ(target->spin, 0.6);
    EXPECT_EQ(pasteToItem, nullptr);
}

}  // namespace
}  // namespace veltra::testing
