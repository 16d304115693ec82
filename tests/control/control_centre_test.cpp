// The control centre's panel, its object list and the command texts of its buttons, on the
// stand-in host's panel service with a generic that records every command.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "tests/control/control_fixture.h"

namespace veltra::testing {
namespace {

using Commands = std::vector<std::string>;

// Drives the control centre through the panel service as a user would and checks three outcomes:
// what the panel shows, what the module-wide state holds and which command texts were sent. A test
// first puts items into the scene, then calls open(), then acts with set() or press(), or calls a
// handler directly. takeCommands() hands over the commands recorded so far and empties the record,
// so it is also called just before an action to leave only that action's commands for the
// comparison.
class ControlCentre : public ControlCentreFixture {
protected:
    // Builds the expected text with the same itemIdText the module offers, so tests that use it
    // check which item was selected, not how its id is written. The digits themselves are checked
    // against literal texts in the test of item ids.
    std::string select(const host::Item& it) { return "SelectItem " + std::string(itemIdText(idOf(it)).c_str()); }
};

TEST_F(ControlCentre, ShowsEveryControlInOrderWithItsPopups) {
    host::Panel& panel = open();
    EXPECT_TRUE(panel.isOpen());
    EXPECT_EQ(controlRequests.panel, panel.id());
    // The panel carries the address of controlRequests as its instance, the same address that the
    // instance updates report when a switch is turned off.
    EXPECT_EQ(panel.instance(), &controlRequests);
    struct Expected {
        unsigned cid;
        const char* label;
        const char* ctrlClass;
    };
    // The position in this table matters as well as the content: row i is compared with the
    // panel's control i. The cids do not rise along the list, so they cannot stand in for the
    // order.
    const Expected expected[] = {
        {0x8002, "Enable Veltra", "iBoolean"},         {0x801b, "Last Computed Frame", "sInfo"},
        {0x8004, "Reset Simulation", "vButton"},       {0x8018, "START/STOP Simulation", "vButton"},
        {0x8003, "Selection", "iPopChoice"},           {0x8005, "Object", "iPopChoice"},
        {0x8012, "Change Settings", "vButton"},        {0x8007, "Copy Settings", "vButton"},
        {0x8008, "Paste Settings", "vButton"},         {0x800c, "Include Gradient", "iBoolean"},
        {0x800d, "Detach plugin", "vButton"},          {0x8013, "Plugin Type", "iPopChoice"},
        {0x800e, "Attach plugin", "vButton"},          {0x8016, "Show LW Particles", "iBoolean"},
        {0x8015, "Show Vortexes", "iBoolean"},         {0x8017, "Show Wind Vector", "iBoolean"},
        {0x801a, "Show Collision Mesh", "iBoolean"},   {0x8014, "----selected id----", "iBoolean"},
        {0x8019, "----enable paste----", "iBoolean"},
    };
    // This has to stop the test on a mismatch, because the loop below indexes controls() up to the
    // size of the expected table and would read past a shorter list.
    ASSERT_EQ(panel.controls().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(panel.controls()[i].cid, expected[i].cid) << i;
        EXPECT_EQ(panel.controls()[i].label, expected[i].label) << i;
        EXPECT_EQ(panel.controls()[i].ctrlClass, expected[i].ctrlClass) << i;
    }
    EXPECT_EQ(panel.popupEntries("Selection"),
              (Commands{"Unused Objects", "Emitters", "Colision Objects", "Vortex Controllers", "Players"}));
    EXPECT_EQ(panel.popupEntries("Plugin Type"),
              (Commands{"VeltraGenerator", "VeltraCollision", "VeltraVortex", "VeltraPlayer"}));
    // The activation's starting choices: kind "Emitters", first entry, first server.
    EXPECT_EQ(panel.read("Selection").integer, 1);
    EXPECT_EQ(panel.read("Object").integer, 0);
    EXPECT_EQ(panel.read("Plugin Type").integer, 0);
    // Both controls are hidden but still carry values that other tests read by cid: 0x8014 is 1
    // while an item is selected, and 0x8019 is 1 when the kind shown has a copy source.
    EXPECT_TRUE(panel.isHidden(0x8014));
    EXPECT_TRUE(panel.isHidden(0x8019));
    EXPECT_TRUE(takeCommands().empty()) << "opening the panel sends nothing";
}

TEST_F(ControlCentre, ItemIdsAreWrittenAsEightUpperCaseHexadecimalDigits) {
    struct Case {
        std::uintptr_t id;
        const char* command;
    };
    // Short ids are padded with zeros to eight digits: 42 is 2A in hexadecimal and becomes
    // 0x0000002A.
    const Case cases[] = {
        {42, "SelectItem 0x0000002A"},
        {0x1000000B, "SelectItem 0x1000000B"},
        // The top bit set: still the id's own digits, not those of a negative number.
        {0x80000001u, "SelectItem 0x80000001"},
    };
    open();
    for (const Case& c : cases) {
        // The ids are bare numbers cast to LWItemID and the test adds no item for them, so the
        // command has to come from the id value alone.
        selectItem(reinterpret_cast<LWItemID>(c.id));
        EXPECT_EQ(takeCommands(), Commands{c.command}) << c.id;
    }
}

TEST_F(ControlCentre, ListsAnItemUnderEachKindItCarriesAndNeverAsUnused) {
    host::Item* both = nullptr;
    emitterItem("both", &both);
    collisionOn(*both);
    host::Item& floor = addPlane("floor");
    collisionOn(floor);
    addPlane("bare");
    host::Item& light = scene.addItem("light", host::ItemType::Light);
    attachServer(light, kEmitterServer);  // not an object item: never listed
    host::Panel& panel = open();

    struct Case {
        const char* kind;
        Commands entries;
    };
    const Case cases[] = {
        {"Unused Objects", {"bare"}},
        {"Emitters", {"both"}},
        {"Colision Objects", {"both", "floor"}},
        {"Vortex Controllers", {"(none)"}},
        {"Players", {"(none)"}},
    };
    for (const Case& c : cases) {
        panel.set("Selection", c.kind);
        EXPECT_EQ(panel.popupEntries("Object"), c.entries) << c.kind;
    }
    EXPECT_FALSE(isOfKind(idOf(*both), kindNumber(ControlKind::unused)));
    EXPECT_TRUE(isOfKind(idOf(*both), kindNumber(ControlKind::emitter)));
    EXPECT_TRUE(isOfKind(idOf(*both), kindNumber(ControlKind::collision)));
}

TEST_F(ControlCentre, AnEmptyKindSelectsNothingAndDisablesTheItemButtons) {
    // With one emitter in the scene, the starting kind has an item to select; moving to "Players"
    // then has to clear that selection, not merely leave it null.
    emitterItem("fire");
    host::Panel& panel = open();
    panel.set("Selection", "Players");
    EXPECT_EQ(controlRequests.selectedItem, nullptr);
    for (const char* button : {"Change Settings", "Copy Settings", "Paste Settings", "Include Gradient",
                               "Detach plugin"}) {
        const host::EnableState state = panel.enableState(button);
        EXPECT_FALSE(state.enabled) << button;
        EXPECT_EQ(state.reason, "No item selected") << button;
    }
    // "Attach plugin" is the exception: it stays enabled without an item, so its handler has to
    // check for one itself, as the direct call below shows.
    EXPECT_TRUE(panel.enableState("Attach plugin").enabled);
    takeCommands();
    // Even when a host lets them through, the item buttons do nothing without an item.
    changeSettingsPressed();
    copySettingsPressed();
    pasteSettingsPressed();
    detachPluginPressed();
    attachPluginPressed();
    EXPECT_TRUE(takeCommands().empty());
    // The copy and paste handlers record their item in these fields, so null here shows that no
    // request was left waiting, besides no command having been sent.
    EXPECT_EQ(controlRequests.copyFromItem, nullptr);
    EXPECT_EQ(controlRequests.pasteToItem, nullptr);
}

TEST_F(ControlCentre, ChoosingAKindOrAnEntrySelectsItsItemInTheHost) {
    host::Item* first = nullptr;
    host::Item* second = nullptr;
    emitterItem("first", &first);
    emitterItem("second", &second);
    host::Panel& panel = open();
    panel.set("Object", "second");
    EXPECT_EQ(controlRequests.selectedItem, idOf(*second));
    EXPECT_EQ(takeCommands(), Commands{select(*second)});
    // A new kind starts again from its first item.
    panel.set("Selection", "Unused Objects");
    // Leaving the kind and coming back is what resets the entry: the index was 1 for "second" and
    // must now be 0.
    panel.set("Selection", "Emitters");
    EXPECT_EQ(panel.read("Object").integer, 0);
    EXPECT_EQ(controlRequests.selectedItem, idOf(*first));
    // Two kind changes have happened since the commands were last taken, so only the last command
    // is compared; it decides what the host ends up with.
    EXPECT_EQ(takeCommands().back(), select(*first));
    EXPECT_TRUE(panel.enableState("Change Settings").enabled);
    EXPECT_EQ(panel.read(0x8014).integer, 1);
}

// Each server command follows the selection of its item; "Change Settings" and "Detach plugin"
// name the first server of the kind, 1-based among the item's custom objects.
TEST_F(ControlCentre, ItemButtonsSendTheirServerCommands) {
    host::Item& it = addPlane("mixed");
    // The order of attachment sets the expected numbers: collision is server 1 and the two
    // emitters are 2 and 3, so a search for the first emitter gives 2.
    collisionOn(it);
    attachServer(it, kEmitterServer);
    attachServer(it, kEmitterServer);  // a second emitter: the first one found counts
    host::Panel& panel = open();

    struct Case {
        const char* kind;
        const char* button;
        int pluginType;
        const char* command;
    };
    // For "Attach plugin" the class comes from the zero-based "Plugin Type" choice and not from
    // the kind shown: 3 gives VeltraPlayer and 1 gives VeltraCollision, both with "Emitters"
    // selected.
    const Case cases[] = {
        {"Emitters", "Change Settings", 0, "EditServer CustomObjHandler 2"},
        {"Colision Objects", "Change Settings", 0, "EditServer CustomObjHandler 1"},
        {"Emitters", "Detach plugin", 0, "RemoveServer CustomObjHandler 2"},
        {"Colision Objects", "Detach plugin", 0, "RemoveServer CustomObjHandler 1"},
        {"Emitters", "Attach plugin", 3, "ApplyServer CustomObjHandler VeltraPlayer"},
        {"Emitters", "Attach plugin", 1, "ApplyServer CustomObjHandler VeltraCollision"},
    };
    for (const Case& c : cases) {
        panel.set("Selection", c.kind);
        panel.set("Plugin Type", std::to_string(c.pluginType));
        // Drops whatever the two choices above sent, so that the selection command compared below
        // is the one the button itself sends ahead of its server command.
        takeCommands();
        panel.press(c.button);
        EXPECT_EQ(takeCommands(), (Commands{select(it), c.command})) << c.kind << " " << c.button;
    }
    // Server numbers start at 1, which leaves 0 free to mean that the item carries no such server.
    EXPECT_EQ(serverIndex(idOf(it), kVortexServer), 0);
    EXPECT_EQ(serverIndex(idOf(it), ""), 0);
}

TEST_F(ControlCentre, ItemButtonsActOnTheShownEntryAfterTheHostListedEveryName) {
    host::Item* first = nullptr;
    emitterItem("first", &first);
    emitterItem("second");
    host::Panel& panel = open();
    // "first" is chosen so that the shown entry differs from the last name the host asks for. A
    // handler that took its item from the latest name lookup would act on "second" and fail here.
    panel.set("Object", "first");
    (void)panel.popupEntries("Object");  // asks the name of "second" last
    takeCommands();
    panel.press("Change Settings");
    EXPECT_EQ(takeCommands(), (Commands{select(*first), "EditServer CustomObjHandler 1"}));
}

TEST_F(ControlCentre, DetachStartsTheListAgainFromItsFirstEntry) {
    emitterItem("first");
    emitterItem("second");
    host::Panel& panel = open();
    panel.set("Object", "second");
    panel.press("Detach plugin");
    // The index was 1 before the press. Once a host has removed the emitter from "second", one
    // entry remains, and an index of 1 would point past it.
    EXPECT_EQ(controlRequests.objectIndex, 0);
}

TEST_F(ControlCentre, StartPlaysFromTheLastComputedFrameAndStopPauses) {
    ObjectInstance* e = emitterItem("fire");
    showFrame(e, 25);  // frames 0 to 25 computed
    host::Panel& panel = open();
    // Switched off beforehand so that the later check for 1 proves that starting turns it on. The
    // commands are cleared afterwards for the exact comparison that follows.
    panel.set("Enable Veltra", "off");
    takeCommands();

    panel.press("START/STOP Simulation");
    // The jump comes before the play command, so playback begins at frame 25, the last one
    // computed, wherever the host's time stood.
    EXPECT_EQ(takeCommands(), (Commands{"GoToFrame 25", "PlayForward"}));
    EXPECT_EQ(controlRequests.playing, 1);
    EXPECT_EQ(moduleSettings.simulationEnabled, 1) << "starting switches the simulation on";
    EXPECT_EQ(panel.shown(panel.find("Enable Veltra")).integer, 1);

    // The same button branches on the playing state: it is 1 after the first press, so this one
    // sends a lone "Pause" without moving the frame.
    panel.press("START/STOP Simulation");
    EXPECT_EQ(takeCommands(), Commands{"Pause"});
    EXPECT_EQ(controlRequests.playing, 0);
}

TEST_F(ControlCentre, ResetGoesToThePreviewStartAndDiscardsTheFrames) {
    ObjectInstance* e = emitterItem("fire");
    showFrame(e, 10);
    scene.previewStart = 1;
    host::Panel& panel = open();
    EXPECT_EQ(panel.read("Last Computed Frame").text, "10");
    // Sets playing to 1 first; otherwise the check that the reset brings it to 0 would pass
    // without the reset doing anything.
    startStopPressed();
    takeCommands();

    panel.press("Reset Simulation");
    EXPECT_EQ(takeCommands(), (Commands{"GoToFrame 1", "Pause"}));
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    EXPECT_EQ(controlRequests.playing, 0);
    EXPECT_EQ(panel.shown(panel.find("Last Computed Frame")).text, "1") << "no chain: the preview start";
}

TEST_F(ControlCentre, SwitchesOffClearTheHostParticlesAndTellTheHost) {
    // Must be on before the frame is shown, so that the host's particle system is filled and there
    // is something for the switches to clear.
    moduleSettings.showHostParticles = 1;
    ObjectInstance* e = emitterItem("fire");
    showFrame(e, 5);
    host::Item& fire = *scene.findItemByName("fire");
    ASSERT_NE(hostSystemOf(fire), nullptr);
    ASSERT_GT(hostSystemOf(fire)->count(), 0);
    host::Panel& panel = open();

    struct Case {
        const char* label;
        std::int32_t* value;
    };
    const Case cases[] = {{"Show LW Particles", &moduleSettings.showHostParticles},
                          {"Enable Veltra", &moduleSettings.simulationEnabled}};
    for (const Case& c : cases) {
        // The previous case leaves its own switch off, so both are turned on again before each
        // case to let particles reach the host.
        panel.set("Enable Veltra", "on");
        panel.set("Show LW Particles", "on");
        // Showing frame 4 and then 5 fills the host system again after an earlier case emptied it.
        // The assertion after it keeps the later zero count from passing on a system that was
        // empty already.
        showFrame(e, 4);
        showFrame(e, 5);
        ASSERT_GT(hostSystemOf(fire)->count(), 0) << c.label;
        // Counted after the switches and frames above, so the one extra update expected below
        // belongs to switching off alone.
        const std::size_t updates = services->instanceUpdates().size();
        panel.set(c.label, "off");
        EXPECT_EQ(*c.value, 0) << c.label;
        EXPECT_EQ(hostSystemOf(fire)->count(), 0) << c.label;
        ASSERT_EQ(services->instanceUpdates().size(), updates + 1) << c.label;
        EXPECT_EQ(services->instanceUpdates().back().className, "LayoutGeneric") << c.label;
        EXPECT_EQ(services->instanceUpdates().back().instance, &controlRequests) << c.label;
    }
}

// "----enable paste----" is the copy source of the kind shown; none for unused items and for
// vortex controllers, whose source is recorded all the same.
TEST_F(ControlCentre, PasteIsOfferedOnlyForTheKindThatHasASource) {
    // These two objects only lend their addresses; the panel needs to know whether a source is
    // set, not what it contains.
    ObjectInstance emitter;
    ObjectInstance collision;
    host::Panel& panel = open();
    const char* kinds[] = {"Unused Objects", "Emitters", "Colision Objects", "Vortex Controllers", "Players"};
    struct Case {
        const char* source;
        int expected[5];  // per kind, in the order of "Selection"
    };
    // Each row reads across the kinds: a source of "emitter" gives 1 only at position 1,
    // "Emitters".
    const Case cases[] = {
        {"emitter", {0, 1, 0, 0, 0}},
        {"collision", {0, 0, 1, 0, 0}},
        {"vortex", {0, 0, 0, 0, 0}},
        {"player", {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // Every case writes all four sources, one set and three null, so nothing carries over from
        // the case before.
        controlRequests.emitterCopySource = std::string(c.source) == "emitter" ? &emitter : nullptr;
        controlRequests.collisionCopySource = std::string(c.source) == "collision" ? &collision : nullptr;
        // The emitter's address serves as a controller here and as a player below. That works only
        // as long as nothing reads through the pointer, since the object behind it has another
        // type.
        vortexControllerState.vortexCopySource =
            std::string(c.source) == "vortex" ? reinterpret_cast<VortexController*>(&emitter) : nullptr;
        playbackState.playerCopySource =
            std::string(c.source) == "player" ? reinterpret_cast<PlayerInstance*>(&emitter) : nullptr;
        for (int k = 0; k < 5; ++k) {
            panel.set("Selection", kinds[k]);
            EXPECT_EQ(panel.read(0x8019).integer, c.expected[k]) << c.source << " " << kinds[k];
        }
    }
    // Only read through the panel, never followed: forget them before the fixture's tear-down.
    controlRequests.emitterCopySource = nullptr;
    // This is the one source still set after the last case. collisionCopySource is not cleared
    // here because that case already left it null, which holds only while the collision row is not
    // the last.
    playbackState.playerCopySource = nullptr;
    vortexControllerState.vortexCopySource = nullptr;
}

TEST_F(ControlCentre, DisplaySwitchesReachTheModuleWideValues) {
    host::Panel& panel = open();
    panel.set("Show Vortexes", "on");
    panel.set("Show Wind Vector", "on");
    // Switched off and then on, so both directions are seen to reach the value whatever it was at
    // the start.
    panel.set("Show Collision Mesh", "off");
    EXPECT_EQ(moduleSettings.showVortexes, 1);
    EXPECT_EQ(moduleSettings.showWindVectors, 1);
    EXPECT_EQ(showCollisionMesh, 0);
    panel.set("Show Collision Mesh", "on");
    EXPECT_EQ(showCollisionMesh, 1);
}

TEST_F(ControlCentre, ClosingStopsTheRefreshesAndReleasesAnUnusedMonitor) {
    host::Panel& panel = open();
    ASSERT_NE(progressMonitor(), nullptr);
    // No live instance may exist here, because one would keep the monitor after closing, as the
    // next test shows.
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    // The panel is destroyed from the host's side, so the module has to learn of it and drop its
    // own pointer; the refresh below would otherwise use a panel that is gone.
    panelService->destroy(panel.id());
    EXPECT_EQ(controlRequests.panel, nullptr);
    EXPECT_EQ(progressMonitor(), nullptr) << "no emitter, player or vortex controller needs it";
    refreshControlCentre();  // no panel to push into any more
    EXPECT_STREQ(controlRequests.lastFrameText.c_str(), "0");
}

TEST_F(ControlCentre, ClosingKeepsTheMonitorWhileAnEmitterLives) {
    emitterItem("fire");
    host::Panel& panel = open();
    panelService->destroy(panel.id());
    EXPECT_NE(progressMonitor(), nullptr);
}

TEST_F(ControlCentre, ASecondActivationShowsTheOpenPanelAgain) {
    host::Panel& panel = open();
    // Moves the kind away from the starting choice, index 1, to index 4, so that the second
    // activation has something to put back.
    panel.set("Selection", "Players");
    host::Panel& again = open();
    EXPECT_EQ(&again, &panel);
    // Checks that no second panel was created next to the first, which comparing the two
    // references alone would not show.
    EXPECT_EQ(panelService->panels().size(), 1u);
    EXPECT_EQ(again.read("Selection").integer, 1) << "the activation's choices again";
}

}  // namespace
}  // namespace veltra::testing
