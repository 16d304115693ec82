// Every row of every panel, walked: the control and value records the host is given are the
// rows, in order; every control id once, and a label shown twice only in two different groups
// (the host tells those apart as "Group/Label"); every value the panel takes comes back through
// get as it was set, in the form of its row, each from a place of its own; a value shown only
// stays as it was; every envelope row answers one of the instance's own envelopes, each
// envelope once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collision/collision_object.h"
#include "collision/collision_panel.h"
#include "control/control_centre.h"
#include "emitter/emitter_panel.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "module/panel_rows.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "playback/player.h"
#include "playback/player_panel.h"
#include "records/control_requests.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"
#include "tests/emitter/fake_panel.h"
#include "texture/opacity_panel.h"
#include "texture/opacity_texture.h"
#include "vortex/vortex_controller.h"
#include "vortex/vortex_panel.h"

namespace veltra {
namespace {

// A scene with one object carrying two weight maps (so popup index 1 names a map) and the
// services an activation acquires; the test-local panel service records what panels are given.
class PanelRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostServices();
        moduleSettings.resetForTests();
        simulationStore.resetForTests();
        emitterPanelState.resetForTests();
        playbackState.resetForTests();
        controlRequests.resetForTests();

        host::Item& item = scene.addItem("Emitter");
        item.mesh = std::make_unique<host::Mesh>();
        item.mesh->points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        item.mesh->polygons.push_back({host::PolygonType::Face, {0, 1, 2}});
        item.mesh->weightMaps.push_back({"heat", {1.0f, 1.0f, 1.0f}});
        item.mesh->weightMaps.push_back({"smoke", {1.0f, 1.0f, 1.0f}});
        scene.addItem("Fan");
        itemId = host::Scene::idOf(item);

        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        services->provide(LWXPANELFUNCS_GLOBAL, panelService.table());
        (void)acquireHostServices(host::Services::globalFunc());
    }

    void TearDown() override {
        simulationStore.resetForTests();
        emitterPanelState.resetForTests();
        playbackState.resetForTests();
        controlRequests.resetForTests();
        moduleSettings.resetForTests();
        resetHostServices();
        services.reset();
    }

    // The host opens the interface of `instance`; answers the panel built.
    LWXPanelID activate(ActivateFunc* activation, void* instance,
                        int version = LWCUSTOMOBJ_IVERSION) {
        LWInterface ui{};
        ui.inst = instance;
        EXPECT_EQ(activation(version, host::Services::globalFunc(), &ui, nullptr), AFUNC_OK);
        return ui.panel;
    }

    host::Scene scene;
    LWItemID itemId = nullptr;
    std::unique_ptr<host::Services> services;
    test::FakePanelService panelService;
};

bool shownOnly(const auto& access) {
    if constexpr (requires { access.shownOnly; }) {
        return access.shownOnly;
    } else {
        return false;
    }
}

// The control and value records the panel was built with are the rows that have a control,
// in the rows' order.
template <class Row>
void expectTablesAreRows(std::span<const Row> rows, const test::FakePanel& panel) {
    std::vector<const Row*> controlled;
    for (const Row& row : rows) {
        if (row.label) controlled.push_back(&row);
    }
    ASSERT_EQ(panel.controls.size(), controlled.size());
    ASSERT_EQ(panel.values.size(), controlled.size());
    for (std::size_t k = 0; k < controlled.size(); ++k) {
        const Row& row = *controlled[k];
        SCOPED_TRACE(row.label);
        EXPECT_EQ(panel.controls[k].cid, row.id);
        EXPECT_STREQ(panel.controls[k].label, row.label);
        EXPECT_STREQ(panel.controls[k].ctrlClass, row.controlType);
        EXPECT_EQ(panel.values[k].vid, row.id);
        EXPECT_STREQ(panel.values[k].name, row.valueName);
        EXPECT_STREQ(panel.values[k].dataType, row.valueType);
    }
}

// Every id once; a label that repeats is in a different group each time.
template <class Row>
void expectIdsAndLabelsOnce(std::span<const Row> rows, const test::FakePanel& panel) {
    std::map<unsigned int, unsigned int> groupOf;
    for (const LWXPanelHint* h : panel.hintsOf(LWXPH_GROUP)) {
        for (const unsigned int* id = h->ids; id && *id; ++id) groupOf[*id] = h->id;
    }
    std::set<unsigned int> ids;
    std::set<std::pair<std::string, unsigned int>> labels;  // label, group (0: none)
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_NE(row.id, 0u);
        EXPECT_TRUE(ids.insert(row.id).second) << "id twice";
        if (!row.label) continue;
        const auto group = groupOf.find(row.id);
        const unsigned int g = group == groupOf.end() ? 0 : group->second;
        EXPECT_TRUE(labels.insert({row.label, g}).second) << "label twice: \"" << row.label << '"';
    }
}

// Sets each value the panel takes and reads it back; envelopes, buttons and shown-only values
// answer what their row says. `envelopes` are the instance's own envelopes.
template <class Row>
void expectRoundTrips(std::span<const Row> rows, test::FakePanel& panel,
                      const std::vector<LWVParmID>& envelopes) {
    std::set<LWVParmID> answered;
    std::set<void*> addresses;  // of the values: two rows never share one
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label ? row.label : "(no control)");
        SCOPED_TRACE(row.id);
        const std::string_view valueType = row.valueType ? row.valueType : "";
        const bool envelopeType = valueType.ends_with("-env");
        EXPECT_EQ(row.form == ValueForm::envelope, row.label && envelopeType);
        if (row.form != ValueForm::none && row.form != ValueForm::envelope) {
            EXPECT_TRUE(addresses.insert(panel.read(row.id)).second)
                << "a value shared with another row";
        }
        switch (row.form) {
        case ValueForm::none:
            EXPECT_EQ(panel.read(row.id), nullptr);
            break;
        case ValueForm::text:
            ASSERT_NE(panel.read(row.id), nullptr);
            break;
        case ValueForm::envelope: {
            auto* parm = static_cast<LWVParmID>(panel.read(row.id));
            ASSERT_NE(parm, nullptr);
            EXPECT_NE(std::find(envelopes.begin(), envelopes.end(), parm), envelopes.end())
                << "not one of the instance's envelopes";
            EXPECT_TRUE(answered.insert(parm).second) << "envelope named by two rows";
            break;
        }
        case ValueForm::integer:
            ASSERT_NE(panel.read(row.id), nullptr);
            if (shownOnly(row.access)) {
                const int before = panel.readInt(row.id);
                (void)panel.writeInt(row.id, before == 0 ? 1 : 0);
                EXPECT_EQ(panel.readInt(row.id), before) << "a shown-only value changed";
                break;
            }
            for (int v : {2, 1}) {
                (void)panel.writeInt(row.id, v);
                EXPECT_EQ(panel.readInt(row.id), v);
            }
            break;
        case ValueForm::real:
            ASSERT_NE(panel.read(row.id), nullptr);
            for (double v : {0.25, 0.75}) {
                (void)panel.writeDouble(row.id, v);
                EXPECT_EQ(panel.readDouble(row.id), v);
            }
            break;
        case ValueForm::color:
            for (std::array<double, 3> v :
                 {std::array{0.25, 0.5, 0.75}, std::array{1.0, 0.0, 0.5}}) {
                (void)panel.write(row.id, v.data());
                const auto* got = static_cast<const double*>(panel.read(row.id));
                ASSERT_NE(got, nullptr);
                EXPECT_EQ((std::array{got[0], got[1], got[2]}), v);
            }
            break;
        }
    }
    EXPECT_EQ(answered.size(), envelopes.size()) << "an envelope with no row";
}

template <class Row>
void walkRows(std::span<const Row> rows, test::FakePanel& panel,
              const std::vector<LWVParmID>& envelopes) {
    ASSERT_FALSE(rows.empty());
    expectTablesAreRows(rows, panel);
    expectIdsAndLabelsOnce(rows, panel);
    expectRoundTrips(rows, panel, envelopes);
}

TEST_F(PanelRowsTest, Emitter) {
    ObjectInstance instance;
    instance.itemId = itemId;
    ASSERT_TRUE(instance.createEnvelopes());
    // "Age" moves the selected key; the starting key's age stays 0, so select another.
    ASSERT_NE(instance.gradient->addKey(0.5), nullptr);
    instance.selectedKey = 1;
    ASSERT_NE(activate(&veltraActivateEmitterInterface, &instance), nullptr);
    walkRows(emitterPanelRows(), *panelService.panels.back(),
             {instance.envelopes.begin(), instance.envelopes.end()});
    instance.destroyEnvelopes();
}

TEST_F(PanelRowsTest, CollisionObject) {
    CollisionInstance instance;
    instance.itemId = itemId;
    ASSERT_NE(activate(&veltraActivateCollisionInterface, static_cast<ObjectInstance*>(&instance)),
              nullptr);
    walkRows(collisionPanelRows(), *panelService.panels.back(), {});
}

TEST_F(PanelRowsTest, Player) {
    PlayerInstance player(itemId);
    ASSERT_NE(activate(&veltraActivatePlayerInterface, &player), nullptr);
    walkRows(playerPanelRows(), *panelService.panels.back(), {});
}

TEST_F(PanelRowsTest, VortexController) {
    VortexController controller(itemId);
    ASSERT_TRUE(controller.createEnvelopes());
    ASSERT_NE(activate(&veltraActivateVortexInterface, &controller), nullptr);
    walkRows(vortexPanelRows(), *panelService.panels.back(),
             {controller.areaEnvelope, controller.spinEnvelope, controller.radiusEnvelope});
    controller.destroyEnvelopes();
}

TEST_F(PanelRowsTest, OpacityTexture) {
    OpacityTexture texture;
    ASSERT_NE(activate(&veltraActivateOpacityInterface, &texture, LWTEXTURE_IVERSION), nullptr);
    walkRows(opacityPanelRows(), *panelService.panels.back(), {});
}

TEST_F(PanelRowsTest, ControlCentre) {
    // The stand-in host has no file dialog, shelf or picture service; the control centre uses
    // none of them, but the common acquisition insists on all thirteen.
    int unusedTable = 0;
    services->provide(LWFILEREQFUNC_GLOBAL, &unusedTable);
    services->provide(LWSHELFFUNCS_GLOBAL, &unusedTable);
    services->provide(LWIMAGEUTIL_GLOBAL, &unusedTable);
    LWLayoutGeneric generic{};
    generic.evaluate = [](void*, const char*) { return 1; };
    ASSERT_EQ(veltraActivateControlCentre(1, host::Services::globalFunc(), &generic, nullptr),
              AFUNC_OK);
    hostServices.fileRequest = nullptr;
    hostServices.shelfFuncs = nullptr;
    hostServices.imageUtil = nullptr;
    ASSERT_FALSE(panelService.panels.empty());
    walkRows(controlCentreRows(), *panelService.panels.back(), {});
}

}  // namespace
}  // namespace veltra
