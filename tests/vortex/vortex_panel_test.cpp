// The vortex controller's panel: the records given to the panel service, the interface
// activation, and the value callbacks, which hand the host the envelopes themselves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/panels/panels.h"
#include "tests/vortex/vortex_fixture.h"
#include "vortex/vortex_panel.h"

namespace veltra::testing {
namespace {

// A test-local panel service that keeps what the interface set-up gave it.
struct RecordingPanels {
    // The panel table holds plain function pointers, so its lambdas cannot capture the recorder
    // and find it through this static pointer instead. Returning a reference lets the constructor
    // set it and the destructor clear it. One recorder can be current at a time: a second one
    // would take over the callbacks of the first.
    static RecordingPanels*& current() {
        static RecordingPanels* self = nullptr;
        return self;
    }
    RecordingPanels() {
        current() = this;
        // Copies the controls up to the entry whose cid is 0, which is not stored, so the vector's
        // size is the number of real controls. Recording comes before the refusal check, so a
        // refused create still shows what was asked for.
        funcs.create = [](int type, const LWXPanelControl* controls) -> LWXPanelID {
            RecordingPanels& s = *current();
            s.type = type;
            for (const LWXPanelControl* c = controls; c->cid != 0; ++c) s.controls.push_back(*c);
            // The address of panelToken serves as a panel handle that is non-null and unique to
            // this recorder. The callbacks ignore the handle they get and never read through it.
            return s.refuseCreate ? nullptr : reinterpret_cast<LWXPanelID>(&s.panelToken);
        };
        // The data list ends at vid 0 and is copied entry by entry. The get and set pointers are
        // kept as given, so a test can compare them with the panel's own callbacks.
        funcs.describe = [](LWXPanelID, const LWXPanelDataDesc* data, LWXPanelGetFunc* get,
                            LWXPanelSetFunc* set) {
            RecordingPanels& s = *current();
            for (const LWXPanelDataDesc* d = data; d->vid != 0; ++d) s.data.push_back(*d);
            s.get = get;
            s.set = set;
        };
        // Hints end at the kind LWXPH_END, not at a zero id as the two other lists do.
        funcs.hint = [](LWXPanelID, const LWXPanelHint* hints) {
            for (const LWXPanelHint* h = hints; h->kind != LWXPH_END; ++h) current()->hints.push_back(*h);
        };
        funcs.viewInst = [](LWXPanelID, void* instance) { current()->viewed = instance; };
    }
    ~RecordingPanels() { current() = nullptr; }

    LWXPanelFuncs funcs{};
    // Makes create answer null, which stands for a host that has the panel service but cannot
    // build the panel.
    bool refuseCreate = false;
    int panelToken = 0;
    int type = 0;
    std::vector<LWXPanelControl> controls;
    std::vector<LWXPanelDataDesc> data;
    std::vector<LWXPanelHint> hints;
    LWXPanelGetFunc* get = nullptr;
    LWXPanelSetFunc* set = nullptr;
    void* viewed = nullptr;
};

class VortexPanelTest : public VortexFixture {
protected:
    // The base set-up has to run first because it creates the services object that provide is
    // called on. The base TearDown releases the services before the panels member goes, so the
    // registered table outlives its user.
    void SetUp() override {
        VortexFixture::SetUp();
        services->provide(LWXPANELFUNCS_GLOBAL, &panels.funcs);
    }
    int activate(LWInterface& ui, int version = LWCUSTOMOBJ_IVERSION) {
        return veltraActivateVortexInterface(version, host::Services::globalFunc(), &ui, nullptr);
    }
    RecordingPanels panels;
};

TEST_F(VortexPanelTest, ActivationBuildsTheThreeEnvelopeControls) {
    VortexController* controller = attach(addItem("Swirl"));
    ASSERT_NE(controller, nullptr);
    // Only the instance is filled in. The other three fields start null, so a panel found there
    // afterwards was written by the activation.
    LWInterface ui{controller, nullptr, nullptr, nullptr};
    ASSERT_EQ(activate(ui), AFUNC_OK);
    EXPECT_EQ(ui.panel, reinterpret_cast<LWXPanelID>(&panels.panelToken));
    EXPECT_EQ(ui.options, nullptr);
    EXPECT_EQ(ui.command, nullptr);
    EXPECT_EQ(panels.type, LWXP_VIEW);
    EXPECT_EQ(panels.viewed, controller);

    struct Row {
        unsigned id;
        const char* label;
        const char* type;
    };
    // The panel lists area, spin, radius, while create makes the envelopes as spin, area, radius.
    // Each row is checked against both the control and its data description, which must agree in
    // id, name and type.
    const Row rows[] = {{0x8002, "Area", "distance-env"},
                        {0x8003, "Spin", "percent-env"},
                        {0x8004, "Radius", "distance-env"}};
    // These must be fatal checks, since the loop below indexes both vectors up to 2.
    ASSERT_EQ(panels.controls.size(), 3u);
    ASSERT_EQ(panels.data.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(panels.controls[i].cid, rows[i].id);
        EXPECT_STREQ(panels.controls[i].label, rows[i].label);
        EXPECT_STREQ(panels.controls[i].ctrlClass, rows[i].type);
        EXPECT_EQ(panels.data[i].vid, rows[i].id);
        EXPECT_STREQ(panels.data[i].name, rows[i].label);
        EXPECT_STREQ(panels.data[i].dataType, rows[i].type);
    }
    ASSERT_EQ(panels.hints.size(), 1u);
    EXPECT_EQ(panels.hints[0].kind, LWXPH_TITLE);
    EXPECT_STREQ(panels.hints[0].text, "Quarv's Veltra Vortex");
    EXPECT_EQ(panels.get, &vortexPanelGet);
    EXPECT_EQ(panels.set, &vortexPanelSet);
}

TEST_F(VortexPanelTest, ActivationRefusesOtherVersionsAndMissingPanels) {
    LWInterface ui{nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(activate(ui, 3), AFUNC_BADVERSION);
    EXPECT_TRUE(panels.controls.empty()) << "a refused version builds nothing";

    // The service is present here but create answers null; activation reports that as
    // AFUNC_BADGLOBAL too and leaves the panel field null.
    panels.refuseCreate = true;
    EXPECT_EQ(activate(ui), AFUNC_BADGLOBAL);
    EXPECT_EQ(ui.panel, nullptr);

    services->withhold(LWXPANELFUNCS_GLOBAL);
    EXPECT_EQ(activate(ui), AFUNC_BADGLOBAL);
}

// get hands the host the envelopes themselves; the host's envelope controls edit them.
TEST_F(VortexPanelTest, GetAnswersTheEnvelopeOfEachControl) {
    VortexController* controller = attach(addItem("Swirl"));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(vortexPanelGet(controller, vpArea), controller->areaEnvelope);
    EXPECT_EQ(vortexPanelGet(controller, vpSpin), controller->spinEnvelope);
    EXPECT_EQ(vortexPanelGet(controller, vpRadius), controller->radiusEnvelope);
    // 0x8005 and 0x8001 lie just outside the ids in use, 0x8002 to 0x8004. An unknown id and a
    // null instance both answer null.
    EXPECT_EQ(vortexPanelGet(controller, 0x8005), nullptr);
    EXPECT_EQ(vortexPanelGet(controller, 0x8001), nullptr);
    EXPECT_EQ(vortexPanelGet(nullptr, vpArea), nullptr);
}

// All editing goes through the envelopes: set touches neither the values, the envelopes nor
// the record, and asks for a full refresh.
TEST_F(VortexPanelTest, SetChangesNothingAndAsksForAFullRefresh) {
    VortexController* controller = attach(addItem("Swirl", {0, 0, 0}, {2, 2, 2}));
    ASSERT_NE(controller, nullptr);
    LWVParmID areaBefore = controller->areaEnvelope;
    // 9.0 differs from every default, so a set that stored it would show in the checks below.
    double value = 9.0;
    for (unsigned id : {unsigned(vpArea), unsigned(vpSpin), unsigned(vpRadius), 0x8005u}) {
        EXPECT_EQ(vortexPanelSet(controller, id, &value), LWXPRC_FULL);
    }
    // Handing back the envelope that get answered must leave the controller's handle as it was.
    EXPECT_EQ(vortexPanelSet(controller, vpArea, areaBefore), LWXPRC_FULL);
    EXPECT_EQ(controller->areaEnvelope, areaBefore);
    EXPECT_DOUBLE_EQ(controller->area, 0.5);
    EXPECT_DOUBLE_EQ(controller->spin, 0.1);
    EXPECT_DOUBLE_EQ(controller->radius, 0.1);
    // The mean scale is 2, so the default area 0.5 stands in the record as 1.0.
    EXPECT_DOUBLE_EQ(controller->vortex->area, 1.0);
    double v[3] = {};
    envelopeOf(controller->areaEnvelope).value(0.0, v);
    EXPECT_DOUBLE_EQ(v[0], 0.5);
    // With no keys, the 0.5 read above is the envelope's default value and not a key left by set.
    EXPECT_TRUE(envelopeOf(controller->areaEnvelope).keys().empty());
}

// The panel as the artist uses it, through the stand-in host's panel service: typing into an
// envelope control edits the envelope at the scene's time, and the vortex follows at the next
// new time.
class VortexHostPanelTest : public VortexFixture {
protected:
    void SetUp() override {
        VortexFixture::SetUp();
        panels = std::make_unique<host::PanelService>(*services);
    }
    // The panels go first, while the controllers they show and the services they were built on
    // still exist; the base TearDown then destroys both.
    void TearDown() override {
        panels->destroyAll();
        panels.reset();
        VortexFixture::TearDown();
    }
    host::Panel& open(VortexController* controller) {
        LWInterface ui{controller, nullptr, nullptr, nullptr};
        EXPECT_EQ(veltraActivateVortexInterface(LWCUSTOMOBJ_IVERSION, host::Services::globalFunc(), &ui,
                                                nullptr),
                  AFUNC_OK);
        host::Panel* panel = panels->panel(ui.panel);
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
    std::unique_ptr<host::PanelService> panels;
};

TEST_F(VortexHostPanelTest, TypedValuesGoIntoTheEnvelopesAndTheVortexFollows) {
    VortexController* controller = attach(addItem("Swirl", {0, 1, 0}, {2, 2, 2}));
    ASSERT_NE(controller, nullptr);
    host::Panel& panel = open(controller);
    EXPECT_EQ(panel.title(), "Quarv's Veltra Vortex");
    EXPECT_EQ(panel.instance(), controller);
    EXPECT_EQ(panel.read("Radius").envelope, controller->radiusEnvelope);

    // The host's control answers LWXPRC_DFLT here, unlike a direct call of vortexPanelSet, which
    // answers LWXPRC_FULL.
    EXPECT_EQ(panel.set("Area", "0.8"), LWXPRC_DFLT);
    // Percent text is stored as a fraction: 25% is read back as 0.25 below.
    panel.set("Spin", "25%");
    panel.set("Radius", "0.15");
    // Nothing moves until the host announces a time: the values live in the envelopes.
    EXPECT_DOUBLE_EQ(controller->area, 0.5);
    EXPECT_DOUBLE_EQ(controller->vortex->area, 1.0);

    // The new time reads the envelopes, then scales by the mean 2: area 0.8 becomes 1.6 and radius
    // 0.15 becomes 0.3 in the record. Spin stays 0.25 because it is not scaled.
    rend.newTime(controller, 0, 0.0);
    EXPECT_DOUBLE_EQ(controller->area, 0.8);
    EXPECT_DOUBLE_EQ(controller->spin, 0.25);
    EXPECT_DOUBLE_EQ(controller->radius, 0.15);
    EXPECT_DOUBLE_EQ(controller->vortex->area, 1.6);
    EXPECT_DOUBLE_EQ(controller->vortex->spin, 0.25);
    EXPECT_DOUBLE_EQ(controller->vortex->radius, 0.3);
}

// An animated "Area": typing at frame 30 sets a key there; frames between the keys blend.
TEST_F(VortexHostPanelTest, TypingIntoAnAnimatedControlKeysItAtTheCurrentFrame) {
    VortexController* controller = attach(addItem("Swirl"));
    ASSERT_NE(controller, nullptr);
    const double first[1] = {0.2};
    // This first key makes the envelope animated, so typing adds a second key at the current time.
    envelopeOf(controller->areaEnvelope).setKey(0.0, first);
    host::Panel& panel = open(controller);

    // The frame has to be set before typing, because the key lands at the scene's time.
    scene.setFrame(30);  // time 1.0 at 30 frames per second
    panel.set("Area", "0.6");
    EXPECT_EQ(envelopeOf(controller->areaEnvelope).keys().size(), 2u);
    rend.newTime(controller, 15, 0.5);
    // Halfway between 0.2 at time 0 and 0.6 at time 1 is 0.4, and the item's unit scale leaves it
    // unchanged.
    EXPECT_DOUBLE_EQ(controller->vortex->area, 0.4);
}

}  // namespace
}  // namespace veltra::testing
