// The emitter handler's life cycle and its small callbacks: create and its refusals, destroy and
// the shared stores, the first new time, the control centre's requests, descln, useItems,
// changeID, render init and cleanup.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/services/states.h"
#include "tests/emitter/handler_fixture.h"

namespace veltra {
namespace {

using testing::HandlerFixture;

TEST(EmitterHandlerSetUp, FillsOnlyTheSubRecordsTheHostSupplies) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{};
    // Just the instance record is supplied. The item and render records stay null, and the set-up
    // must succeed without writing through them.
    handler.inst = &inst;
    ASSERT_EQ(setUpEmitterHandler(&handler), AFUNC_OK);
    EXPECT_TRUE(inst.create && inst.destroy && inst.copy && inst.load && inst.save && inst.descln);
    EXPECT_NE(handler.evaluate, nullptr);
    ASSERT_NE(handler.flags, nullptr);
    // The flags callback is called with a null instance, so its answer must not depend on one.
    EXPECT_EQ(handler.flags(nullptr), 0u) << "the emitter asks for no flags";
    EXPECT_EQ(handler.item, nullptr);
    EXPECT_EQ(handler.rend, nullptr);
}

using EmitterCreate = HandlerFixture;

TEST_F(EmitterCreate, ANullObjectIsRefusedWithTheTwoLineErrorAndNoInstance) {
    host::Item& null = scene.addItem("Null");  // no mesh
    // The refusal happens inside create, which returns null and reports through the host's message
    // service.
    EXPECT_EQ(createOn(null), nullptr);

    ASSERT_EQ(services->messages().size(), 1u);
    const host::HostMessage& m = services->messages()[0];
    EXPECT_EQ(m.line1, "Need some polygons to emit particles from.");
    ASSERT_TRUE(m.hasLine2);
    EXPECT_EQ(m.line2, "Don't add this plugin to a NULL");
    // From here on the test checks that the refusal leaves no trace: no instance counted, no first
    // emitter marked, no particle system and no envelopes.
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    EXPECT_EQ(moduleSettings.firstEmitterItem, nullptr);
    EXPECT_EQ(services->particleSystemCount(), 0u);
    EXPECT_TRUE(services->envelopes().empty());
    EXPECT_EQ(progressMonitor(), nullptr) << "no instance alive: the shared monitor goes";
}

TEST_F(EmitterCreate, ARefusalKeepsTheMonitorWhileOtherInstancesLive) {
    ASSERT_NE(emitterOn(addPlane("Emitter")), nullptr);
    EXPECT_EQ(createOn(scene.addItem("Null")), nullptr);
    EXPECT_NE(progressMonitor(), nullptr);
    // The failed create must not change the count. If it did, a later destroy would release the
    // shared stores too early or not at all.
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);
}

TEST_F(EmitterCreate, AttachesAPointParticleSystemWithItsBuffersAndMakesTheEnvelopes) {
    host::Item& plane = addPlane("Emitter", {0.0, 1.0, 0.0});
    moduleSettings.renderingActive = 1;
    ObjectInstance* e = createOn(plane);
    ASSERT_NE(e, nullptr);

    EXPECT_EQ(e->itemId, idOf(plane));
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);
    EXPECT_EQ(moduleSettings.firstEmitterItem, idOf(plane));
    EXPECT_EQ(moduleSettings.renderingActive, 0);

    host::ParticleSystem* system = hostSystemOf(plane);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->bufferFlags(), 0x3931);
    EXPECT_EQ(system->type(), 0) << "point particles";
    EXPECT_EQ(e->particleSystem, reinterpret_cast<LWPSysID>(system));
    const std::pair<LWPSBufID, int> buffers[] = {
        {e->positionBuffer, LWPSB_POS}, {e->colorBuffer, LWPSB_RGBA},  {e->idBuffer, LWPSB_ID},
        {e->ageBuffer, LWPSB_AGE},      {e->velocityBuffer, LWPSB_VEL}, {e->enableBuffer, LWPSB_ENABLE},
    };
    for (const auto& [id, flag] : buffers) {
        EXPECT_EQ(id, reinterpret_cast<LWPSBufID>(system->buffer(flag))) << "buffer " << flag;
        EXPECT_NE(id, nullptr) << "buffer " << flag;
    }

    // The plane lies at y = 1 in world space: the bounds come from the frozen mesh.
    EXPECT_EQ(e->meshMin, Vector3(-1.0, 1.0, -1.0));
    EXPECT_EQ(e->meshMax, Vector3(1.0, 1.0, 1.0));
    EXPECT_EQ(e->meshCentre, Vector3(0.0, 1.0, 0.0));

    ASSERT_EQ(services->envelopes().size(), static_cast<std::size_t>(kEnvelopeCount));
    for (std::int32_t i = 0; i < kEnvelopeCount; ++i) {
        host::Envelope* env = services->envelope(e->envelopes[i]);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(env->channelName, kEnvelopeChannels[i].name);
        EXPECT_EQ(env->ownerName, "VeltraGenerator");
    }
    EXPECT_EQ(e->shelfClient, nullptr) << "this host has no shelf: no subscription";
}

TEST_F(EmitterCreate, OnlyTheFirstEmitterOfTheModuleMovesTheVortices) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B");
    createOn(a);
    createOn(b);
    // The second create finds the mark already set and leaves it alone, while the instance count
    // still rises.
    EXPECT_EQ(moduleSettings.firstEmitterItem, idOf(a));
    EXPECT_EQ(moduleSettings.liveInstanceCount, 2);
}

TEST_F(EmitterCreate, WithoutTheEnvelopeServiceNoHalfMadeEmitterIsLeft) {
    host::Item& plane = addPlane("Emitter");
    // Taken away before create runs, so that creation fails at the envelopes.
    hostServices.vparmFuncs = nullptr;
    EXPECT_EQ(createOn(plane), nullptr);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    EXPECT_EQ(moduleSettings.firstEmitterItem, nullptr);
    // Whatever creation holds when it fails has to be given back, including the particle system
    // and the mesh handle, because no instance is left that could release them later.
    EXPECT_EQ(services->particleSystemCount(), 0u);
    EXPECT_EQ(services->liveMeshCount(), 0u);
}

using EmitterDestroy = HandlerFixture;

TEST_F(EmitterDestroy, TheLastInstanceReleasesTheChainAndTheMonitor) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B");
    ObjectInstance* ea = emitterOn(a);
    ObjectInstance* eb = emitterOn(b);
    // Showing a frame fills the shared frame chain, which both emitters then use.
    showFrame(ea, 5);
    showFrame(eb, 5);
    ASSERT_NE(simulationStore.frameChain, nullptr);

    destroy(ea);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);
    // The mark is cleared and not handed to B at once; B takes it over when it next computes.
    EXPECT_EQ(moduleSettings.firstEmitterItem, nullptr) << "the first emitter is gone";
    EXPECT_NE(simulationStore.frameChain, nullptr) << "another instance still uses the chain";
    EXPECT_NE(progressMonitor(), nullptr);
    EXPECT_EQ(hostSystemOf(a), nullptr) << "A's particle system is detached and destroyed";

    destroy(eb);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    // The live count has reached 0, so the destroy also frees the stores shared by all instances.
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    EXPECT_EQ(progressMonitor(), nullptr);
    EXPECT_EQ(services->particleSystemCount(), 0u);
    EXPECT_TRUE(services->envelopes().empty());
    EXPECT_EQ(services->liveMeshCount(), 0u) << "every mesh handle went back to the host";
}

TEST_F(EmitterDestroy, ADestroyedCopySourceCannotBePasted) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B");
    ObjectInstance* ea = emitterOn(a);
    ObjectInstance* eb = emitterOn(b);
    // The copy source is a raw pointer to an instance. Destroy has to clear it, or the next paste
    // would read freed memory.
    controlRequests.emitterCopySource = ea;
    destroy(ea);
    EXPECT_EQ(controlRequests.emitterCopySource, nullptr);

    // A paste is requested although the source is gone. The new time must take the request off the
    // list without touching B's settings.
    controlRequests.pasteToItem = idOf(b);
    const double dissolve = eb->dissolve;
    newTimeAll(3);
    EXPECT_EQ(eb->dissolve, dissolve);
    EXPECT_EQ(controlRequests.pasteToItem, nullptr) << "a paste without a source is dropped";
}

// The vortices of a destroyed emitter stay in the shared frames; the emitter that carries on
// must not move them with the destroyed emitter's settings.
TEST_F(EmitterDestroy, VorticesOfADestroyedEmitterLoseTheirOwner) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B", {3.0, 0.0, 0.0});
    ObjectInstance* ea = emitterOn(a);
    ObjectInstance* eb = emitterOn(b);
    const double threeVorticesPerFrame = 3.0;
    for (ObjectInstance* e : {ea, eb}) {
        services->envelope(e->envelopes[EnvelopeIndex::turbulences])->setValue(0.0, &threeVorticesPerFrame);
    }
    showFrame(ea, 10);
    showFrame(eb, 10);
    int ownedByA = 0;
    for (const FrameNode* f = simulationStore.frameChain.get(); f; f = f->next.get())
        for (const Vortex* v = f->vortices.get(); v; v = v->next.get()) ownedByA += v->owner == ea;
    ASSERT_GT(ownedByA, 0) << "the test needs vortices born by A";

    destroy(ea);
    for (const FrameNode* f = simulationStore.frameChain.get(); f; f = f->next.get())
        for (const Vortex* v = f->vortices.get(); v; v = v->next.get())
            EXPECT_TRUE(v->owner == nullptr || v->owner == eb);
    // B carries on (and, A gone, becomes the emitter that moves the vortices).
    EXPECT_FALSE(showFrame(eb, 20).empty());
    EXPECT_EQ(moduleSettings.firstEmitterItem, idOf(b));
}

using EmitterNewTime = HandlerFixture;

TEST_F(EmitterNewTime, TheFirstNewTimeStoresNeitherFrameNorTime) {
    ObjectInstance* e = createOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    const double seven = 7.0;
    services->envelope(e->envelopes[EnvelopeIndex::birthRate])->setValue(0.0, &seven);

    rend.newTime(e, 12, 12.0 / 30.0);
    EXPECT_EQ(e->frame, 0);
    EXPECT_EQ(e->time, 0.0);
    EXPECT_EQ(e->skipFirstNewTime, 0);
    EXPECT_EQ(e->birthRate, 10) << "no envelope is evaluated";
    EXPECT_EQ(moduleSettings.sceneFps, 30.0) << "the frame rate is taken even so";

    rend.newTime(e, 12, 12.0 / 30.0);
    EXPECT_EQ(e->frame, 12);
    EXPECT_EQ(e->time, 12.0 / 30.0);
    EXPECT_EQ(e->birthRate, 7);
}

TEST_F(EmitterNewTime, SettingsAreNotEvaluatedWhileTheSimulationIsOffOrOutOfRange) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    const double seven = 7.0;
    services->envelope(e->envelopes[EnvelopeIndex::birthRate])->setValue(0.0, &seven);

    moduleSettings.simulationEnabled = 0;
    newTimeAll(5);
    EXPECT_EQ(e->frame, 5) << "frame and time are stored all the same";
    EXPECT_EQ(e->birthRate, 10);

    moduleSettings.simulationEnabled = 1;
    newTimeAll(61);  // past the preview range's end, 60
    EXPECT_EQ(e->birthRate, 10);
    newTimeAll(60);
    EXPECT_EQ(e->birthRate, 7);
}

TEST_F(EmitterNewTime, EachNewTimeGivesTheOldMeshBackToTheHost) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    // Each new time fetches a mesh handle. If the previous one were kept, the count would grow
    // with every frame.
    for (int f = 1; f <= 5; ++f) newTimeAll(f);
    EXPECT_NE(e->meshInfo, nullptr);
    EXPECT_EQ(services->liveMeshCount(), 1u) << "only the newest mesh handle is held";
}

TEST_F(EmitterNewTime, AnotherFrameLiftsACancel) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    // Gives the emitter a known frame, so the next call at 4 is a repeat and the one at 5 a
    // change.
    newTimeAll(4);
    moduleSettings.computeAborted = 1;
    // The host may announce the same frame more than once. Lifting the cancel on a repeat would
    // restart the computation that was just stopped.
    newTimeAll(4);
    EXPECT_EQ(moduleSettings.computeAborted, 1) << "the same frame again";
    newTimeAll(5);
    EXPECT_EQ(moduleSettings.computeAborted, 0);
    EXPECT_EQ(e->frame, 5);
}

using ControlCentreRequests = HandlerFixture;

TEST_F(ControlCentreRequests, CopyThenPasteMovesTheSettingsAtTheNextNewTimes) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B");
    ObjectInstance* ea = emitterOn(a);
    ObjectInstance* eb = emitterOn(b);
    // Both values differ from what B holds, 0.3 and 0, so a paste is visible in either group of
    // settings.
    ea->dissolve = 0.7;
    ea->useColorGradient = 1;

    // A request names an item, not an instance. It is served at a new time, when the emitter on
    // that item finds its own id in it and clears it.
    controlRequests.copyFromItem = idOf(a);
    newTimeAll(8);
    EXPECT_EQ(controlRequests.emitterCopySource, ea);
    EXPECT_EQ(controlRequests.copyFromItem, nullptr);
    EXPECT_EQ(controlRequests.lastEmitterFrame, 8);
    EXPECT_EQ(eb->dissolve, 0.3) << "copying alone changes nothing";

    controlRequests.pasteToItem = idOf(b);
    controlRequests.includeGradient = 0;
    // The frame is still 8: a paste needs a new time but no change of frame.
    newTimeAll(8);
    EXPECT_EQ(eb->dissolve, 0.7);
    EXPECT_EQ(eb->useColorGradient, 0) << "the gradient group stays: Include Gradient is off";
    EXPECT_EQ(controlRequests.pasteToItem, nullptr);
    EXPECT_EQ(controlRequests.pasteInProgress, 0);
    EXPECT_EQ(controlRequests.emitterCopySource, ea) << "the source stays for further pastes";

    // The earlier request was used up, so the paste is asked for again, this time with the
    // gradient group included.
    controlRequests.pasteToItem = idOf(b);
    controlRequests.includeGradient = 1;
    newTimeAll(9);
    EXPECT_EQ(eb->useColorGradient, 1);
}

// A stand-in for the control centre's open panel: what was pushed into its controls.
struct PanelLog {
    std::vector<std::pair<unsigned, std::string>> texts;
    std::vector<std::pair<unsigned, int>> integers;
    int refreshes = 0;
};
// The panel callbacks are plain function pointers, and a lambda can convert to one just when it
// captures nothing. The log therefore has to be global.
PanelLog panelLog;

TEST_F(ControlCentreRequests, LastComputedFrameIsPushedIntoAnOpenPanelWhileComputing) {
    panelLog = PanelLog{};
    LWXPanelFuncs panels{};
    panels.formSet = [](LWXPanelID, unsigned cid, const void* value) {
        if (cid == kControlLastComputedFrame) panelLog.texts.emplace_back(cid, static_cast<const char*>(value));
        else panelLog.integers.emplace_back(cid, *static_cast<const int*>(value));
    };
    panels.viewRefresh = [](LWXPanelID) { ++panelLog.refreshes; };
    hostServices.panelFuncs = &panels;

    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 3);
    EXPECT_EQ(panelLog.refreshes, 0) << "no panel open: nothing to refresh";
    EXPECT_STREQ(controlRequests.lastFrameText.c_str(), "3") << "the value is kept all the same";

    int panelTag = 0;
    controlRequests.panel = reinterpret_cast<LWXPanelID>(&panelTag);
    moduleSettings.showHostParticles = 1;
    showFrame(e, 5);
    ASSERT_EQ(panelLog.texts.size(), 2u) << "one refresh per computed frame";
    EXPECT_EQ(panelLog.texts[0].second, "4");
    EXPECT_EQ(panelLog.texts[1].second, "5");
    ASSERT_EQ(panelLog.integers.size(), 2u);
    EXPECT_EQ(panelLog.integers[1], std::make_pair(kControlShowHostParticles, 1));
    EXPECT_EQ(panelLog.refreshes, 2);
    controlRequests.panel = nullptr;
    hostServices.panelFuncs = nullptr;
}

TEST_F(ControlCentreRequests, WithoutAChainTheLastComputedFrameIsThePreviewStart) {
    // No frame has been shown, so there is no chain to ask and the answer falls back to the start
    // of the preview range.
    scene.previewStart = 12;
    EXPECT_EQ(lastComputedFrame(), 12);
}

using EmitterCallbacks = HandlerFixture;

TEST_F(EmitterCallbacks, DescriptionTellsWhetherTheSimulationIsOn) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    const std::pair<int, const char*> cases[] = {{0, "Veltra DISABLED!"}, {1, "Veltra Generator"}};
    for (const auto& [enabled, text] : cases) {
        // The description is read from the shared switch at each call, so one instance gives both
        // texts in turn.
        moduleSettings.simulationEnabled = enabled;
        EXPECT_STREQ(inst.descln(e), text) << "simulationEnabled " << enabled;
    }
}

TEST_F(EmitterCallbacks, UseItemsListsTheWindObjectWhenTheSceneHasIt) {
    host::Item& emitterItem = addPlane("Emitter");
    // Objects are numbered from 1 in the order they are added: the emitter is 1 and this one 2.
    host::Item& second = addPlane("Wind");
    scene.addItem("Light", host::ItemType::Light);  // not an object: never a wind item
    ObjectInstance* e = emitterOn(emitterItem);
    struct Case {
        std::int32_t windObjectIndex;
        LWItemID second;
    };
    // Index 0 means no wind object, 2 is the second plane, and 3 has no object behind it, since
    // the light does not count. The first and last both give a list holding just the emitter's own
    // item.
    const Case cases[] = {{0, nullptr}, {2, idOf(second)}, {3, nullptr}};
    for (const Case& c : cases) {
        e->windObjectIndex = c.windObjectIndex;
        const LWItemID* list = item.useItems(e);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0], idOf(emitterItem)) << "wind object " << c.windObjectIndex;
        EXPECT_EQ(list[1], c.second) << "wind object " << c.windObjectIndex;
        // The list ends at its first null, so the third entry may be read only when the second is
        // filled.
        if (list[1]) {
            EXPECT_EQ(list[2], nullptr);
        }
    }
}

TEST_F(EmitterCallbacks, ChangeIDFollowsTheItemTheFirstEmitterAndTheWindObject) {
    host::Item& a = addPlane("A");
    host::Item& wind = addPlane("Wind");
    host::Item& third = addPlane("Third");
    ObjectInstance* e = emitterOn(a);
    // Index 2 is the wind plane, with A as 1 and Third as 3. The instance keeps this index and not
    // an id, so changeID has to turn it into an id, look up the pair and turn the new id back into
    // an index.
    e->windObjectIndex = 2;
    e->noWindObject = 0;

    // The host renumbered A as the third object's id and the wind object as A's place.
    const LWItemID pairs[] = {idOf(a), idOf(third), idOf(wind), idOf(a), nullptr, nullptr};
    // The pairs are old id then new id, ended by a null. A's pair moves the emitter to Third, and
    // the wind's pair gives A's id, which is object 1.
    item.changeID(e, pairs);
    EXPECT_EQ(e->itemId, idOf(third));
    EXPECT_EQ(moduleSettings.firstEmitterItem, idOf(third));
    EXPECT_EQ(e->windObjectIndex, 1) << "the wind object now has the first object's id";
    EXPECT_EQ(e->noWindObject, 0);

    // The wind object removed: no wind object any more.
    const LWItemID removal[] = {idOf(a), nullptr, nullptr, nullptr};
    // A null new id means the object is gone. The index is 1 at this point, so the pair names the
    // wind object; the emitter itself now has Third's id and is not affected.
    item.changeID(e, removal);
    EXPECT_EQ(e->windObjectIndex, 0);
    EXPECT_EQ(e->noWindObject, 1);
}

TEST_F(EmitterCallbacks, ChangeIDOfAnotherEmitterLeavesTheFirstEmitterAlone) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B");
    host::Item& c = addPlane("C");
    emitterOn(a);
    ObjectInstance* eb = emitterOn(b);
    // The list also renames A, the first emitter, but this call goes to B's instance. It may move
    // the mark only when the mark names its own item.
    const LWItemID pairs[] = {idOf(b), idOf(c), idOf(a), idOf(b), nullptr, nullptr};
    item.changeID(eb, pairs);
    EXPECT_EQ(eb->itemId, idOf(c));
    EXPECT_EQ(moduleSettings.firstEmitterItem, idOf(a)) << "A's own changeID moves it";
}

// All pairs of a renumbering hold at once: the emitter takes the new id of the first pair
// naming its item, even when a later pair moves that new id on again (B's new id is C, C's
// new id is A).
TEST_F(EmitterCallbacks, ChangeIDTakesTheFirstPairNamingTheItemOnly) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B");
    host::Item& c = addPlane("C");
    ObjectInstance* eb = emitterOn(b);
    ASSERT_EQ(moduleSettings.firstEmitterItem, idOf(b));
    // Applied one after the other, the pairs would carry B to C and on to A. Stopping at the first
    // match leaves it at C, and the first-emitter mark must follow the same rule.
    const LWItemID pairs[] = {idOf(b), idOf(c), idOf(c), idOf(a), nullptr, nullptr};
    item.changeID(eb, pairs);
    EXPECT_EQ(eb->itemId, idOf(c));
    EXPECT_EQ(moduleSettings.firstEmitterItem, idOf(c));
    const LWItemID back[] = {idOf(c), idOf(b), nullptr, nullptr};  // the host's ids again
    item.changeID(eb, back);
}

TEST_F(EmitterCallbacks, RenderInitAndCleanupFrameTheRendering) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    // A null return reports no error. A preview does not count as rendering, so the flag stays 0.
    EXPECT_EQ(rend.init(e, LWINIT_PREVIEW), nullptr);
    EXPECT_EQ(moduleSettings.renderingActive, 0);
    EXPECT_EQ(rend.init(e, LWINIT_RENDER), nullptr);
    EXPECT_EQ(moduleSettings.renderingActive, 1);
    // Cleanup closes what a render init opened; without it the module would go on believing that a
    // render is running.
    rend.cleanup(e);
    EXPECT_EQ(moduleSettings.renderingActive, 0);
}

TEST_F(EmitterCallbacks, CopyClonesEverySettingIncludingTheGradient) {
    ObjectInstance* ea = emitterOn(addPlane("A"));
    ObjectInstance* eb = emitterOn(addPlane("B"));
    ea->dissolve = 0.6;
    ea->useColorGradient = 1;
    controlRequests.includeGradient = 0;  // the control centre's switch does not bind a clone
    // The destination comes first and the source second, and null again means no error.
    EXPECT_EQ(inst.copy(eb, ea), nullptr);
    EXPECT_EQ(eb->dissolve, 0.6);
    EXPECT_EQ(eb->useColorGradient, 1);
}

TEST_F(EmitterCallbacks, SaveWritesTheWholeBlockEvenAfterAGradientPreset) {
    ObjectInstance* ea = emitterOn(addPlane("A"));
    ObjectInstance* eb = emitterOn(addPlane("B"));
    // Left at 1, the flag would limit the next save to the gradient, and a scene would lose its
    // other settings. Save has to ignore it and clear it.
    ea->gradientOnlySave = 1;  // left so by a gradient preset
    ea->dissolve = 0.75;       // exact in float
    host::MemorySaveState out(LWIO_BINARY);
    EXPECT_EQ(inst.save(ea, out.state()), nullptr);
    EXPECT_EQ(ea->gradientOnlySave, 0);

    host::MemoryLoadState in(out);
    // Switched on first, so that load can be seen to switch it off.
    moduleSettings.simulationEnabled = 1;
    EXPECT_EQ(inst.load(eb, in.state()), nullptr);
    // The dissolve is not part of the gradient, so getting it back proves that more than the
    // gradient was written.
    EXPECT_EQ(eb->dissolve, 0.75) << "a full block was written";
    EXPECT_EQ(moduleSettings.simulationEnabled, 0) << "loading a scene switches the simulation off";
}

// A stand-in for the host's preset shelf: the subscriptions made and cancelled.
struct ShelfLog {
    std::string name, subName;
    void* userData = nullptr;
    // Starts at a value the subscription does not use, so a call that never came cannot pass the
    // flags check.
    int flags = -1;
    LWShelfLoadOkFunc* loadOk = nullptr;
    LWShelfLoadFunc* load = nullptr;
    LWShelfSaveFunc* save = nullptr;
    std::vector<LWShelfCltID> unsubscribed;
};
// Global for the same reason as the panel log: the shelf callbacks cannot capture anything.
ShelfLog shelfLog;
int shelfTag = 0;

TEST_F(EmitterCallbacks, TheEmitterSubscribesToThePresetShelfForItsLifetime) {
    shelfLog = ShelfLog{};
    LWShelfFuncs shelf{};
    shelf.subscribe = [](const char* name, const char* subName, void* userData, int flags,
                         LWShelfLoadOkFunc* loadOk, LWShelfLoadFunc* load, LWShelfSaveFunc* save) {
        shelfLog.name = name;
        shelfLog.subName = subName;
        shelfLog.userData = userData;
        shelfLog.flags = flags;
        shelfLog.loadOk = loadOk;
        shelfLog.load = load;
        shelfLog.save = save;
        // The address of shelfTag serves as the client handle, which the test can recognise later
        // in the instance and in the unsubscribe call.
        return reinterpret_cast<LWShelfCltID>(&shelfTag);
    };
    shelf.unsubscribe = [](LWShelfCltID client) { shelfLog.unsubscribed.push_back(client); };
    // Installed before the emitter exists, because the subscription is made during its creation.
    hostServices.shelfFuncs = &shelf;

    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    EXPECT_EQ(shelfLog.name, "MasterHandler");
    EXPECT_EQ(shelfLog.subName, "Veltra");
    EXPECT_EQ(shelfLog.flags, 4);
    // The shelf passes this pointer back to its callbacks, so it has to be the instance for a
    // preset to reach the right emitter.
    EXPECT_EQ(shelfLog.userData, e);
    EXPECT_EQ(e->shelfClient, reinterpret_cast<LWShelfCltID>(&shelfTag));
    ASSERT_TRUE(shelfLog.loadOk && shelfLog.load && shelfLog.save);
    EXPECT_EQ(shelfLog.loadOk(e), 1) << "every preset may be applied";

    // A preset saved from the emitter and applied again: settings back, the gradient shown.
    e->dissolve = 0.625;
    host::MemorySaveState out(LWIO_BINARY);
    shelfLog.save(e, out.state());
    // Overwritten between save and load, so that the 0.625 seen afterwards can come only from the
    // preset. It is 5/8, which a float holds exactly.
    e->dissolve = 0.1;
    host::MemoryLoadState in(out);
    shelfLog.load(e, in.state());
    EXPECT_EQ(e->dissolve, 0.625);
    // The test never switches the gradient on; applying the preset does.
    EXPECT_EQ(e->useColorGradient, 1);

    destroy(e);
    // One cancellation with the handle from the subscription. The shelf stays installed until
    // after the destroy, since destroy calls into it.
    EXPECT_EQ(shelfLog.unsubscribed, (std::vector<LWShelfCltID>{reinterpret_cast<LWShelfCltID>(&shelfTag)}));
    hostServices.shelfFuncs = nullptr;
}

TEST_F(EmitterCallbacks, ClearingEmptiesTheFirstParticleSystemOfEveryObject) {
    moduleSettings.showHostParticles = 1;
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B", {4.0, 0.0, 0.0});
    ObjectInstance* ea = emitterOn(a);
    ObjectInstance* eb = emitterOn(b);
    // A second system on B, not the emitter's: the clearing leaves it alone.
    const LWPSysFuncs& ps = *hostServices.particleFuncs;
    // Attached after the emitter's own system, so it is the second on B.
    LWPSysID other = ps.create(LWPSB_POS, LWPST_PRTCL);
    ps.attach(other, idOf(b));
    ps.addParticle(other);

    // Every emitter gets its new time before either is drawn, and drawing is what fills the host's
    // systems.
    newTimeAll(4);
    draw(ea);
    draw(eb);
    // Both must hold particles first, or the zero counts after the clearing would mean nothing.
    ASSERT_GT(hostSystemOf(a)->count(), 0);
    ASSERT_GT(hostSystemOf(b)->count(), 0);

    clearHostParticleSystems();
    EXPECT_EQ(hostSystemOf(a)->count(), 0);
    EXPECT_EQ(hostSystemOf(b)->count(), 0);
    EXPECT_EQ(services->particleSystem(other)->count(), 1);
    // The test created this system, so it also detaches and destroys it.
    ps.detach(other, idOf(b));
    ps.destroy(other);
}

// Other tools' particle systems: one on an item without an emitter, one attached to an emitter's
// item before the emitter's own. "Enable Veltra" off and the render cleanup empty the systems
// the module fills and leave those alone.
TEST_F(EmitterCallbacks, ClearingLeavesOtherToolsParticleSystemsAlone) {
    moduleSettings.showHostParticles = 1;
    moduleSettings.simulationEnabled = 1;
    const LWPSysFuncs& ps = *hostServices.particleFuncs;
    // Makes a system that does not belong to the module, attached to the item and holding two
    // particles, so the count must stay at 2 throughout.
    auto otherSystemOn = [&](host::Item& item) {
        LWPSysID other = ps.create(LWPSB_POS, LWPST_PRTCL);
        ps.attach(other, idOf(item));
        ps.addParticle(other);
        ps.addParticle(other);
        return other;
    };
    host::Item& bystander = addPlane("Bystander", {-4.0, 0.0, 0.0});
    LWPSysID alone = otherSystemOn(bystander);
    host::Item& shared = addPlane("Shared");
    // Attached before the emitter exists, so this one comes first on the item. Choosing the first
    // system of an item would therefore empty the wrong one; the clearing has to go by the system
    // the emitter made.
    LWPSysID first = otherSystemOn(shared);
    ObjectInstance* e = emitterOn(shared);
    ASSERT_NE(e->particleSystem, first);

    for (const char* trigger : {"Enable Veltra off", "render cleanup"}) {
        // The second pass shows frame 6 instead of 4, which fills the emitter's system again after
        // the first pass emptied it.
        showFrame(e, std::string(trigger) == "render cleanup" ? 6 : 4);
        ASSERT_GT(services->particleSystem(e->particleSystem)->count(), 0) << trigger;
        if (std::string(trigger) == "render cleanup") {
            // With both switches on, cleanup keeps the particles, so the simulation is switched
            // off before it is called.
            moduleSettings.simulationEnabled = 0;
            rend.cleanup(e);
        } else {
            clearHostParticleSystems();
        }
        EXPECT_EQ(services->particleSystem(e->particleSystem)->count(), 0) << trigger;
        EXPECT_EQ(services->particleSystem(alone)->count(), 2) << trigger;
        EXPECT_EQ(services->particleSystem(first)->count(), 2) << trigger;
        // The second pass left the simulation off, so the switch is restored before anything else
        // runs.
        moduleSettings.simulationEnabled = 1;
    }
    // Both foreign systems are the test's own, and each is detached from the item it was attached
    // to before it is destroyed.
    for (auto [system, item] : {std::pair{alone, &bystander}, std::pair{first, &shared}}) {
        ps.detach(system, idOf(*item));
        ps.destroy(system);
    }
}

TEST_F(EmitterCallbacks, CleanupKeepsTheHostParticlesWhileBothSwitchesAreOn) {
    moduleSettings.showHostParticles = 1;
    host::Item& a = addPlane("A");
    ObjectInstance* e = emitterOn(a);
    showFrame(e, 4);
    ASSERT_GT(hostSystemOf(a)->count(), 0);
    // The opposite case to the render cleanup above: nothing has been switched off, so the
    // particles must remain visible after the render.
    rend.cleanup(e);
    EXPECT_GT(hostSystemOf(a)->count(), 0);
}

}  // namespace
}  // namespace veltra
