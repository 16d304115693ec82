// A scene file's "actions" run on the real veltra.p: the control centre's copy and paste, reset
// and start, and the emitter's presets through the host's shelf folder, checked through the
// panels an artist would read them in.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/commands.h"
#include "host/scene/primitives.h"
#include "host/scene/scene_actions.h"
#include "host/scene/scene_file.h"
#include "host/scene/scene_servers.h"
#include "tests/host/host_fixture.h"

namespace veltra::host {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixture with two emitters, Burner and Torch, and a bare Floor. Tests change settings through
// panels, run a JSON list with run(), then read the outcome from fresh panels, from report and
// from error.
struct SceneActions : testing::DrivenScene {
    Item* burner = nullptr;
    Item* torch = nullptr;
    Item* floor = nullptr;
    const fs::path sceneFile = "scene.json";
    std::vector<std::string> report;
    std::string error;

    void SetUp() override {
        DrivenScene::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the items would be added to a fixture that is not ready.
        if (HasFatalFailure()) return;
        scene.previewStart = 0;
        // The end that the "start" action plays to, hence the frame 10 in the expectations below.
        scene.previewEnd = 10;
        burner = &addMeshItem("Burner", makePlane(1, 1, 2, 2));
        torch = &addMeshItem("Torch", makePlane(1, 1, 2, 2), {3, 0, 0});
        floor = &addMeshItem("Floor", makePlane(4, 4, 1, 1));
        attach(*burner, "VeltraGenerator");
        attach(*torch, "VeltraGenerator");
    }

    // Runs the actions of one phase. An action without "when" belongs to "beforeRun", so the
    // default argument suits the lists that name no phase. Text that is not valid JSON throws from
    // json::parse instead of returning false.
    bool run(const std::string& actions, const std::string& when = "beforeRun") {
        SceneActionContext context{*driver, *host, scene, sceneFile, folder};
        // Cleared on each call, so a test that runs several lists compares the lines and the error
        // of the latest one alone.
        report.clear();
        error.clear();
        return runSceneActions(json::parse(actions), when, context, &error, &report);
    }

    // Settings of the source that differ from an emitter's defaults (spin variations 50 %, no
    // gradient, colour mixing entry 0): the spin variations travel with every paste, the
    // gradient switch and the mixing only with the gradient.
    void giveBurnerItsLook() {
        Panel& p = panelOf(*burner);
        p.set("Spin variations", "75%");
        p.set("Use Color Gradient", "on");
        p.set("Color Mixing", "2");
        host->panels.destroyAll();  // the actions open their own panels, as the artist would
    }
    struct Look {
        double spinVariations;
        int useColorGradient;
        int colorMixing;
    };
    // Opens a panel for the item, copies the three values out and closes every open panel. A Panel
    // reference a caller still holds does not survive this call.
    Look lookOf(Item& item) {
        Panel& p = panelOf(item);
        // The percentage reads back as a fraction, so "75%" is 0.75; the switch reads as 0 or 1,
        // and the mixing as its entry number.
        const Look look{p.read("Spin variations").number[0], p.read("Use Color Gradient").integer,
                        p.read("Color Mixing").integer};
        host->panels.destroyAll();
        return look;
    }
    std::string lastComputedFrame() {
        // EXPECT and a throw stand in for ASSERT here, because a fatal assertion cannot be used in
        // a function that returns a value.
        EXPECT_TRUE(driver->runGeneric("Veltra Control Center").ok);
        Panel* centre = host->panels.panelTitled("Veltra Control Center");
        if (!centre) throw PanelError("no control centre");
        // The text is copied before the panel it comes from is destroyed.
        const std::string text = centre->read("Last Computed Frame").text;
        host->panels.destroy(centre->id());
        return text;
    }
    void playTo(int last) {
        // Shows the frames one at a time from the preview start, wherever the scene stands, with
        // the last one included: playTo(3) from 0 shows four frames.
        for (int f = scene.previewStart; f <= last; ++f) showFrame(f);
    }
};

TEST_F(SceneActions, CopySettingsPastesOntoTheTargetWithOrWithoutTheGradient) {
    struct Case {
        const char* includeGradient;
        Look expected;
        const char* line;
    };
    // Burner's 75%, "on" and entry 2 become 0.75, 1 and 2. Without the gradient the spin
    // variations still arrive, while the other two keep Torch's own 0 and 0.
    const Case cases[] = {
        {"true", {0.75, 1, 2}, "copySettings: emitter settings of Burner pasted onto Torch, gradient included"},
        {"false", {0.75, 0, 0}, "copySettings: emitter settings of Burner pasted onto Torch, gradient left as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.includeGradient);
        giveBurnerItsLook();
        // Shows that Torch still has its default, so the 0.75 read after the run can come from the
        // paste alone.
        ASSERT_EQ(lookOf(*torch).spinVariations, 0.5);
        // The case's text goes in without quotes, which makes it a JSON boolean.
        ASSERT_TRUE(run(std::string(R"([{"action": "copySettings", "kind": "emitter", "from": "Burner", "to": "Torch",
                                         "includeGradient": )") +
                        c.includeGradient + "}]"))
            << error;
        const Look got = lookOf(*torch);
        EXPECT_DOUBLE_EQ(got.spinVariations, c.expected.spinVariations);
        EXPECT_EQ(got.useColorGradient, c.expected.useColorGradient);
        EXPECT_EQ(got.colorMixing, c.expected.colorMixing);
        EXPECT_EQ(report, std::vector<std::string>{c.line});
        EXPECT_EQ(host->panels.panelTitled("Veltra Control Center"), nullptr) << "the control centre is closed again";
        EXPECT_FALSE(driver->commandHook) << "the driver's hook is given back";

        // Back to the defaults for the next case: the target takes a fresh emitter.
        ASSERT_TRUE(driver->remove(*torch, 0).ok);
        // Without a fresh emitter Torch would enter the second case with the gradient on and
        // mixing 2, and the expected 0 and 0 would fail.
        attach(*torch, "VeltraGenerator");
    }
}

TEST_F(SceneActions, CollisionSettingsAreCopiedThroughTheirOwnKind) {
    // An item carrying an emitter and a collision object: the collision kind takes the copy.
    attach(*burner, "VeltraCollision");
    attach(*floor, "VeltraCollision");
    // Index 1 is the collision object, since SetUp attached the emitter to Burner first.
    panelOf(*burner, 1).set("Collision bounce", "0.25");
    host->panels.destroyAll();
    ASSERT_TRUE(run(R"([{"action": "copySettings", "kind": "collision", "from": "Burner", "to": "Floor"}])")) << error;
    EXPECT_DOUBLE_EQ(panelOf(*floor).read("Collision bounce").number[0], 0.25);
    EXPECT_EQ(lookOf(*torch).spinVariations, 0.5) << "no emitter was pasted into";
}

TEST_F(SceneActions, ResetDropsTheComputedFrames) {
    // A start other than 0 tells "back at the preview start" apart from "back at frame zero".
    scene.previewStart = 2;
    enableVeltra(*burner);
    host->panels.destroyAll();
    playTo(8);
    // Makes sure there are computed frames to drop; otherwise the 2 read after the reset would
    // prove little.
    ASSERT_EQ(lastComputedFrame(), "8");
    ASSERT_TRUE(run(R"([{"action": "reset"}])")) << error;
    EXPECT_EQ(scene.frame(), 2);
    // Only the preview start, computed again when the host drew it after the reset.
    EXPECT_EQ(lastComputedFrame(), "2");
    EXPECT_EQ(report, std::vector<std::string>{"reset: the computed frames were dropped; back at frame 2"});
}

TEST_F(SceneActions, StartPlaysFromTheLastComputedFrameToTheEndOfThePreviewRange) {
    enableVeltra(*burner);
    host->panels.destroyAll();
    // Leaves frame 3 as the last computed one, which is where the action has to pick up.
    playTo(3);
    int ownCommands = 0;
    // Stands for a hook that was in place before the action. It counts its calls, so the test can
    // tell both whether it was restored and whether it was bypassed.
    driver->commandHook = [&](const std::string&) {
        ++ownCommands;
        return 1;
    };

    ASSERT_TRUE(run(R"([{"action": "start"}])")) << error;
    EXPECT_EQ(scene.frame(), 10);
    EXPECT_EQ(lastComputedFrame(), "10") << "every frame up to the end was computed";
    std::vector<std::string> sent;
    for (const GenericCommand& c : driver->commands()) sent.push_back(c.command);
    // The whole list is compared, so an extra command or another order fails as well.
    EXPECT_EQ(sent, (std::vector<std::string>{"GoToFrame 3", "PlayForward", "Pause"}))
        << "START from the last computed frame, STOP at the end";
    EXPECT_EQ(report, std::vector<std::string>{"start: played from frame 3 to frame 10, the end of the preview range"});

    ASSERT_TRUE(driver->commandHook);
    // Called by hand, the restored hook brings the count from 0 to 1. Had the action's three
    // commands reached it too, the count would be 4.
    driver->commandHook("Pause");
    EXPECT_EQ(ownCommands, 1) << "the hook the driver had is back, and the actions' commands never reached it";
}

TEST_F(SceneActions, ACancelInTheProgressWindowStopsThePlaybackWhereItIs) {
    enableVeltra(*burner);
    host->panels.destroyAll();
    // Nothing is computed yet, so playback starts from frame 0 and its steps are frames 1 and 2;
    // the cancel comes at the second.
    host->services.cancelAtStep(2);  // the second frame's step answers "cancel"
    // A cancel is not a failure: the run still returns true, and the report says where it stopped.
    ASSERT_TRUE(run(R"([{"action": "start"}])")) << error;
    EXPECT_EQ(scene.frame(), 2) << "frames 1 and 2 were played";
    EXPECT_EQ(report, std::vector<std::string>{"start: played from frame 0 to frame 2, cancelled there"});
    ASSERT_FALSE(driver->commands().empty());
    EXPECT_EQ(driver->commands().back().command, "Pause") << "the control centre is stopped with the host";
}

TEST_F(SceneActions, OnlyTheActionsOfThePhaseRun) {
    const std::string actions = R"([{"action": "start", "when": "afterRun"}])";
    enableVeltra(*burner);
    host->panels.destroyAll();
    // A list with nothing for the phase succeeds and leaves no trace: no report line and no
    // command to the host.
    ASSERT_TRUE(run(actions, "beforeRun")) << error;
    EXPECT_TRUE(report.empty());
    EXPECT_TRUE(driver->commands().empty());
    ASSERT_TRUE(run(actions, "afterRun")) << error;
    EXPECT_EQ(scene.frame(), 10);
}

TEST_F(SceneActions, ASavedPresetAppliedToAnotherEmitterBringsItsSettings) {
    giveBurnerItsLook();
    // With the switch off in the source, the 1 read from Torch below has to come from applying the
    // preset, not from the saved settings.
    panelOf(*burner).set("Use Color Gradient", "off");  // the preset switches it on by itself
    enableVeltra(*burner);
    host->panels.destroyAll();
    playTo(4);  // the preset's picture is the emitter's last computed frame
    // Both actions are in one list, so the second finds the preset the first has just saved.
    // Numbers count from 1: preset 1 is presets()[0].
    ASSERT_TRUE(run(R"([{"action": "savePreset", "emitter": "Burner", "when": "afterRun"},
                        {"action": "applyPreset", "emitter": "Torch", "preset": 1, "when": "afterRun"}])",
                    "afterRun"))
        << error;
    ASSERT_EQ(host->shelf.presets().size(), 1u);
    // The shelf keeps the data and picture as names relative to its folder, so they are joined
    // with it before the check.
    EXPECT_TRUE(fs::exists(host->shelf.folder() / host->shelf.presets()[0].data));
    EXPECT_TRUE(fs::exists(host->shelf.folder() / host->shelf.presets()[0].picture));
    const Look got = lookOf(*torch);
    EXPECT_DOUBLE_EQ(got.spinVariations, 0.75);
    EXPECT_EQ(got.useColorGradient, 1) << "applying a preset switches the gradient on";
    EXPECT_EQ(got.colorMixing, 2);
    // Reads the end state; the second report line below says the switch went off with the preset
    // and was set again.
    EXPECT_EQ(panelOf(*torch).read("Enable Veltra").integer, 1) << "the scene's Enable Veltra is kept";
    ASSERT_EQ(report.size(), 2u);
    // The path in the report is relative to the folder given in the context, not the full path on
    // disk.
    EXPECT_EQ(report[0], "savePreset: the settings of Burner added to the shelf as \"Preset 1\" (shelf/preset-0001.bin)");
    EXPECT_EQ(report[1],
              "applyPreset: \"Preset 1\" applied to Torch (the preset switched Veltra off; switched on again as the "
              "scene has it)");
    EXPECT_FALSE(host->shelf.windowOpen()) << "closed with the emitter's panel";
}

TEST_F(SceneActions, AGradientPresetBringsOnlyTheGradient) {
    giveBurnerItsLook();
    // No frame is played first: a gradient preset needs no picture, unlike a full one. The preset
    // is also chosen by name here, where the test above uses its number.
    ASSERT_TRUE(run(R"([{"action": "savePreset", "emitter": "Burner", "gradientOnly": true},
                        {"action": "applyPreset", "emitter": "Torch", "preset": "Preset 1"}])"))
        << error;
    const Look got = lookOf(*torch);
    EXPECT_EQ(got.spinVariations, 0.5) << "not part of a gradient preset";
    EXPECT_EQ(got.useColorGradient, 1);
    EXPECT_EQ(got.colorMixing, 2);
    // No remark on Enable Veltra follows here, unlike after a full preset. at() throws if the list
    // stopped after one action.
    EXPECT_EQ(report.at(1), "applyPreset: \"Preset 1\" applied to Torch");
}

// Faults of the file are found before anything runs: the valid copy in front of each fault
// leaves the target as it was.
// Removing an item before an emitter renumbers the emitter, as a host that numbers items by
// their place does: Burner (the first object) goes, and Torch takes Burner's id. Torch keeps
// the frames it computed, drawn and handed to the host as before, and computes nothing again.
struct RemovedItem : SceneActions {
    // With burnerEmits false, Burner loses its emitter before any frame is played, which tests the
    // renumbering alone. With true, its emitter stays, and the id Torch takes has belonged to
    // another emitter.
    void removeBurnerAndCheckTorch(bool burnerEmits) {
        if (!burnerEmits) {
            ASSERT_TRUE(driver->remove(*burner, 0).ok);
        }
        enableVeltra(*torch);
        panelOf(*torch).set("Show LW Particles", "on");
        host->panels.destroyAll();
        playTo(6);
        // Both lists are copies taken before the removal, so they hold the state to compare with
        // afterwards.
        const std::vector<Vec3> drawn = particlePoints(*torch);
        const std::vector<int> handed = hostIds(particlesOf(*torch));
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(drawn.empty());
        // The ids are noted while both items exist and are later compared as plain values, never
        // followed. From the removal on, burner must not be used.
        const void* torchId = Scene::idOf(*torch);
        const void* burnerId = Scene::idOf(*burner);

        ASSERT_TRUE(run(R"([{"action": "removeItem", "item": "Burner"}])")) << error;
        EXPECT_EQ(Scene::idOf(*torch), burnerId) << "Torch takes the id of the item before it";
        EXPECT_NE(Scene::idOf(*torch), torchId);
        // The two renumbered items are Torch and Floor. The server is mentioned only when Burner
        // still had one.
        EXPECT_EQ(report, std::vector<std::string>{std::string("removeItem: Burner removed") +
                                                   (burnerEmits ? " with its 1 server" : "") +
                                                   "; 2 items after it renumbered"});

        // Counted just before the frame is shown again: computing would open another progress
        // window and raise the number.
        const std::size_t windows = host->services.monitors().size();
        showFrame(6);
        EXPECT_EQ(particlePoints(*torch), drawn) << "Torch draws its own frame 6";
        EXPECT_EQ(hostIds(particlesOf(*torch)), handed) << "the same particles, not computed again";
        EXPECT_EQ(host->services.monitors().size(), windows) << "nothing was computed";
    }
};

// The plain case: Burner has no emitter during playback, so no other emitter's frames lie under
// the id that Torch takes.
TEST_F(RemovedItem, ARenumberedEmitterKeepsItsComputedFrames) { removeBurnerAndCheckTorch(false); }

// Burner's emitter computed frames too: Torch, renumbered onto Burner's old id, does not take
// over Burner's particles.
TEST_F(RemovedItem, AnEmitterRenumberedOntoARemovedEmittersIdKeepsItsOwnParticles) {
    removeBurnerAndCheckTorch(true);
}

TEST_F(SceneActions, FaultsOfTheFileAreNamedBeforeAnythingRuns) {
    // Gives the copy something to show: had it run, Torch would read 0.75 instead of 0.5 at the
    // end.
    giveBurnerItsLook();
    // This valid action takes index 0, so the fault behind it is reported at actions[1]. The last
    // case adds two entries, which puts its fault at actions[2].
    const std::string copy = R"({"action": "copySettings", "kind": "emitter", "from": "Burner", "to": "Torch"}, )";
    struct Case {
        std::string fault;
        std::string error;
    };
    // Each error gives the file, the path to the key and the reason. The full text is compared, so
    // a change of wording, or a new action in the list of known ones, has to be made here too.
    const Case cases[] = {
        {R"({"action": "explode"})", "scene.json: actions[1].action: unknown action \"explode\" (known: copySettings, "
                                     "reset, start, savePreset, applyPreset, removeItem)"},
        {R"({"action": "removeItem", "item": "Nobody"})", "scene.json: actions[1].item: no item \"Nobody\" in the scene"},
        {R"({"action": "removeItem"})", "scene.json: actions[1].item: missing: the name of the item to remove"},
        {R"({"action": "reset", "speed": 2})", "scene.json: actions[1].speed: unknown key of reset (known: action, when)"},
        {R"({"action": "reset", "when": "later"})", "scene.json: actions[1].when: expected \"beforeRun\" or \"afterRun\""},
        {R"({"action": "copySettings", "kind": "emitter", "from": "Nobody", "to": "Torch"})",
         "scene.json: actions[1].from: no item \"Nobody\" in the scene"},
        {R"({"action": "copySettings", "kind": "emitter", "from": "Burner", "to": "Floor"})",
         "scene.json: actions[1].to: \"Floor\" has no emitter (VeltraGenerator)"},
        {R"({"action": "copySettings", "kind": "emitter", "from": "Burner", "to": "Burner"})",
         "scene.json: actions[1].to: the same item as \"from\""},
        {R"({"action": "copySettings", "kind": "vortex", "from": "Burner", "to": "Torch"})",
         "scene.json: actions[1].kind: the control centre does not paste vortex controllers' settings (it copies those "
         "of emitters, collision objects and players)"},
        {R"({"action": "copySettings", "kind": "player", "from": "Burner", "to": "Torch"})",
         "scene.json: actions[1].from: \"Burner\" has no player (VeltraPlayer)"},
        {R"({"action": "savePreset", "emitter": "Torch", "gradientOnly": "yes"})",
         "scene.json: actions[1].gradientOnly: expected true or false"},
        {R"({"action": "applyPreset", "emitter": "Torch", "preset": 0})",
         "scene.json: actions[1].preset: expected the preset's number on the shelf (from 1) or its name"},
        {R"({"action": "start", "when": "afterRun"}, 7)",
         "scene.json: actions[2]: expected an object such as {\"action\": \"reset\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_FALSE(run("[" + copy + c.fault + "]"));
        EXPECT_EQ(error, c.error);
        // An empty report shows that the copy at index 0 was held back as well.
        EXPECT_TRUE(report.empty());
    }
    // A single object in place of the list has no index to name, so the error stops at "actions".
    EXPECT_FALSE(run(R"({"action": "reset"})"));
    EXPECT_EQ(error, "scene.json: actions: expected a list of actions");
    // One check after the loop is enough: nothing resets Torch between the cases, so a copy run in
    // any of them would still show.
    EXPECT_EQ(lookOf(*torch).spinVariations, 0.5) << "no copy ran";
    EXPECT_TRUE(driver->commands().empty()) << "the control centre was never asked";
}

TEST_F(SceneActions, FaultsFoundWhileRunningNameTheActionAndStopTheList) {
    struct Case {
        std::string actions;
        std::string error;
    };
    // These lists are well formed and name existing emitters; what fails depends on the state at
    // that moment: no computed frame, Torch's gradient off by default, an empty shelf.
    const Case cases[] = {
        // Nothing computed yet: a full preset has no picture.
        {R"([{"action": "savePreset", "emitter": "Burner"}, {"action": "start"}])",
         "scene.json: actions[0]: \"Burner\" has no computed frame to picture yet: save the preset with \"when\": "
         "\"afterRun\""},
        {R"([{"action": "savePreset", "emitter": "Torch", "gradientOnly": true}])",
         "scene.json: actions[0].gradientOnly: \"Add Gradient to Presets\" is disabled: Color Gradient is disabled"},
        {R"([{"action": "applyPreset", "emitter": "Torch", "preset": 2}])",
         "scene.json: actions[0].preset: the shelf " + (folder / "shelf").string() + " holds no preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actions);
        EXPECT_FALSE(run(c.actions));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(report.empty());
    }
    // Had the list gone on after its first action failed, the "start" would have moved the scene
    // to frame 10.
    EXPECT_EQ(scene.frame(), 0) << "the start after the failed save never ran";
    EXPECT_TRUE(host->shelf.presets().empty());

    // Switches Burner's gradient on, which a gradient preset requires, so that the shelf holds
    // exactly one preset for the two failures below.
    giveBurnerItsLook();
    ASSERT_TRUE(run(R"([{"action": "savePreset", "emitter": "Burner", "gradientOnly": true}])")) << error;
    // An unknown name is answered with the names on the shelf, a number that is too high with the
    // count of presets.
    EXPECT_FALSE(run(R"([{"action": "applyPreset", "emitter": "Torch", "preset": "Fire"}])"));
    EXPECT_EQ(error, "scene.json: actions[0].preset: no preset \"Fire\" on the shelf (\"Preset 1\")");
    EXPECT_FALSE(run(R"([{"action": "applyPreset", "emitter": "Torch", "preset": 3}])"));
    EXPECT_EQ(error, "scene.json: actions[0].preset: the shelf holds 1 preset");
}


// A scene file as veltra-host runs it: servers and settings first, the "beforeRun" actions, the
// frames, then the "afterRun" actions.
struct SceneFileActions : testing::ModuleHost {
    // Owns the scene that the host stands over. Members of this struct are destroyed before those
    // of the base, so host and module would outlive the scene if TearDown did not release them
    // first.
    LoadedScene loaded;
    std::unique_ptr<Driver> driver;

    void TearDown() override {
        // The instances and the host go while the file's scene they stand over still lives.
        if (host) host->panels.destroyAll();
        // The driver was built on the module and the host's services, so it goes before both, and
        // the module goes before the host.
        driver.reset();
        module.reset();
        host.reset();
        ModuleHost::TearDown();
    }
};

TEST_F(SceneFileActions, TheActionsOfBothPhasesRunAroundTheFrames) {
    // A alone has settings of its own. B receives them by a copy before the frames and C by a
    // preset after them, so both should end with A's numbers.
    loaded = loadSceneText(R"({
      "version": 1, "preview": {"start": 0, "end": 6},
      "settings": {"Enable Veltra": true},
      "objects": [
        {"name": "A", "mesh": {"primitive": "plane", "size": [1, 1], "segments": [2, 2]},
         "servers": [{"server": "VeltraGenerator", "settings": {"Spin variations": "80%", "Dissolve": 0.6}}]},
        {"name": "B", "mesh": {"primitive": "plane", "size": [1, 1], "segments": [2, 2]},
         "servers": [{"server": "VeltraGenerator"}]},
        {"name": "C", "mesh": {"primitive": "plane", "size": [1, 1], "segments": [2, 2]},
         "servers": [{"server": "VeltraGenerator"}]}
      ],
      "actions": [
        {"action": "copySettings", "kind": "emitter", "from": "A", "to": "B", "includeGradient": false},
        {"action": "savePreset", "emitter": "A", "when": "afterRun"},
        {"action": "applyPreset", "emitter": "C", "when": "afterRun"}
      ]})",
                                       "fire.json");
    // The fixture's host stands over its own scene; this one stands over the file's.
    host.reset();
    // The shelf folder has its own name here, and the report below shows it as "presets/".
    host = std::make_unique<StandinHost>(*loaded.scene, folder / "presets");
    host->services.setEchoMessages(false);
    host->services.setProgressStream(nullptr);
    // Made after the host is replaced, because it takes that host's services.
    driver = std::make_unique<Driver>(*module, host->services);
    // Servers are attached before the settings are applied, since the settings go in through the
    // servers' panels. The actions come last and work on the finished setup.
    const std::vector<SceneServer> servers = attachSceneServers(loaded, *driver);
    applySceneSettings(loaded, *driver, host->panels, servers);
    Scene& scene = *loaded.scene;

    SceneActionContext context{*driver, *host, scene, loaded.file, folder};
    std::string error;
    std::vector<std::string> report;
    // Both phases get the same list and the same report. The report is not cleared in between, so
    // it ends with the lines of both, and the copy appears once.
    ASSERT_TRUE(runSceneActions(loaded.extra["actions"], kBeforeRun, context, &error, &report)) << error;
    // The scene is put on its first frame and the driver is told the time before playback begins.
    scene.setFrame(scene.previewStart);
    driver->announceTime(scene.frame(), scene.time());
    // Has to come before the second phase: saving the full preset of A needs a computed frame for
    // its picture.
    driver->play(scene.previewStart, scene.previewEnd);
    ASSERT_TRUE(runSceneActions(loaded.extra["actions"], kAfterRun, context, &error, &report)) << error;
    // The applyPreset action names no preset, and the one saved just before it is applied.
    EXPECT_EQ(report, (std::vector<std::string>{
                          "copySettings: emitter settings of A pasted onto B, gradient left as it was",
                          "savePreset: the settings of A added to the shelf as \"Preset 1\" (presets/preset-0001.bin)",
                          "applyPreset: \"Preset 1\" applied to C (the preset switched Veltra off; switched on again as "
                          "the scene has it)"}));

    // Each of the two has a single server, so index 0 below is its emitter.
    for (const char* name : {"B", "C"}) {
        SCOPED_TRACE(name);
        Item& item = *scene.findItemByName(name);
        const InterfaceResult ui = driver->openInterface(item, 0);
        ASSERT_TRUE(ui.result.ok) << ui.result.message;
        // The reference is good until the panel is destroyed at the end of the loop.
        Panel& panel = *host->panels.panel(ui.panel);
        // A preset keeps its numbers in four bytes: C's are the file's values as floats.
        EXPECT_FLOAT_EQ(static_cast<float>(panel.read("Spin variations").number[0]), 0.8f);
        // B's value is narrowed to a float too, so one comparison serves the pasted and the preset
        // settings.
        EXPECT_FLOAT_EQ(static_cast<float>(panel.read("Dissolve").number[0]), 0.6f);
        host->panels.destroy(ui.panel);
    }
}

}  // namespace
}  // namespace veltra::host
