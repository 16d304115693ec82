// Copy and paste through the control centre: the buttons leave a request and send the host to
// the last emitter frame; the new times that follow serve it, in the instances of the kind the
// artist had chosen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/control/control_fixture.h"

namespace veltra::testing {
namespace {

using Commands = std::vector<std::string>;

// Drives copy and paste between items that carry emitters, collision objects or vortex
// controllers. A button press records an item in controlRequests and sends GoToFrame and Pause,
// but the command function only records their text, so a test must call the new times itself
// before it looks for a result. The new time of the matching instance then turns a copy request
// into a recorded source, or a paste request into changed settings. The class adds a vortex
// handler to the fixture and destroys the vortex instances created through it.
class ControlCopyPaste : public ControlCentreFixture {
protected:
    // The handler record only points at the three tables, so they are linked before
    // setUpVortexHandler runs; create, destroy and newTime are called through them afterwards.
    void SetUp() override {
        ControlCentreFixture::SetUp();
        vortexHandler.inst = &vortexInst;
        vortexHandler.item = &vortexItem;
        vortexHandler.rend = &vortexRend;
        ASSERT_EQ(setUpVortexHandler(&vortexHandler), AFUNC_OK);
    }
    // Vortex instances go first, while the panel service and the shared state that the base
    // teardown drops or resets are still in place.
    void TearDown() override {
        for (LWInstance v : vortices) vortexInst.destroy(v);
        vortices.clear();
        ControlCentreFixture::TearDown();
    }

    // Gives the controller no first new time, unlike collisionOn, so a test decides when one
    // happens. A failed create fails the test without stopping it: the server is then listed with
    // a null instance and null is returned.
    VortexController* vortexOn(host::Item& it) {
        LWError error = nullptr;
        LWInstance v = vortexInst.create(vortexInst.priv, idOf(it), &error);
        EXPECT_NE(v, nullptr);
        if (v) vortices.push_back(v);
        attachServer(it, kVortexServer, v);
        return static_cast<VortexController*>(v);
    }
    // newTimeEverything does not reach vortex controllers, so they get their new times here. The
    // scene itself is not moved; the time is worked out from the frame.
    void newTimeVortices(int frame) {
        for (LWInstance v : vortices) vortexRend.newTime(v, frame, scene.timeOfFrame(frame));
    }

    // Chooses the kind and the entry, then presses the button.
    void pressOn(host::Panel& panel, const char* kind, const char* entry, const char* button) {
        // The kind comes before the entry, because the Object list holds the entries of the chosen
        // kind.
        panel.set("Selection", kind);
        panel.set("Object", entry);
        // Choosing can send commands of its own, so they are dropped here and the next
        // takeCommands holds just what the button sent.
        takeCommands();
        panel.press(button);
    }

    LWInstanceFuncs vortexInst{};
    LWItemFuncs vortexItem{};
    LWRenderFuncs vortexRend{};
    LWCustomObjHandler vortexHandler{};
    // Handles that TearDown still has to destroy.
    std::vector<LWInstance> vortices;
};

// Settings of the source that differ from the target's defaults: the spin variations (always
// copied) and the gradient group's colour mixing and "Use Color Gradient" (copied only with
// "Include Gradient").
TEST_F(ControlCopyPaste, AnEmitterPasteCopiesTheGradientOnlyWithIncludeGradient) {
    // The last two fields are what the target must hold after the paste.
    struct Case {
        const char* includeGradient;
        std::int32_t colorMixing;
        std::int32_t useColorGradient;
    };
    // With "on" the target takes the source's 2 and 1; with "off" it keeps its own 0 and 0,
    // although spinVariation is copied in both passes.
    const Case cases[] = {{"on", 2, 1}, {"off", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.includeGradient);
        // Each pass has its own names, such as "source on" and "source off", so an entry chosen by
        // name cannot match an item of the other pass.
        const std::string suffix = c.includeGradient;
        ObjectInstance* source = emitterItem("source " + suffix);
        ObjectInstance* target = emitterItem("target " + suffix);
        source->spinVariation = 0.75;
        source->colorMixing = 2;
        source->useColorGradient = 1;
        // The target must start at a value other than the source's 0.75, or the check after the
        // paste would prove nothing.
        ASSERT_EQ(target->spinVariation, 0.5);
        // Makes 7 the last emitter frame, which is where the 7 in the expected GoToFrame commands
        // comes from.
        newTimeAll(7);
        host::Panel& panel = open();

        pressOn(panel, "Emitters", ("source " + suffix).c_str(), "Copy Settings");
        EXPECT_EQ(takeCommands(), (Commands{"GoToFrame 7", "Pause"}));
        // The request names the item; the instance is known only once its new time has served the
        // request.
        EXPECT_EQ(controlRequests.copyFromItem, source->itemId);
        EXPECT_FALSE(panel.enableState("Paste Settings").enabled) << "not served yet";
        EXPECT_EQ(panel.enableState("Paste Settings").reason, "Nothing to paste");
        newTimeAll(7);  // what "GoToFrame 7" makes the host do
        EXPECT_EQ(controlRequests.emitterCopySource, source);
        EXPECT_EQ(controlRequests.copyFromItem, nullptr);
        EXPECT_TRUE(panel.enableState("Paste Settings").enabled);
        // The recorded emitter source survives a change of kind: control 0x8019 reads 0 under the
        // vortex kind and 1 again once "Emitters" is back.
        panel.set("Selection", "Vortex Controllers");
        EXPECT_EQ(panel.read(0x8019).integer, 0) << "vortex settings are not pasted from here";
        panel.set("Selection", "Emitters");
        EXPECT_EQ(panel.read(0x8019).integer, 1);

        panel.set("Object", ("target " + suffix).c_str());
        panel.set("Include Gradient", c.includeGradient);
        // Same steps as pressOn, written out because "Include Gradient" has to be set before the
        // button is pressed.
        takeCommands();
        panel.press("Paste Settings");
        EXPECT_EQ(takeCommands(), (Commands{"GoToFrame 7", "Pause"}));
        EXPECT_EQ(target->spinVariation, 0.5) << "the paste waits for the new time";
        newTimeAll(7);
        EXPECT_EQ(controlRequests.pasteToItem, nullptr);
        EXPECT_EQ(target->spinVariation, 0.75);
        EXPECT_EQ(target->colorMixing, c.colorMixing);
        EXPECT_EQ(target->useColorGradient, c.useColorGradient);
        EXPECT_EQ(source->spinVariation, 0.75);
        // The recorded source is a plain pointer, so it has to be cleared when its emitter goes.
        destroy(source);
        EXPECT_EQ(controlRequests.emitterCopySource, nullptr) << "a destroyed emitter is no source";
        destroy(target);
        // The next pass opens the control centre again and must not find this pass's panel.
        panelService->destroyAll();
    }
}

TEST_F(ControlCopyPaste, CopyAndPasteStopPlaybackAtTheLastEmitterFrame) {
    emitterItem("fire");
    newTimeAll(12);
    host::Panel& panel = open();
    startStopPressed();
    // Playback must really be on here, or the 0 expected after the copy would already have been
    // true.
    ASSERT_EQ(controlRequests.playing, 1);
    pressOn(panel, "Emitters", "fire", "Copy Settings");
    EXPECT_EQ(takeCommands(), (Commands{"GoToFrame 12", "Pause"}));
    EXPECT_EQ(controlRequests.playing, 0);
    // The copy stopped playback, so it is started again to let the paste show that it stops it
    // too.
    startStopPressed();
    newTimeAll(12);
    pressOn(panel, "Emitters", "fire", "Paste Settings");
    EXPECT_EQ(takeCommands(), (Commands{"GoToFrame 12", "Pause"}));
    EXPECT_EQ(controlRequests.playing, 0);
    EXPECT_EQ(controlRequests.copyFromItem, nullptr) << "a paste withdraws a pending copy";
}

// An item carrying an emitter and a collision object: the copy made under "Colision Objects"
// goes to its collision object, whichever of its instances the host asks first.
TEST_F(ControlCopyPaste, ARequestGoesToTheKindItWasMadeFor) {
    host::Item* both = nullptr;
    emitterItem("both", &both);
    CollisionInstance* source = collisionOn(*both);
    host::Item& floor = addPlane("floor");
    CollisionInstance* target = collisionOn(floor);
    // Bounce 0.25 and killParticles 1 differ from an untouched collision object's 1.0 and 0, so
    // finding them on the target shows that the paste arrived.
    CollisionSettings bouncy;
    bouncy.killParticles = 1;
    bouncy.collisionBounce = 0.25;
    bouncy.collisionSlide = 0.5;
    applyCollisionSettings(*source, bouncy);
    host::Panel& panel = open();

    pressOn(panel, "Colision Objects", "both", "Copy Settings");
    newTimeEverything(3);  // the emitter's new time comes first
    // newTimeAll runs before the loop over the collision objects, so an emitter that ignored the
    // kind would have taken the request and left this source null.
    EXPECT_EQ(controlRequests.collisionCopySource, source);
    EXPECT_EQ(controlRequests.emitterCopySource, nullptr);

    pressOn(panel, "Colision Objects", "floor", "Paste Settings");
    newTimeEverything(3);
    const CollisionSettings pasted = collisionSettingsOf(*target);
    EXPECT_EQ(pasted.killParticles, 1);
    EXPECT_DOUBLE_EQ(pasted.collisionBounce, 0.25);
    EXPECT_DOUBLE_EQ(pasted.collisionSlide, 0.5);
    EXPECT_EQ(controlRequests.pasteToItem, nullptr);
}

// The new time must withdraw the paste request even when there is no source, and leave the target
// at its defaults of 0 and 1.0.
TEST_F(ControlCopyPaste, APasteWithoutASourceChangesNothing) {
    host::Item& floor = addPlane("floor");
    CollisionInstance* target = collisionOn(floor);
    host::Panel& panel = open();
    panel.set("Selection", "Colision Objects");
    EXPECT_FALSE(panel.enableState("Paste Settings").enabled);
    // Calls the button's handler directly, since the panel shows the button as disabled.
    pasteSettingsPressed();  // a host that ignores the enable rule
    newTimeEverything(0);
    EXPECT_EQ(controlRequests.pasteToItem, nullptr);
    const CollisionSettings kept = collisionSettingsOf(*target);
    EXPECT_EQ(kept.killParticles, 0);
    EXPECT_DOUBLE_EQ(kept.collisionBounce, 1.0);
}

TEST_F(ControlCopyPaste, ADestroyedSourceCannotBePasted) {
    host::Item& floor = addPlane("floor");
    CollisionInstance* source = collisionOn(floor);
    host::Panel& panel = open();
    pressOn(panel, "Colision Objects", "floor", "Copy Settings");
    newTimeEverything(0);
    ASSERT_EQ(controlRequests.collisionCopySource, source);
    collisionInst.destroy(source);
    // TearDown destroys every handle left in the list, so this one is taken out to avoid
    // destroying it twice. The cast through ObjectInstance mirrors the one in collisionOn, so the
    // address compared is the one that was stored.
    std::erase(collisions, static_cast<LWInstance>(static_cast<ObjectInstance*>(source)));
    EXPECT_EQ(controlRequests.collisionCopySource, nullptr);
    EXPECT_EQ(panel.read(0x8019).integer, 0);
}

// The source is kept in vortexControllerState, apart from the sources in controlRequests. A second
// controller is there so that the refused paste has a possible target.
TEST_F(ControlCopyPaste, AVortexControllerCopyIsRecordedButNotOfferedForPaste) {
    host::Item& first = scene.addItem("swirl");
    host::Item& second = scene.addItem("twirl");
    VortexController* source = vortexOn(first);
    vortexOn(second);
    host::Panel& panel = open();
    pressOn(panel, "Vortex Controllers", "swirl", "Copy Settings");
    newTimeVortices(0);
    EXPECT_EQ(vortexControllerState.vortexCopySource, source);
    EXPECT_EQ(controlRequests.copyFromItem, nullptr);
    panel.set("Object", "twirl");
    const host::EnableState paste = panel.enableState("Paste Settings");
    EXPECT_FALSE(paste.enabled);
    EXPECT_EQ(paste.reason, "Nothing to paste");
}

// The request names the very item that carries the controller, so only the kind can make the
// controller leave it alone. The request must then stay pending, not be cleared.
TEST_F(ControlCopyPaste, ACopyUnderAnotherKindIsNotTakenByAVortexController) {
    host::Item& swirl = scene.addItem("swirl");
    vortexOn(swirl);
    attachServer(swirl, kPlayerServer);  // listed as a player as well; no player instance here
    host::Panel& panel = open();
    pressOn(panel, "Players", "swirl", "Copy Settings");
    newTimeVortices(0);
    EXPECT_EQ(vortexControllerState.vortexCopySource, nullptr);
    EXPECT_EQ(controlRequests.copyFromItem, idOf(swirl)) << "left for the item's player";
}

}  // namespace
}  // namespace veltra::testing
