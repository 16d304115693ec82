#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "texture/opacity_panel.h"
#include "tests/texture/texture_host.h"

namespace veltra {
namespace {

using testing::TextureHost;

// A test-local panel service that records what the module builds: one panel at a time, its
// controls, data, hints, callbacks, view instance and user data. It can refuse to build.
struct RecordedPanel {
    int type = -1;
    std::vector<LWXPanelControl> controls;
    std::vector<LWXPanelDataDesc> data;
    std::vector<LWXPanelHint> hints;
    LWXPanelGetFunc* get = nullptr;
    LWXPanelSetFunc* set = nullptr;
    void* viewInstance = nullptr;
    void* userData = nullptr;
    int creates = 0;
    bool refuse = false;

    static RecordedPanel& current() {
        static RecordedPanel panel;
        return panel;
    }
    static LWXPanelID id() { return reinterpret_cast<LWXPanelID>(&current()); }

    static LWXPanelID create(int type, const LWXPanelControl* controls) {
        RecordedPanel& p = current();
        ++p.creates;
        if (p.refuse) return nullptr;
        p.type = type;
        for (; controls->cid != 0; ++controls) p.controls.push_back(*controls);
        return id();
    }
    static void destroy(LWXPanelID) {}
    static void describe(LWXPanelID, const LWXPanelDataDesc* data, LWXPanelGetFunc* get,
                         LWXPanelSetFunc* set) {
        RecordedPanel& p = current();
        for (; data->vid != 0; ++data) p.data.push_back(*data);
        p.get = get;
        p.set = set;
    }
    static void hint(LWXPanelID, const LWXPanelHint* hints) {
        for (; hints->kind != LWXPH_END; ++hints) current().hints.push_back(*hints);
    }
    static void viewInst(LWXPanelID, void* instance) { current().viewInstance = instance; }
    static void setData(LWXPanelID, unsigned int id, void* data) {
        if (id == 0) current().userData = data;
    }

    const LWXPanelHint* findHint(int kind) const {
        for (const LWXPanelHint& h : hints) {
            if (h.kind == kind) return &h;
        }
        return nullptr;
    }
};

class OpacityPanel : public TextureHost {
protected:
    void SetUp() override {
        TextureHost::SetUp();
        RecordedPanel::current() = RecordedPanel{};
        panelTable.create = &RecordedPanel::create;
        panelTable.destroy = &RecordedPanel::destroy;
        panelTable.describe = &RecordedPanel::describe;
        panelTable.hint = &RecordedPanel::hint;
        panelTable.viewInst = &RecordedPanel::viewInst;
        panelTable.setData = &RecordedPanel::setData;
    }
    void TearDown() override {
        RecordedPanel::current() = RecordedPanel{};
        TextureHost::TearDown();
    }

    // The host activates the handler (the instance exists first), then the interface with a
    // record in which it set only the instance.
    int activateInterface(int version = LWTEXTURE_IVERSION) {
        ui.inst = &texture;
        return veltraActivateOpacityInterface(version, host::Services::globalFunc(), &ui, nullptr);
    }
    void startWithPanels() {
        startHost();
        services->provide(LWXPANELFUNCS_GLOBAL, &panelTable);
        ASSERT_EQ(activateTexture(), AFUNC_OK);
    }
    RecordedPanel& panel() { return RecordedPanel::current(); }

    // The popup entries as the panel would list them, through the hint's two callbacks.
    std::vector<std::string> popupEntries() {
        const LWXPanelHint* pop = panel().findHint(LWXPH_POP_FUNCS);
        EXPECT_NE(pop, nullptr);
        std::vector<std::string> entries;
        if (!pop) return entries;
        const int count = pop->popCount(RecordedPanel::id(), kDataObjectId);
        for (int i = 0; i < count; ++i) entries.emplace_back(pop->popName(RecordedPanel::id(), kDataObjectId, i));
        return entries;
    }

    LWXPanelFuncs panelTable{};
    LWInterface ui{};
    OpacityTexture texture;
};

TEST_F(OpacityPanel, AcceptsOnlyVersionFourAndNeedsThePanelService) {
    startWithPanels();
    EXPECT_EQ(activateInterface(5), AFUNC_BADVERSION);
    EXPECT_EQ(panel().creates, 0);
    services->withhold(LWXPANELFUNCS_GLOBAL);
    EXPECT_EQ(activateInterface(), AFUNC_BADGLOBAL);
    EXPECT_EQ(ui.panel, nullptr);
}

TEST_F(OpacityPanel, BuildsTheViewPanelOnTheInstance) {
    startWithPanels();
    ASSERT_EQ(activateInterface(), AFUNC_OK);
    EXPECT_EQ(ui.panel, RecordedPanel::id());
    EXPECT_EQ(ui.options, nullptr);
    EXPECT_EQ(ui.command, nullptr);
    EXPECT_EQ(panel().type, LWXP_VIEW);
    ASSERT_EQ(panel().controls.size(), 2u);
    EXPECT_EQ(panel().controls[0].cid, 0x9903u);
    EXPECT_STREQ(panel().controls[0].label, "Data Object");
    EXPECT_STREQ(panel().controls[0].ctrlClass, "iPopChoice");
    EXPECT_EQ(panel().controls[1].cid, 0x9902u);
    EXPECT_STREQ(panel().controls[1].label, "Particle Range");
    EXPECT_STREQ(panel().controls[1].ctrlClass, "distance");
    ASSERT_EQ(panel().data.size(), 2u);
    EXPECT_STREQ(panel().data[0].dataType, "integer");
    EXPECT_STREQ(panel().data[1].dataType, "distance");
    const LWXPanelHint* title = panel().findHint(LWXPH_TITLE);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->text, "Opacity");
    EXPECT_EQ(panel().viewInstance, &texture);
    EXPECT_EQ(panel().userData, &texture);
}

// A panel the service cannot build is no failure: the texture simply shows none.
TEST_F(OpacityPanel, WithoutAPanelTheActivationStillSucceeds) {
    startWithPanels();
    panel().refuse = true;
    ui.panel = RecordedPanel::id();  // whatever the record held, it must end up empty
    EXPECT_EQ(activateInterface(), AFUNC_OK);
    EXPECT_EQ(ui.panel, nullptr);
}

// "(none)" and then the object items in host order (the light is not one), so that entry k is
// the object index k designates at new time.
TEST_F(OpacityPanel, DataObjectPopupListsTheScenesObjects) {
    addObject("Flame");
    scene.addItem("Key", host::ItemType::Light);
    addObject("Smoke");
    const LWItemID player = addObject("Player");
    startWithPanels();
    ASSERT_EQ(activateInterface(), AFUNC_OK);
    EXPECT_EQ(popupEntries(), (std::vector<std::string>{"(none)", "Flame", "Smoke", "Player"}));
    // Past the last object: the last object's name.
    EXPECT_STREQ(dataObjectEntryName(9), "Player");

    // Choosing entry 3 designates the third object from the next new time on.
    int choice = 3;
    EXPECT_EQ(panel().set(&texture, kDataObjectId, &choice), LWXPRC_DFLT);
    EXPECT_EQ(texture.dataItem, nullptr);
    EXPECT_EQ(renderFuncs.newTime(&texture, 0, 0.0), nullptr);
    EXPECT_EQ(texture.dataItem, player);
}

TEST_F(OpacityPanel, DataObjectPopupOfASceneWithoutObjectsHoldsOnlyNone) {
    scene.addItem("Key", host::ItemType::Light);
    startWithPanels();
    ASSERT_EQ(activateInterface(), AFUNC_OK);
    EXPECT_EQ(popupEntries(), std::vector<std::string>{"(none)"});
    EXPECT_STREQ(dataObjectEntryName(1), "(none)");
}

// get answers the field addresses of the three ids (the mode has no control); set stores the
// value given in the same form.
TEST_F(OpacityPanel, GetAndSetReachTheInstancesFields) {
    startWithPanels();
    ASSERT_EQ(activateInterface(), AFUNC_OK);
    LWXPanelGetFunc* get = panel().get;
    LWXPanelSetFunc* set = panel().set;
    ASSERT_NE(get, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(get(&texture, 0x9901), &texture.mode);
    EXPECT_EQ(get(&texture, 0x9902), &texture.particleRange);
    EXPECT_EQ(get(&texture, 0x9903), &texture.dataObjectIndex);
    EXPECT_EQ(get(&texture, 0x9904), nullptr);
    EXPECT_EQ(get(nullptr, 0x9902), nullptr);

    double range = 0.25;
    EXPECT_EQ(set(&texture, 0x9902, &range), LWXPRC_DFLT);
    EXPECT_EQ(texture.particleRange, 0.25);
    int index = 2;
    EXPECT_EQ(set(&texture, 0x9903, &index), LWXPRC_DFLT);
    EXPECT_EQ(texture.dataObjectIndex, 2);
    EXPECT_EQ(set(nullptr, 0x9902, &range), LWXPRC_NONE);
    EXPECT_EQ(set(&texture, 0x9904, &index), LWXPRC_NONE);
}

}  // namespace
}  // namespace veltra
