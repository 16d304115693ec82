// The collision object's handler callbacks. Each is a thin C-callable edge: nothing throws past
// it (an allocation failure in create answers no instance), and every normal path answers no
// error.

#include "collision/collision_object.h"

#include <memory>

#include "module/host_services.h"
#include "module/progress_monitor.h"
#include "module/servers.h"
#include "module/text_helpers.h"
#include "records/control_requests.h"

namespace veltra {

namespace {

CollisionInstance* asCollision(LWInstance instance) {
    return static_cast<CollisionInstance*>(static_cast<ObjectInstance*>(instance));
}

// The scene block's version text is read into a buffer of this size (at most 29 characters).
constexpr int kVersionBufferSize = 30;

// create(item): refuses an item without polygons (a null object, a light, an empty mesh) with
// the host's error box; otherwise answers a new instance whose mesh waits, unbuilt, at the
// front of collisionMeshes. No error text goes back to the host: the box already said it.
LWInstance create(void*, void* context, LWError* error) noexcept {
    if (error) *error = nullptr;
    const LWItemID item = static_cast<LWItemID>(context);
    const LWObjectFuncs* objects = hostServices.objectFuncs;
    LWMeshInfoID frozen =
        (objects && objects->meshInfo && item) ? objects->meshInfo(item, 1) : nullptr;
    const int polygons = (frozen && frozen->numPolygons) ? frozen->numPolygons(frozen) : 0;
    if (frozen && frozen->destroy) frozen->destroy(frozen);  // only counted here
    if (polygons <= 0) {
        showError("Need some polygons to calculate colisions with.",
                  "Don't add this plugin to a NULL");
        return nullptr;
    }
    try {
        auto instance = std::make_unique<CollisionInstance>();
        instance->itemId = item;
        auto mesh = std::make_unique<CollisionMesh>();
        mesh->itemId = item;
        // The mirrors start as the mesh's defaults, so that a copy or a save before the panel
        // was ever shown carries real values.
        applyCollisionSettings(*instance, CollisionSettings{});
        instance->mesh = insertCollisionMesh(std::move(mesh));
        instance->mesh->adoptMeshInfo(objects->meshInfo(item, 0));
        return static_cast<ObjectInstance*>(instance.release());
    } catch (...) {
        return nullptr;
    }
}

// destroy: removes the instance's own mesh from the list (only that one), then the instance.
void destroy(LWInstance instance) noexcept {
    CollisionInstance* self = asCollision(instance);
    if (!self) return;
    if (CollisionMesh* mesh = collisionMeshOf(*self)) destroyCollisionMesh(mesh);
    if (controlRequests.collisionCopySource == self) controlRequests.collisionCopySource = nullptr;
    delete self;
}

// copy(to, from): the host cloned the item. Every collision setting follows.
LWError copy(LWInstance to, LWInstance from) noexcept {
    if (to && from && to != from) copyCollisionSettings(*asCollision(to), *asCollision(from));
    return nullptr;
}

// load: the version text, four switches, and from version 20 on bounce and slide. Values the
// block lacks (an older block, or one cut short) keep what the item had.
LWError load(LWInstance instance, const LWLoadState* state) noexcept {
    CollisionInstance* self = asCollision(instance);
    if (!self || !state) return nullptr;
    char version[kVersionBufferSize] = {};
    if (state->readStr && state->readStr(state->readData, version, kVersionBufferSize) < 0) {
        version[0] = '\0';
    }
    const int number = versionNumber(version);

    CollisionSettings s = collisionSettingsOf(*self);
    if (state->readI4) {
        state->readI4(state->readData, &s.collisionEnabled, 1);
        state->readI4(state->readData, &s.staticObject, 1);
        state->readI4(state->readData, &s.killParticles, 1);
        state->readI4(state->readData, &s.simpleCollisions, 1);
    }
    if (number >= kCollisionBounceSlideVersion && state->readFP) {
        float bounce = static_cast<float>(s.collisionBounce);
        float slide = static_cast<float>(s.collisionSlide);
        if (state->readFP(state->readData, &bounce, 1) == 1) s.collisionBounce = bounce;
        if (state->readFP(state->readData, &slide, 1) == 1) s.collisionSlide = slide;
    }
    applyCollisionSettings(*self, s);
    return nullptr;
}

// save: all seven values of the block, bounce and slide narrowed to single precision.
LWError save(LWInstance instance, const LWSaveState* state) noexcept {
    const CollisionInstance* self = asCollision(instance);
    if (!self || !state || !state->writeStr || !state->writeI4 || !state->writeFP) return nullptr;
    const CollisionSettings s = collisionSettingsOf(*self);
    state->writeStr(state->writeData, kCollisionBlockVersion);
    state->writeI4(state->writeData, &s.collisionEnabled, 1);
    state->writeI4(state->writeData, &s.staticObject, 1);
    state->writeI4(state->writeData, &s.killParticles, 1);
    state->writeI4(state->writeData, &s.simpleCollisions, 1);
    const float bounce = static_cast<float>(s.collisionBounce);
    const float slide = static_cast<float>(s.collisionSlide);
    state->writeFP(state->writeData, &bounce, 1);
    state->writeFP(state->writeData, &slide, 1);
    return nullptr;
}

const char* describe(LWInstance) noexcept { return kCollisionDescription; }

// The collision object depends on no other item.
const LWItemID* useItems(LWInstance) noexcept {
    static const LWItemID none[] = {nullptr};
    return none;
}

// changeID: at the first pair naming the instance's item, the instance and its mesh take the
// new id; later pairs are not looked at (the item has been renumbered once).
void changeId(LWInstance instance, const LWItemID* pairs) noexcept {
    CollisionInstance* self = asCollision(instance);
    if (!self || !pairs) return;
    for (const LWItemID* pair = pairs; pair[0] != nullptr; pair += 2) {
        if (pair[0] != self->itemId) continue;
        if (CollisionMesh* mesh = collisionMeshOf(*self)) mesh->itemId = pair[1];
        self->itemId = pair[1];
        return;
    }
}

LWError init(LWInstance, int) noexcept { return nullptr; }
void cleanup(LWInstance) noexcept {}

// newTime: the first notice after creation is ignored. Every later one records the time and
// asks the next emitter evaluation to refresh every collision mesh.
LWError newTime(LWInstance instance, LWFrame frame, LWTime time) noexcept {
    CollisionInstance* self = asCollision(instance);
    if (!self) return nullptr;
    serveCopyPaste(ControlKind::collision, self->itemId, *static_cast<ObjectInstance*>(self),
                   controlRequests.collisionCopySource, [](ObjectInstance& to, ObjectInstance& from) {
                       copyCollisionSettings(*asCollision(&to), *asCollision(&from));
                   });
    if (self->skipFirstNewTime == 1) {
        self->skipFirstNewTime = 0;
        return nullptr;
    }
    self->frame = frame;
    self->time = time;
    collisionMeshesCurrent = 0;
    return nullptr;
}

// evaluate: draws every collision mesh of the scene, not only this one's.
void evaluate(LWInstance, const LWCustomObjAccess* access) noexcept { drawAll(access); }

unsigned int flags(LWInstance) noexcept { return 0; }

}  // namespace

CollisionMesh* collisionMeshOf(const CollisionInstance& instance) {
    // The link is checked against the list, so a mesh that is gone is never reached.
    for (CollisionMesh* m = collisionMeshes.get(); m != nullptr; m = m->next.get()) {
        if (m == instance.mesh) return m;
    }
    return nullptr;
}

CollisionSettings collisionSettingsOf(const CollisionInstance& instance) {
    CollisionSettings s;
    if (const CollisionMesh* m = collisionMeshOf(instance)) {
        s.collisionEnabled = m->collisionEnabled;
        s.staticObject = m->staticObject;
        s.killParticles = m->killParticles;
        s.simpleCollisions = m->simpleCollisions;
        s.collisionBounce = m->collisionBounce;
        s.collisionSlide = m->collisionSlide;
    } else {
        s.collisionEnabled = instance.collisionEnabled;
        s.staticObject = instance.staticObject;
        s.killParticles = instance.killParticles;
        s.simpleCollisions = instance.simpleCollisions;
        s.collisionBounce = instance.collisionBounce;
        s.collisionSlide = instance.collisionSlide;
    }
    return s;
}

void applyCollisionSettings(CollisionInstance& instance, const CollisionSettings& s) {
    instance.collisionEnabled = s.collisionEnabled;
    instance.staticObject = s.staticObject;
    instance.killParticles = s.killParticles;
    instance.simpleCollisions = s.simpleCollisions;
    instance.collisionBounce = s.collisionBounce;
    instance.collisionSlide = s.collisionSlide;
    CollisionMesh* m = collisionMeshOf(instance);
    if (!m) return;
    if (m->collisionEnabled != s.collisionEnabled || m->staticObject != s.staticObject) {
        m->discardBuild();
    }
    m->collisionEnabled = s.collisionEnabled;
    m->staticObject = s.staticObject;
    m->killParticles = s.killParticles;
    m->simpleCollisions = s.simpleCollisions;
    m->collisionBounce = s.collisionBounce;
    m->collisionSlide = s.collisionSlide;
}

void copyCollisionSettings(CollisionInstance& to, const CollisionInstance& from) {
    applyCollisionSettings(to, collisionSettingsOf(from));
}

int setUpCollisionHandler(LWCustomObjHandler* handler) {
    static const CustomObjectCallbacks callbacks{
        {nullptr, create, destroy, copy, load, save, describe}, {useItems, changeId}, {init, cleanup, newTime}, evaluate, flags};
    return fillCustomObjectHandler(handler, callbacks);
}

}  // namespace veltra
