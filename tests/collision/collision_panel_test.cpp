// The collision object's panel: the records given to the panel service, and the value
// callbacks that mirror each setting into the item's mesh.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collision/collision_panel.h"
#include "tests/collision/collision_object_fixture.h"

namespace veltra {
namespace {

// A test-local panel service that records what the module hands over (the stand-in host's own
// panel service does not exist yet). Only the calls the collision panel makes are filled.
struct PanelRecord {
    struct Control {
        unsigned int id;
        std::string label, type;
    };
    struct Hint {
        int kind;
        unsigned int id;
        std::string text;
        std::vector<unsigned int> ids;
    };
    int createType = -1;
    int creates = 0;
    bool refuseCreate = false;
    std::vector<Control> controls, data;
    std::vector<Hint> hints;
    LWXPanelGetFunc* get = nullptr;
    LWXPanelSetFunc* set = nullptr;
    void* viewed = nullptr;
    void* userData = nullptr;
    int panelObject = 0;  // its address is the panel handle
};

PanelRecord* record = nullptr;

LWXPanelID panelHandle() { return reinterpret_cast<LWXPanelID>(&record->panelObject); }

const LWXPanelFuncs recordingPanels = [] {
    LWXPanelFuncs f{};
    f.create = [](int type, const LWXPanelControl* controls) -> LWXPanelID {
        ++record->creates;
        if (record->refuseCreate) return nullptr;
        record->createType = type;
        for (const LWXPanelControl* c = controls; c->cid != 0; ++c)
            record->controls.push_back({c->cid, c->label, c->ctrlClass});
        return panelHandle();
    };
    f.describe = [](LWXPanelID panel, const LWXPanelDataDesc* data, LWXPanelGetFunc* get, LWXPanelSetFunc* set) {
        EXPECT_EQ(panel, panelHandle());
        for (const LWXPanelDataDesc* d = data; d->vid != 0; ++d) record->data.push_back({d->vid, d->name, d->dataType});
        record->get = get;
        record->set = set;
    };
    f.hint = [](LWXPanelID, const LWXPanelHint* hints) {
        for (const LWXPanelHint* h = hints; h->kind != LWXPH_END; ++h) {
            PanelRecord::Hint r{h->kind, h->id, h->text ? h->text : "", {}};
            for (const unsigned int* id = h->ids; id && *id; ++id) r.ids.push_back(*id);
            record->hints.push_back(r);
        }
    };
    f.viewInst = [](LWXPanelID, void* instance) { record->viewed = instance; };
    f.setData = [](LWXPanelID, unsigned int id, void* data) {
        if (id == 0) record->userData = data;
    };
    return f;
}();

class CollisionPanel : public testing::CollisionObjectFixture {
protected:
    void SetUp() override {
        CollisionObjectFixture::SetUp();
        record = &panels;
        services->provide(LWXPANELFUNCS_GLOBAL, const_cast<LWXPanelFuncs*>(&recordingPanels));
        instance = attach(addFloor("Floor"));
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        record = nullptr;
        CollisionObjectFixture::TearDown();
    }

    int activateInterface(LWInterface& ui, int version = LWCUSTOMOBJ_IVERSION) {
        return veltraActivateCollisionInterface(version, host::Services::globalFunc(), &ui, nullptr);
    }

    CollisionMesh& mesh() { return *collisionMeshOf(*instance); }
    void* self() { return handleOf(instance); }
    int getInt(unsigned int vid) { return *static_cast<int*>(collisionPanelGet(self(), vid)); }
    double getFloat(unsigned int vid) { return *static_cast<double*>(collisionPanelGet(self(), vid)); }
    int setInt(unsigned int vid, int value) { return collisionPanelSet(self(), vid, &value); }
    int setFloat(unsigned int vid, double value) { return collisionPanelSet(self(), vid, &value); }

    PanelRecord panels;
    CollisionInstance* instance = nullptr;
};

TEST_F(CollisionPanel, InterfaceBuildsTheViewPanelForTheHostsInstance) {
    LWInterface ui{self(), nullptr, nullptr, nullptr};
    ASSERT_EQ(activateInterface(ui), AFUNC_OK);
    EXPECT_EQ(ui.panel, panelHandle());
    EXPECT_EQ(ui.options, nullptr);
    EXPECT_EQ(ui.command, nullptr);
    EXPECT_EQ(panels.createType, LWXP_VIEW);
    EXPECT_EQ(panels.viewed, self());
    EXPECT_EQ(panels.userData, self());
    EXPECT_EQ(panels.get, &collisionPanelGet);
    EXPECT_EQ(panels.set, &collisionPanelSet);

    struct Expected {
        unsigned int id;
        const char* label;
        const char* control;
        const char* dataName;
        const char* dataType;
    };
    const Expected expected[] = {
        {0x8002, "Enable Collisions", "iBoolean", "Enable colisions", "integer"},
        {0x8006, "Simple Collisions", "iBoolean", "Simple Collisions", "integer"},
        {0x8007, "Collision bounce", "float", "Collision bounce", "float"},
        {0x8008, "Collision slide", "float", "Collision slide", "float"},
        {0x8003, "Static Object", "iBoolean", "Static object", "integer"},
        {0x8004, "Kill Particles", "iBoolean", "Kill Particles", "integer"},
        {0x8005, "Draw Geometry in Viewports", "iBoolean", "Draw Geometry in Viewports", "integer"},
    };
    ASSERT_EQ(panels.controls.size(), std::size(expected));
    ASSERT_EQ(panels.data.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(panels.controls[i].id, expected[i].id);
        EXPECT_EQ(panels.controls[i].label, expected[i].label);
        EXPECT_EQ(panels.controls[i].type, expected[i].control);
        EXPECT_EQ(panels.data[i].id, expected[i].id);
        EXPECT_EQ(panels.data[i].label, expected[i].dataName);
        EXPECT_EQ(panels.data[i].type, expected[i].dataType);
    }
}

TEST_F(CollisionPanel, HintsGiveTheTitleAndTheEnableRuleOverSixControls) {
    LWInterface ui{self(), nullptr, nullptr, nullptr};
    ASSERT_EQ(activateInterface(ui), AFUNC_OK);
    ASSERT_EQ(panels.hints.size(), 2u);
    EXPECT_EQ(panels.hints[0].kind, LWXPH_TITLE);
    EXPECT_EQ(panels.hints[0].text, "Quarv's Veltra Generator");
    EXPECT_EQ(panels.hints[1].kind, LWXPH_ENABLE);
    EXPECT_EQ(panels.hints[1].id, 0x8002u);
    EXPECT_EQ(panels.hints[1].text, "Colisions are disabled");
    const std::vector<unsigned int> dependents = {0x8003, 0x8006, 0x8007, 0x8008, 0x8004, 0x8005};
    EXPECT_EQ(panels.hints[1].ids, dependents);
}

TEST_F(CollisionPanel, InterfaceRefusals) {
    LWInterface ui{self(), nullptr, nullptr, nullptr};
    EXPECT_EQ(activateInterface(ui, 3), AFUNC_BADVERSION);
    EXPECT_EQ(panels.creates, 0);

    panels.refuseCreate = true;
    EXPECT_EQ(activateInterface(ui), AFUNC_BADGLOBAL) << "a panel that cannot be built";
    EXPECT_EQ(ui.panel, nullptr);

    services->withhold(LWXPANELFUNCS_GLOBAL);
    EXPECT_EQ(activateInterface(ui), AFUNC_BADGLOBAL) << "no panel service";
    services->restore(LWXPANELFUNCS_GLOBAL);
}

// Each switch and factor: the id, the mesh field and a value other than its default.
struct IntValue {
    unsigned int id;
    int32_t CollisionMesh::*field;
    int32_t ObjectInstance::*mirror;
    int value;
};
const IntValue intValues[] = {
    {0x8002, &CollisionMesh::collisionEnabled, &ObjectInstance::collisionEnabled, 0},
    {0x8003, &CollisionMesh::staticObject, &ObjectInstance::staticObject, 0},
    {0x8004, &CollisionMesh::killParticles, &ObjectInstance::killParticles, 1},
    {0x8006, &CollisionMesh::simpleCollisions, &ObjectInstance::simpleCollisions, 0},
};

TEST_F(CollisionPanel, GetShowsTheMeshValueSetWritesMirrorAndMesh) {
    for (const IntValue& v : intValues) {
        SCOPED_TRACE(v.id);
        mesh().*v.field = v.value;  // changed behind the panel's back (a scene load, a paste)
        EXPECT_EQ(getInt(v.id), v.value) << "the mirror is refreshed from the mesh first";
        EXPECT_EQ(setInt(v.id, 1 - v.value), LWXPRC_FULL);
        EXPECT_EQ(mesh().*v.field, 1 - v.value);
        EXPECT_EQ(instance->*v.mirror, 1 - v.value);
        EXPECT_EQ(getInt(v.id), 1 - v.value);
    }

    mesh().collisionBounce = 0.4;
    mesh().collisionSlide = 0.6;
    EXPECT_EQ(getFloat(0x8007), 0.4);
    EXPECT_EQ(getFloat(0x8008), 0.6);
    EXPECT_EQ(setFloat(0x8007, 1.5), LWXPRC_FULL);
    EXPECT_EQ(setFloat(0x8008, 0.125), LWXPRC_FULL);
    EXPECT_EQ(mesh().collisionBounce, 1.5) << "the panel keeps full double precision";
    EXPECT_EQ(mesh().collisionSlide, 0.125);
    EXPECT_EQ(instance->collisionBounce, 1.5);
    EXPECT_EQ(getFloat(0x8007), 1.5);
    EXPECT_EQ(getFloat(0x8008), 0.125);
}

TEST_F(CollisionPanel, EnableAndStaticDiscardTheBuildOtherSettingsDoNot) {
    const struct {
        unsigned int id;
        bool discards;
    } cases[] = {{0x8002, true}, {0x8003, true}, {0x8004, false}, {0x8006, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        collisionMeshesCurrent = 0;
        refreshAll(hostServices.objectFuncs);
        ASSERT_NE(mesh().polygons, nullptr);
        // Set to the value it already has: enable and static still start the build over.
        setInt(c.id, getInt(c.id));
        EXPECT_EQ(mesh().polygons == nullptr, c.discards);
    }
    collisionMeshesCurrent = 0;
    refreshAll(hostServices.objectFuncs);
    setFloat(0x8007, 0.5);
    EXPECT_NE(mesh().polygons, nullptr) << "bounce changes no geometry";
}

TEST_F(CollisionPanel, EnableOffAndOnRebuildsWithoutAPreviousBuild) {
    mesh().staticObject = 0;
    refreshAll(hostServices.objectFuncs);
    collisionMeshesCurrent = 0;
    refreshAll(hostServices.objectFuncs);
    ASSERT_NE(mesh().previousPolygons, nullptr);

    setInt(0x8002, 0);
    setInt(0x8002, 1);
    collisionMeshesCurrent = 0;
    refreshAll(hostServices.objectFuncs);
    ASSERT_NE(mesh().polygons, nullptr) << "built afresh";
    EXPECT_EQ(mesh().previousPolygons, nullptr)
        << "the discarded build is not kept as the previous one: the sweep test waits for a second build";
}

TEST_F(CollisionPanel, DrawGeometryIsTheModuleWideSwitch) {
    EXPECT_EQ(collisionPanelGet(self(), 0x8005), &showCollisionMesh);
    EXPECT_EQ(setInt(0x8005, 0), LWXPRC_FULL);
    EXPECT_EQ(showCollisionMesh, 0);
    CollisionInstance* other = attach(addFloor("Other"));
    EXPECT_EQ(*static_cast<int*>(collisionPanelGet(handleOf(other), 0x8005)), 0)
        << "every collision panel shows the same switch";
}

TEST_F(CollisionPanel, UnknownIdsAndNullValuesChangeNothing) {
    EXPECT_EQ(collisionPanelGet(self(), 0x8001), nullptr);
    int value = 0;
    EXPECT_EQ(collisionPanelSet(self(), 0x8001, &value), LWXPRC_NONE);
    EXPECT_EQ(collisionPanelSet(self(), 0x8002, nullptr), LWXPRC_NONE);
    EXPECT_EQ(mesh().collisionEnabled, 1);
    EXPECT_EQ(collisionPanelGet(nullptr, 0x8002), nullptr);
}

TEST_F(CollisionPanel, AfterTheMeshIsGoneTheMirrorsStillAnswer) {
    setFloat(0x8007, 0.5);
    destroyCollisionMesh(collisionMeshOf(*instance));
    EXPECT_EQ(collisionMeshOf(*instance), nullptr);
    EXPECT_EQ(getFloat(0x8007), 0.5);
    EXPECT_EQ(setInt(0x8004, 1), LWXPRC_FULL);
    EXPECT_EQ(instance->killParticles, 1);
}

}  // namespace
}  // namespace veltra
