// The emitter panel on the stand-in host's panel service, driven by label as an artist drives
// it, on an emitter the handler created: values typed as text, popups chosen by name, the
// preview drawn and clicked, the switches that reach the host particle systems.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emitter/emitter_panel.h"
#include "host/panels/panels.h"
#include "records/color_gradient.h"
#include "tests/emitter/handler_fixture.h"

namespace veltra::testing {
namespace {

class PanelOnHostTest : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        emitterPanelState.resetForTests();
        moduleSettings.simulationEnabled = 0;  // as a new scene has it
        panelService = std::make_unique<host::PanelService>(*services);

        host::Item& plane = addPlane("Emitter");
        plane.mesh->weightMaps.push_back({"heat", std::vector<std::optional<float>>(plane.mesh->points.size(), 1.0f)});
        addPlane("Fan", {0, 5, 0});
        emitter = emitterOn(plane);
        ASSERT_NE(emitter, nullptr);

        LWInterface ui{};
        ui.inst = emitter;
        ASSERT_EQ(veltraActivateEmitterInterface(LWCUSTOMOBJ_IVERSION, host::Services::globalFunc(),
                                                 &ui, nullptr),
                  AFUNC_OK);
        panel = panelService->panel(ui.panel);
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        panelService->destroyAll();
        panelService.reset();
        emitterPanelState.resetForTests();
        HandlerFixture::TearDown();
    }

    std::unique_ptr<host::PanelService> panelService;
    host::Panel* panel = nullptr;
    ObjectInstance* emitter = nullptr;
};

namespace pid = emitter_panel_id;

TEST_F(PanelOnHostTest, ThePrintedPanelShowsTitleTabsAndGreyedControls) {
    const std::string text = panel->print();
    EXPECT_EQ(panel->title(), "Quarv's Veltra Generator");
    EXPECT_NE(text.find("Tabs: Particle | Environment | Vortex | Simulation | Color"), std::string::npos)
        << text;
    EXPECT_LT(text.find("Enable Veltra"), text.find("Tabs:")) << "the switch stands above the tabs";
    EXPECT_NE(text.find("Start Frame: 0  (disabled: Autorange is turned on)"), std::string::npos);
    EXPECT_EQ(text.find("negative"), std::string::npos) << "the two negations are hidden";
}

TEST_F(PanelOnHostTest, PopupsChooseByName) {
    EXPECT_EQ(panel->popupEntries("Emission WeightMap"), (std::vector<std::string>{"(none)", "heat"}));
    panel->set("Emission WeightMap", "heat");
    ASSERT_NE(emitter->weightMapName, nullptr);
    EXPECT_STREQ(emitter->weightMapName.get(), "heat");
    EXPECT_TRUE(panel->enableState("Propagation").enabled);
    panel->set("Emission WeightMap", "(none)");
    EXPECT_EQ(emitter->weightMapName, nullptr);

    EXPECT_EQ(panel->popupEntries("Wind controlled by object"),
              (std::vector<std::string>{"(none)", "Emitter", "Fan"}));
    panel->set("Wind controlled by object", "Fan");
    EXPECT_EQ(emitter->windObjectIndex, 2);
    EXPECT_EQ(emitter->noWindObject, 0);
    EXPECT_TRUE(panel->enableState("Local wind").enabled);
    panel->set("Wind controlled by object", "(none)");
    EXPECT_EQ(emitter->noWindObject, 1);

    panel->set("Use Color Gradient", "on");
    panel->set("Color Mixing", "linear");
    EXPECT_EQ(emitter->colorMixing, 2);
}

TEST_F(PanelOnHostTest, ThePreviewAddsAndRemovesKeysWhereClicked) {
    panel->set("Use Color Gradient", "on");
    panel->setPreviewSize(pid::gradientPreview, 200, 40);
    panel->drawPreview(pid::gradientPreview);
    panel->click(pid::gradientPreview, 50, 5);
    ASSERT_EQ(keyCount(emitter->gradient.get()), 2);
    EXPECT_EQ(keyAt(emitter->gradient.get(), 1)->age, 0.25);
    EXPECT_EQ(panel->shown(pid::age).integer, 250) << "the Age slider shows the new key";

    panel->set("Age", "400");
    EXPECT_EQ(keyAt(emitter->gradient.get(), 1)->age, 0.4);
    panel->drawPreview(pid::gradientPreview);
    panel->click(pid::gradientPreview, 85, 35);  // 5 pixels beside column 80
    EXPECT_EQ(keyCount(emitter->gradient.get()), 1);
}

TEST_F(PanelOnHostTest, ChoosingATabRefreshesThePanel) {
    const int before = panel->refreshCount();
    panel->chooseTab("Color");
    EXPECT_GT(panel->refreshCount(), before);
}

// A host may destroy the emitter before the panel that edits it. The panel then names no
// instance any more: its buttons and its destroy notification (which closes the instance's
// preset shelf) find nothing to act on instead of reading the destroyed record.
TEST_F(PanelOnHostTest, APanelOutlivingItsEmitterNoLongerReachesIt) {
    panel->press("Presets");  // the shelf opens with this emitter as its context
    ASSERT_EQ(panel->userData(), emitter);
    destroy(emitter);
    EXPECT_EQ(panel->userData(), nullptr) << "the panel still names the destroyed emitter";
    panel->press("Presets");
    panelService->destroyAll();
    EXPECT_EQ(emitterPanelState.panel, nullptr);
}

}  // namespace
}  // namespace veltra::testing
