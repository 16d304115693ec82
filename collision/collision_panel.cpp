// The collision object's panel and its value callbacks. The callbacks run on the host's panel
// calls: they never throw and treat a null instance or value as "nothing to do".

#include "collision/collision_panel.h"

#include "module/host_services.h"
#include "module/servers.h"

namespace veltra {

namespace {

// Usable only while "Enable Collisions" is on.
const unsigned int collisionDependents[] = {cpStaticObject,    cpSimpleCollisions, cpCollisionBounce,
                                            cpCollisionSlide,  cpKillParticles,    cpDrawGeometry,
                                            0};

// A hint of one kind with the fields it reads; every other field stays zero.
constexpr LWXPanelHint hint(int kind, unsigned int id, const char* text, const unsigned int* ids) {
    LWXPanelHint h{};
    h.kind = kind;
    h.id = id;
    h.text = text;
    h.ids = ids;
    return h;
}

CollisionInstance* asCollision(void* instance) {
    return static_cast<CollisionInstance*>(static_cast<ObjectInstance*>(instance));
}

// The mirrors take the mesh's values again (the mesh is what takes effect).
void refreshMirrors(CollisionInstance& self) {
    if (collisionMeshOf(self)) applyCollisionSettings(self, collisionSettingsOf(self));
}

}  // namespace

const LWXPanelHint collisionPanelHints[] = {
    hint(LWXPH_TITLE, 0, kCollisionPanelTitle, nullptr),
    hint(LWXPH_ENABLE, cpEnableCollisions, "Colisions are disabled", collisionDependents),
    hint(LWXPH_END, 0, nullptr, nullptr),
};

namespace {

// ---- the rows, in the order the panel shows its controls ----

using Row = CollisionPanelRow;
using F = ValueForm;
using I = CollisionInstance;
using S = CollisionSettings;

// Each mesh setting has its instance mirror (what get shows) and its field of the settings
// (what set changes, in the mesh and the mirror together).
constexpr Row kRows[] = {
    {cpEnableCollisions, "Enable Collisions", "iBoolean", "Enable colisions", "integer",
     F::integer,
     {.mirror = &I::collisionEnabled, .setting = &S::collisionEnabled, .restartsMesh = true}},
    {cpSimpleCollisions, "Simple Collisions", "iBoolean", "Simple Collisions", "integer",
     F::integer, {.mirror = &I::simpleCollisions, .setting = &S::simpleCollisions}},
    {cpCollisionBounce, "Collision bounce", "float", "Collision bounce", "float", F::real,
     {.realMirror = &I::collisionBounce, .realSetting = &S::collisionBounce}},
    {cpCollisionSlide, "Collision slide", "float", "Collision slide", "float", F::real,
     {.realMirror = &I::collisionSlide, .realSetting = &S::collisionSlide}},
    {cpStaticObject, "Static Object", "iBoolean", "Static object", "integer", F::integer,
     {.mirror = &I::staticObject, .setting = &S::staticObject, .restartsMesh = true}},
    {cpKillParticles, "Kill Particles", "iBoolean", "Kill Particles", "integer", F::integer,
     {.mirror = &I::killParticles, .setting = &S::killParticles}},
    {cpDrawGeometry, "Draw Geometry in Viewports", "iBoolean", "Draw Geometry in Viewports",
     "integer", F::integer, {.moduleWide = &showCollisionMesh}},
};

constexpr auto kTables = panelTables<controlCount(kRows)>(kRows);

}  // namespace

std::span<const CollisionPanelRow> collisionPanelRows() noexcept { return kRows; }

void* collisionPanelGet(void* instance, unsigned int vid) {
    const Row* row = findRow(kRows, vid);
    if (!row) return nullptr;
    const CollisionAccess& a = row->access;
    if (a.moduleWide) return a.moduleWide;  // also without an instance
    CollisionInstance* self = asCollision(instance);
    if (!self) return nullptr;
    refreshMirrors(*self);
    if (a.mirror) return &(self->*a.mirror);
    return &(self->*a.realMirror);
}

int collisionPanelSet(void* instance, unsigned int vid, void* value) {
    const Row* row = findRow(kRows, vid);
    if (!value || !row) return LWXPRC_NONE;
    const CollisionAccess& a = row->access;
    if (a.moduleWide) {
        *a.moduleWide = *static_cast<const std::int32_t*>(value);
        return LWXPRC_FULL;
    }
    CollisionInstance* self = asCollision(instance);
    if (!self) return LWXPRC_NONE;
    CollisionSettings s = collisionSettingsOf(*self);
    if (a.setting) {
        s.*a.setting = *static_cast<const std::int32_t*>(value);
    } else {
        s.*a.realSetting = *static_cast<const double*>(value);
    }
    applyCollisionSettings(*self, s);
    // A new enable or static setting always starts the mesh over, also when set to what it was.
    if (a.restartsMesh) {
        if (CollisionMesh* m = collisionMeshOf(*self)) m->discardBuild();
    }
    return LWXPRC_FULL;
}

int setUpCollisionInterface(LWInterface* ui) {
    return buildInterfacePanel(ui, {kTables.controls.data(), kTables.data.data(), collisionPanelGet,
                                    collisionPanelSet, collisionPanelHints});
}

}  // namespace veltra
