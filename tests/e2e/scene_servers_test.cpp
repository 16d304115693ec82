#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/services/driver.h"
#include "host/services/module_loader.h"
#include "host/scene/scene_file.h"
#include "host/scene/scene_servers.h"
#include "host/panels/standin_host.h"

// The scene file's servers and settings as veltra-host applies them, checked on the real
// veltra.p through the panels they were typed into.
namespace veltra::host {
namespace {

namespace fs = std::filesystem;

struct SceneServers : ::testing::Test {
    fs::path folder;
    LoadedScene loaded;
    std::unique_ptr<StandinHost> host;
    std::unique_ptr<Module> module;
    std::unique_ptr<Driver> driver;
    std::vector<SceneServer> servers;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / ("veltra_servers_" + std::to_string(::getpid()) + "_" + info->name());
    }
    void TearDown() override {
        if (host) host->panels.destroyAll();
        driver.reset();
        module.reset();
        host.reset();
        fs::remove_all(folder);
    }
    // Loads the scene, attaches its servers and applies its settings.
    void load(const std::string& text) {
        loaded = loadSceneText(text, "test.json");
        host = std::make_unique<StandinHost>(*loaded.scene, folder / "shelf");
        host->services.setEchoMessages(false);
        host->services.setProgressStream(nullptr);
        std::string error;
        module = Module::load(fs::path(VELTRA_BINARY_DIR) / "veltra.p", &error);
        ASSERT_TRUE(module) << error;
        driver = std::make_unique<Driver>(*module, host->services);
        servers = attachSceneServers(loaded, *driver);
        applySceneSettings(loaded, *driver, host->panels, servers);
    }
    // A fresh panel of the scene's n-th server entry.
    Panel& panelOf(std::size_t n) {
        const SceneServer& s = servers.at(n);
        const InterfaceResult r = driver->openInterface(*s.item, s.index);
        EXPECT_TRUE(r.result.ok) << r.result.message;
        Panel* p = host->panels.panel(r.panel);
        if (!p) throw std::runtime_error("no panel");
        return *p;
    }
    Envelope& envelopeOf(Panel& panel, const std::string& label) {
        Envelope* e = host->services.envelope(panel.read(label).envelope);
        if (!e) throw std::runtime_error("no envelope for " + label);
        return *e;
    }
    double valueAt(Envelope& e, double time) {
        double v[3] = {0, 0, 0};
        e.value(time, v);
        return v[0];
    }
};

constexpr const char* kTwoEmitters = R"({
  "version": 1, "fps": 30, "preview": {"start": 0, "end": 60},
  "settings": {"Enable Veltra": true, "Birth Rate": 7, "Draw Geometry in Viewports": false},
  "objects": [
    {"name": "A", "mesh": {"primitive": "plane", "size": [1, 1], "segments": [2, 2]},
     "weightMaps": [{"name": "Heat", "constant": 0.5}],
     "servers": [{"server": "VeltraGenerator", "settings": {
        "Birth Rate": 12.3,
        "Heat Power": 0.5,
        "Inertness": "75%",
        "Wind": [0.01, 0, -0.02],
        "Particle/Life Span": {"keys": [[0, 70], {"frame": 60, "value": 40}]},
        "Vortex/Life Span": 30,
        "Emission WeightMap": "Heat",
        "Auto Range": true,
        "End Frame": 50}}]},
    {"name": "B", "mesh": {"primitive": "disc", "radius": 0.5, "sides": 8},
     "servers": [{"server": "VeltraGenerator"}]},
    {"name": "Ground", "mesh": {"primitive": "plane", "size": [4, 4], "segments": [1, 1]},
     "servers": [{"server": "VeltraCollision", "settings": {"Collision bounce": 0.25, "Kill Particles": true}}]},
    {"name": "Stirrer", "servers": [{"server": "VeltraVortex", "settings": {"Spin": {"keys": [[0, 0.1], [30, 0.4]]}}}]}
  ]})";

// Each setting lands in the control of its label, in the form that control takes.
TEST_F(SceneServers, SettingsReachTheControlsOfTheirLabels) {
    load(kTwoEmitters);
    ASSERT_EQ(servers.size(), 4u);
    for (const SceneServer& s : servers) ASSERT_TRUE(s.attached) << s.place << ": " << s.refusal;
    Panel& a = panelOf(0);

    // 12.3 typed into the count keeps 12: the panel's whole-number rule ran.
    EXPECT_DOUBLE_EQ(valueAt(envelopeOf(a, "Birth Rate"), 0.0), 12.0);
    EXPECT_DOUBLE_EQ(valueAt(envelopeOf(a, "Heat Power"), 0.0), 0.5);  // a plain number is the fraction
    EXPECT_DOUBLE_EQ(valueAt(envelopeOf(a, "Inertness"), 0.0), 0.75);
    double wind[3] = {0, 0, 0};
    envelopeOf(a, "Wind").value(0.0, wind);
    EXPECT_DOUBLE_EQ(wind[0], 0.01);
    EXPECT_DOUBLE_EQ(wind[2], -0.02);

    // Keys by frame at 30 fps: frame 60 is 2 s; halfway between them the value is halfway.
    Envelope& life = envelopeOf(a, "Particle/Life Span");
    ASSERT_EQ(life.keys().size(), 2u);
    EXPECT_DOUBLE_EQ(life.keys()[0].time, 0.0);
    EXPECT_DOUBLE_EQ(life.keys()[1].time, 2.0);
    EXPECT_DOUBLE_EQ(valueAt(life, 1.0), 55.0);
    EXPECT_DOUBLE_EQ(valueAt(envelopeOf(a, "Vortex/Life Span"), 0.0), 30.0);

    EXPECT_EQ(a.read("Emission WeightMap").integer, 1);  // "(none)" is entry 0
    // "Auto Range" comes before "End Frame" and greys it; the scene's value still went in.
    EXPECT_EQ(a.read("Auto Range").integer, 1);
    EXPECT_EQ(a.read("End Frame").integer, 50);
    EXPECT_FALSE(a.enableState("End Frame").enabled);

    Panel& ground = panelOf(2);
    EXPECT_DOUBLE_EQ(ground.read("Collision bounce").number[0], 0.25);
    EXPECT_EQ(ground.read("Kill Particles").integer, 1);
    Envelope& spin = envelopeOf(panelOf(3), "Spin");
    ASSERT_EQ(spin.keys().size(), 2u);
    EXPECT_DOUBLE_EQ(valueAt(spin, 1.0), 0.4);  // frame 30
}

// The top-level settings go into every panel that has the label: the module-wide switches of
// both panels kinds, and a per-item label as the default that an object's own setting overrides.
TEST_F(SceneServers, TopLevelSettingsGoIntoEveryPanelWithThatLabel) {
    load(kTwoEmitters);
    const AttachedServer& emitter = servers.at(1).item->servers.at(servers.at(1).index);
    EXPECT_STREQ(Driver::handler(emitter)->inst.descln(emitter.instance), "Veltra Generator");
    EXPECT_DOUBLE_EQ(valueAt(envelopeOf(panelOf(1), "Birth Rate"), 0.0), 7.0);   // B: the scene's default
    EXPECT_DOUBLE_EQ(valueAt(envelopeOf(panelOf(0), "Birth Rate"), 0.0), 12.0);  // A: its own
    EXPECT_EQ(panelOf(2).read("Draw Geometry in Viewports").integer, 0);
}

// The gradient's keys, read back from the module's own preview strip: each key's column is
// drawn in its colour (components x 255, truncated).
TEST_F(SceneServers, GradientKeysArePlacedAtTheirAges) {
    load(R"({"version": 1, "settings": {"Enable Veltra": true},
      "objects": [{"name": "E", "mesh": {"primitive": "disc", "radius": 1, "sides": 6},
        "servers": [{"server": "VeltraGenerator", "gradient": [
          {"age": 1.0, "color": [0, 0, 1]},
          {"age": 0.25, "color": [1, 0.5, 0]},
          {"age": 0, "color": [0.2, 1, 0.2]}]}]}]})");
    Panel& panel = panelOf(0);
    EXPECT_EQ(panel.read("Use Color Gradient").integer, 1);
    unsigned preview = 0;
    for (const Panel::Control& c : panel.controls())
        if (c.ctrlClass == "dThumbnail") preview = c.cid;
    ASSERT_NE(preview, 0u);
    panel.setPreviewSize(preview, 400, 60);
    const RgbImage& strip = panel.drawPreview(preview);
    EXPECT_EQ(strip.at(0, 30), (Rgb{51, 255, 51}));   // the starting key
    EXPECT_EQ(strip.at(100, 30), (Rgb{255, 127, 0}));  // age 0.25 of 400 pixels
    // Nothing at age 1 is visible (its column is past the strip), but the band runs toward blue.
    EXPECT_GT(strip.at(390, 30).b, strip.at(110, 30).b);
}

// "Enable Veltra" is module-wide: a scene of collision objects alone (no emitter's panel shows
// the switch) takes it through the control centre, where it used to be refused.
TEST_F(SceneServers, AModuleWideSwitchHoldsInASceneWithoutEmitters) {
    for (const bool on : {false, true, false}) {
        TearDown();
        load(std::string(R"({"version": 1, "settings": {"Enable Veltra": )") + (on ? "true" : "false") +
             R"(, "Show Vortexes": true}, "objects": [{"name": "Ground", "mesh": {"primitive": "plane"},
               "servers": [{"server": "VeltraCollision"}]}]})");
        ASSERT_TRUE(driver->runGeneric("Veltra Control Center").ok);
        Panel* centre = host->panels.panelTitled("Veltra Control Center");
        ASSERT_NE(centre, nullptr);
        EXPECT_EQ(centre->read("Enable Veltra").integer, on ? 1 : 0);
        EXPECT_EQ(centre->read("Show Vortexes").integer, 1);
    }
    TearDown();
    try {
        load(R"({"version": 1, "settings": {"Birth Rat": 3}, "objects": [{"name": "Ground", "mesh": {"primitive": "plane"},
               "servers": [{"server": "VeltraCollision"}]}]})");
        ADD_FAILURE() << "a label no panel has was accepted";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("settings[\"Birth Rat\"]: no panel of the scene's servers"), std::string::npos) << e.what();
    }
}

// Faults of the file name the place; a server the module refuses is not one.
TEST_F(SceneServers, FaultsNameThePlaceAndRefusalsAreKept) {
    const std::string base = R"({"version": 1, "objects": [{"name": "N"}, {"name": "M", "mesh": {"primitive": "disc", "radius": 1, "sides": 6}, "servers": [)";
    struct Case {
        const char* servers;
        const char* expected;
    } cases[] = {
        {R"({"server": "VeltraGenerator", "settings": {"Heat Power": {"keys": []}}})",
         "test.json: objects[1].servers[0].settings[\"Heat Power\"].keys: expected a list of keys"},
        {R"({"server": "VeltraGenerator", "settings": {"Random Seed": {"keys": [[0, 1]]}}})",
         "settings[\"Random Seed\"]: \"Random Seed\" is not animatable"},
        {R"({"server": "VeltraGenerator", "gradient": [{"age": 1.5, "color": [1, 1, 1]}]})",
         "objects[1].servers[0].gradient[0].age: the age 1.5 is outside 0..1"},
        {R"({"server": "VeltraGenerator", "setting": {}})", "objects[1].servers[0].setting: unknown key"},
        {R"({"name": "VeltraGenerator", "server": "VeltraGenerator"})", "give \"server\" or \"name\", not both"},
        // The collision object's panel shares the emitter's title: the message names the server
        // (it used to read as if the emitter's panel lacked the control).
        {R"({"server": "VeltraCollision", "settings": {"Birth Rate": 3}})",
         "objects[1].servers[0].settings[\"Birth Rate\"]: the VeltraCollision panel has no control \"Birth Rate\""},
    };
    for (const Case& c : cases) {
        TearDown();
        try {
            load(base + c.servers + "]}]}");
            ADD_FAILURE() << "accepted: " << c.servers;
        } catch (const SceneFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }

    TearDown();
    load(R"({"version": 1, "objects": [{"name": "N", "servers": [{"server": "VeltraGenerator"}, {"server": "VeltraVortex"}]}]})");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_FALSE(servers[0].attached);
    EXPECT_NE(servers[0].refusal.find("Need some polygons to emit particles from."), std::string::npos) << servers[0].refusal;
    EXPECT_TRUE(servers[1].attached);  // a vortex controller goes on any item
    EXPECT_EQ(servers[1].index, 0u);
}

// A value outside the range a control's own panel declares is refused with its place before
// anything runs, where a slider of a real panel would quietly bring it into range: the "Age"
// slider's 0..1000, each component of a colour 0..1, and a number that is not finite. Values
// just inside are taken.
TEST_F(SceneServers, ValuesOutsideAControlsOwnRangeAreRefusedWithThePlace) {
    const std::string base =
        R"({"version": 1, "objects": [{"name": "M", "mesh": {"primitive": "disc", "radius": 1, "sides": 6}, "servers": [)";
    struct Case {
        const char* server;
        const char* expected;  // empty: accepted
    } cases[] = {
        {R"({"server": "VeltraGenerator", "settings": {"Age": 1001}})",
         "objects[0].servers[0].settings[\"Age\"]: 1001 is outside 0..1000, the range of \"Age\""},
        {R"({"server": "VeltraGenerator", "settings": {"Age": -1}})", "-1 is outside 0..1000"},
        {R"({"server": "VeltraGenerator", "settings": {"Age": 1000}})", ""},
        {R"({"server": "VeltraGenerator", "settings": {"Color": [0.5, 1.25, 0]}})",
         "settings[\"Color\"]: the colour component 1.25 is outside 0..1"},
        {R"({"server": "VeltraGenerator", "settings": {"Color": [0, 1, 0.5]}})", ""},
        {R"({"server": "VeltraGenerator", "gradient": [{"age": 0, "color": [1, 1, 1]}, {"age": 0.5, "color": [2, 0, 0]}]})",
         "objects[0].servers[0].gradient[1].color: the colour component 2 is outside 0..1"},
        {R"({"server": "VeltraGenerator", "gradient": [{"age": 0, "color": [-0.5, 0, 0]}]})",
         "gradient[0].color: the colour component -0.5 is outside 0..1"},
        {R"({"server": "VeltraGenerator", "settings": {"Heat Power": "inf"}})", "settings[\"Heat Power\"]: \"inf\" is not a number"},
        {R"({"server": "VeltraGenerator", "settings": {"Start Frame": "1e999"}})", "is not a whole number"},
    };
    for (const Case& c : cases) {
        TearDown();
        try {
            load(base + c.server + "]}]}");
            EXPECT_STREQ(c.expected, "") << "accepted: " << c.server;
        } catch (const SceneFileError& e) {
            EXPECT_STRNE(c.expected, "") << c.server << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace veltra::host
