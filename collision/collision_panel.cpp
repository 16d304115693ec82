// The collision object's panel and its value callbacks. The callbacks run on the host's panel
// calls: they never throw and treat a null instance or value as "nothing to do".

#include "collision/collision_panel.h"

#include "module/host_services.h"
#include "module/servers.h"

namespace veltra {

const LWXPanelControl collisionPanelControls[] = {
    {cpEnableCollisions, "Enable Collisions", "iBoolean"},
    {cpSimpleCollisions, "Simple Collisions", "iBoolean"},
    {cpCollisionBounce, "Collision bounce", "float"},
    {cpCollisionSlide, "Collision slide", "float"},
    {cpStaticObject, "Static Object", "iBoolean"},
    {cpKillParticles, "Kill Particles", "iBoolean"},
    {cpDrawGeometry, "Draw Geometry in Viewports", "iBoolean"},
    {0, nullptr, nullptr},
};

const LWXPanelDataDesc collisionPanelData[] = {
    {cpEnableCollisions, "Enable colisions", "integer"},
    {cpSimpleCollisions, "Simple Collisions", "integer"},
    {cpCollisionBounce, "Collision bounce", "float"},
    {cpCollisionSlide, "Collision slide", "float"},
    {cpStaticObject, "Static object", "integer"},
    {cpKillParticles, "Kill Particles", "integer"},
    {cpDrawGeometry, "Draw Geometry in Viewports", "integer"},
    {0, nullptr, nullptr},
};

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

void* collisionPanelGet(void* instance, unsigned int vid) {
    CollisionInstance* self = asCollision(instance);
    if (vid == cpDrawGeometry) return &showCollisionMesh;
    if (!self) return nullptr;
    switch (vid) {
        case cpEnableCollisions: refreshMirrors(*self); return &self->collisionEnabled;
        case cpStaticObject: refreshMirrors(*self); return &self->staticObject;
        case cpKillParticles: refreshMirrors(*self); return &self->killParticles;
        case cpSimpleCollisions: refreshMirrors(*self); return &self->simpleCollisions;
        case cpCollisionBounce: refreshMirrors(*self); return &self->collisionBounce;
        case cpCollisionSlide: refreshMirrors(*self); return &self->collisionSlide;
        default: return nullptr;
    }
}

int collisionPanelSet(void* instance, unsigned int vid, void* value) {
    if (!value) return LWXPRC_NONE;
    if (vid == cpDrawGeometry) {
        showCollisionMesh = *static_cast<const int*>(value);
        return LWXPRC_FULL;
    }
    CollisionInstance* self = asCollision(instance);
    if (!self) return LWXPRC_NONE;
    CollisionSettings s = collisionSettingsOf(*self);
    const int asInt = (vid == cpCollisionBounce || vid == cpCollisionSlide) ? 0 : *static_cast<const int*>(value);
    switch (vid) {
        case cpEnableCollisions: s.collisionEnabled = asInt; break;
        case cpStaticObject: s.staticObject = asInt; break;
        case cpKillParticles: s.killParticles = asInt; break;
        case cpSimpleCollisions: s.simpleCollisions = asInt; break;
        case cpCollisionBounce: s.collisionBounce = *static_cast<const double*>(value); break;
        case cpCollisionSlide: s.collisionSlide = *static_cast<const double*>(value); break;
        default: return LWXPRC_NONE;
    }
    applyCollisionSettings(*self, s);
    // A new enable or static setting always starts the mesh over, also when set to what it was.
    if (vid == cpEnableCollisions || vid == cpStaticObject) {
        if (CollisionMesh* m = collisionMeshOf(*self)) m->discardBuild();
    }
    return LWXPRC_FULL;
}

int setUpCollisionInterface(LWInterface* ui) {
    return buildInterfacePanel(ui, {collisionPanelControls, collisionPanelData, collisionPanelGet, collisionPanelSet, collisionPanelHints});
}

}  // namespace veltra
