// The control centre of the real veltra.p driven through the stand-in host: its commands run
// in the host's command interpreter, so attaching, editing, detaching, copying, pasting and
// playing act on the scene as they do in the real host.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/services/commands.h"
#include "host/services/driver.h"
#include "host/scene/primitives.h"
#include "tests/host/host_fixture.h"

namespace veltra::host {
namespace {

// Runs the module's control centre in a host whose interpreter carries out its commands, so a
// button press has already acted on the scene when it returns. Control goes from the panel to the
// interpreter and on to the driver, which reaches the plugin instances; results are read back from
// the items' server lists, the servers' own panels and the interpreter's state. The driver needs
// the module loaded by the base SetUp, and the interpreter needs the driver. openCentre must come
// before choose, which uses the panel it stores.
struct ControlCentreHost : testing::ModuleHost {
    std::unique_ptr<Driver> driver;
    std::unique_ptr<CommandInterpreter> interpreter;
    // Not owned: the panel belongs to host->panels. Null until openCentre has run.
    Panel* centre = nullptr;

    void SetUp() override {
        ModuleHost::SetUp();
        driver = std::make_unique<Driver>(*module, host->services);
        interpreter = std::make_unique<CommandInterpreter>(*driver);
    }
    // Takes things down against the order of their use: panels first, then the interpreter, which
    // refers to the driver, then the driver, which refers to the module.
    void TearDown() override {
        host->panels.destroyAll();
        interpreter.reset();
        driver.reset();
        ModuleHost::TearDown();
    }

    // Tests hold the returned reference while adding more items, which relies on the scene keeping
    // its items in place.
    Item& addPlane(const std::string& name) {
        Item& it = scene.addItem(name);
        it.mesh = std::make_unique<Mesh>(makePlane(2, 2, 1, 1));
        return it;
    }
    // A failed activation is noted and the test goes on, but a missing panel throws, since there
    // would be nothing to return a reference to.
    Panel& openCentre() {
        const DriverResult r = driver->runGeneric("Veltra Control Center");
        EXPECT_TRUE(r.ok) << r.message;
        centre = host->panels.panelTitled("Veltra Control Center");
        if (!centre) throw PanelError("the control centre opened no panel");
        return *centre;
    }
    // The server's panel, built by its interface activation; a refusal fails the test.
    Panel& panelOf(Item& item, std::size_t index = 0) {
        const InterfaceResult ui = driver->openInterface(item, index);
        Panel* p = ui.result.ok ? host->panels.panel(ui.panel) : nullptr;
        // index counts from 0 and the message from 1, as the server commands do: index 1 is
        // reported as server 2.
        if (!p) throw PanelError("no panel for server " + std::to_string(index + 1) + " of " + item.name + ": " + ui.result.message);
        return *p;
    }
    void choose(const char* kind, const char* entry) {
        // Selection decides which entries Object offers, so it is set first.
        centre->set("Selection", kind);
        centre->set("Object", entry);
    }
    // Keeps the order of attachment, so a comparison checks the order as well as the names.
    std::vector<std::string> serverNames(const Item& it) const {
        std::vector<std::string> out;
        for (const AttachedServer& s : it.servers) out.push_back(s.name);
        return out;
    }
};

TEST_F(ControlCentreHost, AttachEditAndDetachActOnTheChosenItem) {
    Item& floor = addPlane("Floor");
    addPlane("Other");
    Panel& panel = openCentre();
    choose("Unused Objects", "Floor");
    EXPECT_EQ(interpreter->selected(), &floor) << "choosing the entry selects the item in the host";

    panel.set("Plugin Type", "VeltraCollision");
    panel.press("Attach plugin");
    // Stops the test on a mismatch, because the next check reads servers[0].
    ASSERT_EQ(serverNames(floor), std::vector<std::string>{"VeltraCollision"});
    EXPECT_NE(floor.servers[0].instance, nullptr) << "the host created the collision object";
    EXPECT_EQ(panel.popupEntries("Object"), std::vector<std::string>{"Other"}) << "no longer unused";

    // Once attached, the item has left the unused list and must be chosen again under its new
    // kind.
    choose("Colision Objects", "Floor");
    panel.press("Change Settings");
    ASSERT_NE(interpreter->editedPanel(), nullptr);
    Panel* edited = host->panels.panel(interpreter->editedPanel());
    ASSERT_NE(edited, nullptr);
    // Compares instances to prove that the panel opened is that of Floor's own server.
    EXPECT_EQ(edited->instance(), floor.servers[0].instance);

    // Acts on the entry chosen above; opening the settings has not changed the choice.
    panel.press("Detach plugin");
    EXPECT_TRUE(floor.servers.empty());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(interpreter->refusals().empty()) << interpreter->refusals().front().reason;
}

TEST_F(ControlCentreHost, CollisionSettingsPastedThroughTheHostsNewTimes) {
    Item& source = addPlane("Source");
    Item& target = addPlane("Target");
    ASSERT_TRUE(driver->attach(source, LWCUSTOMOBJ_HCLASS, "VeltraCollision").ok);
    ASSERT_TRUE(driver->attach(target, LWCUSTOMOBJ_HCLASS, "VeltraCollision").ok);
    // Gives both collision objects a new time before a panel is opened on them.
    driver->goToFrame(0);
    const InterfaceResult sourceUi = driver->openInterface(source, 0);
    ASSERT_TRUE(sourceUi.result.ok) << sourceUi.result.message;
    Panel* sourcePanel = host->panels.panel(sourceUi.panel);
    ASSERT_NE(sourcePanel, nullptr);
    sourcePanel->set("Collision bounce", "0.25");
    sourcePanel->set("Kill Particles", "on");

    Panel& panel = openCentre();
    choose("Colision Objects", "Source");
    // The interpreter runs the button's GoToFrame at once, so the new time that serves the copy is
    // over when press returns.
    panel.press("Copy Settings");
    EXPECT_TRUE(panel.enableState("Paste Settings").enabled) << "the host's new time recorded the source";
    choose("Colision Objects", "Target");
    // Served in the same way within the press, so no goToFrame is needed before the target is
    // read.
    panel.press("Paste Settings");

    // Opened after the paste, so the panel is built from the settings the target holds by then.
    const InterfaceResult targetUi = driver->openInterface(target, 0);
    ASSERT_TRUE(targetUi.result.ok) << targetUi.result.message;
    Panel* targetPanel = host->panels.panel(targetUi.panel);
    ASSERT_NE(targetPanel, nullptr);
    EXPECT_DOUBLE_EQ(targetPanel->read("Collision bounce").number[0], 0.25);
    EXPECT_EQ(targetPanel->read("Kill Particles").integer, 1);
    EXPECT_TRUE(interpreter->refusals().empty());
}

TEST_F(ControlCentreHost, StartPlaysOnFromTheLastComputedFrameUntilStopped) {
    Item& fire = addPlane("Fire");
    ASSERT_TRUE(driver->attach(fire, LWCUSTOMOBJ_HCLASS, "VeltraGenerator").ok);
    Panel& panel = openCentre();
    panel.set("Enable Veltra", "on");
    // Frame 0 is visited before the jump, which gives the emitter a start to compute on from.
    driver->goToFrame(0);
    driver->goToFrame(4);  // the emitter computes frames 0 to 4 when drawn
    EXPECT_EQ(panel.read("Last Computed Frame").text, "4");

    panel.press("START/STOP Simulation");
    EXPECT_TRUE(interpreter->playing());
    EXPECT_EQ(scene.frame(), 4);
    // Starting resumed at frame 4, so three more frames bring the last computed one to 4 + 3 = 7.
    EXPECT_EQ(interpreter->advance(3), 3);
    EXPECT_EQ(panel.read("Last Computed Frame").text, "7");

    panel.press("START/STOP Simulation");
    EXPECT_FALSE(interpreter->playing());
    // advance answers the number of frames played, which is 0 once playback has stopped.
    EXPECT_EQ(interpreter->advance(3), 0);

    // Frame 2 is neither the 0 the test began at nor the 7 it reached, so the checks below pass
    // only if the reset goes to the preview start.
    scene.previewStart = 2;
    panel.press("Reset Simulation");
    EXPECT_EQ(scene.frame(), 2);
    EXPECT_EQ(panel.shown(panel.find("Last Computed Frame")).text, "2") << "nothing computed since";
}

TEST_F(ControlCentreHost, ThePlayersShowLWParticlesIsShownInTheOpenControlCentre) {
    Item& stage = addPlane("Stage");
    ASSERT_TRUE(driver->attach(stage, LWCUSTOMOBJ_HCLASS, "VeltraPlayer").ok);
    Panel& panel = openCentre();
    // The starting 0 makes the 1 at the end a real change.
    ASSERT_EQ(panel.shown(panel.find("Show LW Particles")).integer, 0);
    const InterfaceResult ui = driver->openInterface(stage, 0);
    ASSERT_TRUE(ui.result.ok) << ui.result.message;
    Panel* player = host->panels.panel(ui.panel);
    ASSERT_NE(player, nullptr);
    // Set in the player's panel while the control centre stays open; the new value must reach the
    // open panel without another activation.
    player->set("Show LW Particles", "on");
    EXPECT_EQ(panel.shown(panel.find("Show LW Particles")).integer, 1);
}

TEST_F(ControlCentreHost, PlayerSettingsPastedThroughTheHostsNewTimes) {
    Item& first = addPlane("First");
    Item& second = addPlane("Second");
    ASSERT_TRUE(driver->attach(first, LWCUSTOMOBJ_HCLASS, "VeltraPlayer").ok);
    ASSERT_TRUE(driver->attach(second, LWCUSTOMOBJ_HCLASS, "VeltraPlayer").ok);
    // An untouched player has an offset of 0, so 12 on the second player can only have come from
    // the first.
    panelOf(first).set("Start Frame Offset", "12");

    Panel& panel = openCentre();
    choose("Players", "First");
    panel.press("Copy Settings");
    choose("Players", "Second");
    panel.press("Paste Settings");

    // The interpreter has already served both requests within the presses, so the second player
    // can be read straight away.
    EXPECT_EQ(panelOf(second).read("Start Frame Offset").integer, 12);
}

// An item carrying a player (asked first by the host) and an emitter: a paste made under
// "Emitters" reaches the emitter, and the player, although a player copy source is recorded,
// keeps its settings and asks for no file.
TEST_F(ControlCentreHost, AnEmitterPasteIntoAnItemWithAPlayerReachesOnlyTheEmitter) {
    Item& source = addPlane("Source");
    Item& replay = addPlane("Replay");
    Item& both = addPlane("Both");
    ASSERT_TRUE(driver->attach(source, LWCUSTOMOBJ_HCLASS, "VeltraGenerator").ok);
    ASSERT_TRUE(driver->attach(replay, LWCUSTOMOBJ_HCLASS, "VeltraPlayer").ok);
    // The order of attachment fixes the indexes used below: the player is server 0 and the emitter
    // server 1.
    ASSERT_TRUE(driver->attach(both, LWCUSTOMOBJ_HCLASS, "VeltraPlayer").ok);
    ASSERT_TRUE(driver->attach(both, LWCUSTOMOBJ_HCLASS, "VeltraGenerator").ok);
    driver->goToFrame(0);
    panelOf(replay).set("Start Frame Offset", "12");
    panelOf(source).set("Birth Rate", "37");

    Panel& panel = openCentre();
    // A player source is recorded first, so that the player on "Both" would have something to take
    // if it ignored the kind of the paste.
    choose("Players", "Replay");
    panel.press("Copy Settings");
    choose("Emitters", "Source");
    panel.press("Copy Settings");
    // Drops earlier messages, so the check at the end sees only what the paste caused.
    host->services.clearMessages();
    choose("Emitters", "Both");
    panel.press("Paste Settings");

    // The panel gives Birth Rate as an envelope, not a plain number, so the value has to be
    // evaluated at the scene's time.
    const PanelValue birthRate = panelOf(both, 1).read("Birth Rate");
    const Envelope* envelope = host->services.envelope(birthRate.envelope);
    ASSERT_NE(envelope, nullptr);
    double rate[3] = {0, 0, 0};
    envelope->value(scene.time(), rate);
    EXPECT_DOUBLE_EQ(rate[0], 37.0) << "the emitter got its paste";
    // 12 here would mean that the player had served the request from its own recorded source.
    EXPECT_EQ(panelOf(both, 0).read("Start Frame Offset").integer, 0) << "the player took a paste meant for the emitter";
    EXPECT_TRUE(host->services.messages().empty()) << host->services.messages().front().line1;
}

// Each command answers 1 when it was carried out and 0 when it was refused, and each refusal is
// also kept in the interpreter's list.
TEST_F(ControlCentreHost, TheInterpreterRefusesWhatItCannotDo) {
    Item& floor = addPlane("Floor");
    struct Case {
        std::string command;
        int answer;
    };
    // The cases share one interpreter, so their order matters: the same ApplyServer command fails
    // while nothing is selected and succeeds after SelectItem. Server numbers count from 1, so
    // with a single server attached EditServer 2 has no target. The item's id is sent as its low
    // 32 bits.
    const Case cases[] = {
        {"ApplyServer CustomObjHandler VeltraCollision", 0},  // nothing selected yet
        {"SelectItem 0x00000000", 0},
        {"Rewind", 0},
        {"GoToFrame many", 0},
        {"SelectItem " + std::to_string(reinterpret_cast<std::uintptr_t>(Scene::idOf(floor)) & 0xFFFFFFFFu), 1},
        {"RemoveServer CustomObjHandler 1", 0},  // the item has no server
        {"ApplyServer CustomObjHandler VeltraCollision", 1},
        {"EditServer CustomObjHandler 2", 0},
        {"GoToFrame 3", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(interpreter->run(c.command), c.answer) << c.command;
    // Six of the nine commands expect 0; the three that succeed add no refusal.
    EXPECT_EQ(interpreter->refusals().size(), 6u);
    // The refused "GoToFrame many" left no trace, and the last command moved the scene to frame 3.
    EXPECT_EQ(scene.frame(), 3);
    EXPECT_EQ(serverNames(floor), std::vector<std::string>{"VeltraCollision"});
}

}  // namespace
}  // namespace veltra::host
