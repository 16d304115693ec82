#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/scene/scene_save.h"
#include "tests/host/host_fixture.h"

// The emitter's panel in the real veltra.p, edited as an artist does, and its settings carried
// through a saved scene.
namespace veltra::host {
namespace {

using testing::DrivenScene;

struct EmitterPanel : DrivenScene {
    Item* plane = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        plane = &addMeshItem("Plane", makePlane(2, 2, 2, 2));
        ASSERT_EQ(attach(*plane, "VeltraGenerator"), 0u);
    }
    Panel& panel() { return panelOf(*plane); }
};

// The three counts ("Birth Rate" and the two "Life Span") stay whole numbers through the real
// module: one value typed into each. The rule's cases are the emitter panel's unit table.
struct TypedCount {
    const char* label;
    const char* typed;
    double kept;
};
// "Particle/Life Span" typed "69.6": ParticleLifeSpan69_6.
std::string nameOf(const TypedCount& c) {
    std::string name;
    for (const char* p = c.label; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    for (const char* p = c.typed; *p; ++p) name += *p == '.' ? '_' : *p;
    return name;
}
void PrintTo(const TypedCount& c, std::ostream* os) { *os << nameOf(c); }
struct WholeCounts : EmitterPanel, ::testing::WithParamInterface<TypedCount> {};

TEST_P(WholeCounts, TypedValuesBecomeWholeNumbers) {
    const TypedCount c = GetParam();
    panel().set(c.label, c.typed);
    EXPECT_EQ(envelopeValue(panel(), c.label), c.kept) << c.label << " typed " << c.typed;
}

INSTANTIATE_TEST_SUITE_P(Counts, WholeCounts,
                         ::testing::Values(TypedCount{"Birth Rate", "12.5", 13.0},
                                           TypedCount{"Particle/Life Span", "69.6", 70.0},
                                           TypedCount{"Vortex/Life Span", "7.2", 7.0}),
                         [](const ::testing::TestParamInfo<TypedCount>& info) { return nameOf(info.param); });

TEST_F(EmitterPanel, AutoRangeGreysTheFramesUntilItIsSwitchedOff) {
    for (const char* label : {"Start Frame", "End Frame"}) {
        const EnableState s = panel().enableState(label);
        EXPECT_FALSE(s.enabled) << label;
        EXPECT_EQ(s.reason, "Autorange is turned on") << label;
    }
    panel().set("Auto Range", "off");
    EXPECT_TRUE(panel().enableState("Start Frame").enabled);
    EXPECT_TRUE(panel().enableState("End Frame").enabled);
    panel().set("End Frame", "120");
    EXPECT_EQ(panel().read("End Frame").integer, 120);
}

TEST_F(EmitterPanel, SwitchingVeltraOffClearsTheHostParticlesAndTheDescriptionSaysSo) {
    const ServerHandler* h = Driver::handler(plane->servers[0]);
    EXPECT_STREQ(h->inst.descln(plane->servers[0].instance), "Veltra DISABLED!");
    panel().set("Enable Veltra", "on");
    EXPECT_STREQ(h->inst.descln(plane->servers[0].instance), "Veltra Generator");
    panel().set("Show LW Particles", "on");
    showFrame(0);
    showFrame(8);
    ParticleSystem& ps = particlesOf(*plane);
    ASSERT_GT(ps.count(), 0);

    const std::size_t updates = host->services.instanceUpdates().size();
    panel().set("Enable Veltra", "off");
    EXPECT_EQ(ps.count(), 0);
    EXPECT_STREQ(h->inst.descln(plane->servers[0].instance), "Veltra DISABLED!");
    EXPECT_GT(host->services.instanceUpdates().size(), updates);  // the host is told to redraw
    // Switched off, nothing is drawn or mirrored.
    showFrame(9);
    EXPECT_EQ(recordedCount(), 0u);
    EXPECT_EQ(ps.count(), 0);
}

// Removing an emitter closes its open panel first (with its destroy notification), so that no
// panel is left reaching a destroyed instance.
TEST_F(EmitterPanel, RemovingTheEmitterClosesItsPanel) {
    panel().set("Birth Rate", "20");
    ASSERT_NE(host->panels.panelTitled("Quarv's Veltra Generator"), nullptr);
    ASSERT_TRUE(driver->remove(*plane, 0).ok);
    EXPECT_TRUE(host->panels.panels().empty());
    // A new emitter on the item gets a panel of its own, with the defaults.
    ASSERT_EQ(attach(*plane, "VeltraGenerator"), 0u);
    EXPECT_EQ(envelopeValue(panel(), "Birth Rate"), 10.0);
    EXPECT_EQ(host->panels.panels().size(), 1u);
}

// Every kind of setting, typed into the panel, saved with the scene, read back in a new session
// on the scene that file describes (a setting the block lost would show its default).
TEST_F(EmitterPanel, ASavedSceneRestoresTheSettings) {
    const std::vector<std::pair<std::string, std::string>> typed = {
        {"Auto Range", "off"},      {"Start Frame", "5"},        {"End Frame", "90"},
        {"Random Seed", "4242"},    {"Birth Rate", "25"},        {"Particle/Life Span", "33"},
        {"Dissolve", "40%"},        {"Appear", "3"},             {"Heat Power", "12%"},
        {"Wind", "0.1 -0.2 0.3"},   {"Vortex Area", "0.75"},     {"Spin variations", "15%"},
        {"Use Color Gradient", "on"}, {"Color Mixing", "hard"}, {"Move Vortexes like particles", "on"},
        {"Max Speed", "55%"},       {"Show LW Particles", "on"}};
    Panel& p = panel();
    for (const auto& [label, text] : typed) p.set(label, text);
    p.set("Enable Veltra", "on");
    auto shownValues = [](Panel& panel, const std::vector<std::pair<std::string, std::string>>& labels) {
        std::vector<std::string> out;
        for (const auto& entry : labels) out.push_back(entry.first + " = " + panel.valueText(panel.find(entry.first)));
        return out;
    };
    p.open();
    const std::vector<std::string> before = shownValues(p, typed);

    const auto file = folder / "emitter.json";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(saveSceneFile(file, scene, *driver), "");
    host->panels.destroyAll();
    driver.reset();

    LoadedScene loaded = loadSceneFile(file);
    host->services.setScene(*loaded.scene);
    driver = std::make_unique<Driver>(*module, host->services);
    driver->setDrawAccessFactory(recordInto(views));
    const auto faults = restoreServers(loaded, *driver);
    ASSERT_TRUE(faults.empty()) << faults.front();
    Item* restored = loaded.scene->findItemByName("Plane");
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->servers.size(), 1u);
    Panel& again = panelOf(*restored);
    again.open();
    EXPECT_EQ(shownValues(again, typed), before);
    // Loading a scene switches the simulation off; the artist switches it on again.
    EXPECT_EQ(again.valueText(again.find("Enable Veltra")), "off");
    // The driver must go before the scene it reads (the fixture's scene is the one it left).
    host->panels.destroyAll();
    driver.reset();
    host->services.setScene(scene);
}

}  // namespace
}  // namespace veltra::host
