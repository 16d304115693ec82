// The vortex controller's instance operations and its handler callbacks. Each callback is a
// thin C-callable edge: nothing throws past it (an allocation failure in create answers no
// instance), and every normal path answers no error.

#include "vortex/vortex_controller.h"

#include <memory>
#include <new>

#include "module/host_services.h"
#include "module/servers.h"
#include "records/control_requests.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"

namespace veltra {

namespace {

// Value types of the envelopes, as given to the host when they are created.
constexpr int kAreaType = LWVP_DIST;
constexpr int kSpinType = LWVP_PERCENT;
constexpr int kRadiusType = LWVP_DIST;

// One envelope of the controller: made, named in the item's channel group and given its
// initial constant. Null when the host cannot make it.
LWVParmID makeEnvelope(const LWVParmFuncs& vparm, int type, const char* channel,
                       LWChanGroupID group, VortexController* owner, double initial) {
    LWVParmID parm = vparm.create(type, LWVPDT_NOTXTR);
    if (!parm) return nullptr;
    vparm.setup(parm, channel, group, kVortexServer, owner);
    vparm.setVal(parm, 0.0, &initial);
    return parm;
}

// The value of one envelope at `time` into `value`; a missing envelope leaves it alone.
void readEnvelope(const LWVParmFuncs& vparm, LWVParmID parm, double time, double& value) {
    if (!parm) return;
    double values[3] = {value, 0.0, 0.0};
    vparm.getVal(parm, time, values);
    value = values[0];
}

void copyEnvelope(const LWVParmFuncs& vparm, LWVParmID to, LWVParmID from) {
    if (to && from && to != from) vparm.copy(to, from);
}

// The frame chain and the progress window are shared by every emitter, player and controller:
// they go with the last of them.
void releaseSharedStoresIfLast() noexcept {
    if (moduleSettings.liveInstanceCount != 0) return;
    releaseProgressMonitor();
    simulationStore.discardChain();
}

VortexController* asController(LWInstance instance) {
    return static_cast<VortexController*>(instance);
}

}  // namespace

bool VortexController::createEnvelopes() {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    if (!vparm) return false;
    const LWItemInfo* items = hostServices.itemInfo;
    LWChanGroupID group = (items && items->chanGroup && itemId) ? items->chanGroup(itemId) : nullptr;
    spinEnvelope = makeEnvelope(*vparm, kSpinType, kVortexSpinChannel, group, this, spin);
    if (!spinEnvelope) return false;
    areaEnvelope = makeEnvelope(*vparm, kAreaType, kVortexAreaChannel, group, this, area);
    if (!areaEnvelope) return false;
    radiusEnvelope = makeEnvelope(*vparm, kRadiusType, kVortexRadiusChannel, group, this, radius);
    return radiusEnvelope != nullptr;
}

void VortexController::destroyEnvelopes() {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    for (LWVParmID* parm : {&spinEnvelope, &areaEnvelope, &radiusEnvelope}) {
        if (*parm && vparm) vparm->destroy(*parm);
        *parm = nullptr;
    }
}

void VortexController::evaluateEnvelopes(double time) {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    if (!vparm) return;
    readEnvelope(*vparm, radiusEnvelope, time, radius);
    readEnvelope(*vparm, areaEnvelope, time, area);
    readEnvelope(*vparm, spinEnvelope, time, spin);
}

void VortexController::updateVortex(double time) {
    if (!vortex) return;
    double s = 1.0;  // without the item service the record keeps its position, unscaled
    const LWItemInfo* items = hostServices.itemInfo;
    if (items && items->param && itemId) {
        double position[3] = {vortex->position.x, vortex->position.y, vortex->position.z};
        items->param(itemId, LWIP_W_POSITION, time, position);
        vortex->position = Vector3(position[0], position[1], position[2]);
        double scale[3] = {1.0, 1.0, 1.0};
        items->param(itemId, LWIP_SCALING, time, scale);
        s = (scale[0] + scale[1] + scale[2]) / 3.0;
    }
    vortex->age = kControllerVortexAge;
    vortex->lifeSpan = kControllerVortexLifeSpan;
    vortex->area = s * area;
    vortex->spin = spin;
    vortex->radius = s * radius;
}

void VortexController::copyFrom(const VortexController& from) {
    if (&from == this) return;
    if (const LWVParmFuncs* vparm = hostServices.vparmFuncs) {
        copyEnvelope(*vparm, spinEnvelope, from.spinEnvelope);
        copyEnvelope(*vparm, areaEnvelope, from.areaEnvelope);
        copyEnvelope(*vparm, radiusEnvelope, from.radiusEnvelope);
    }
    area = from.area;
    radius = from.radius;
    spin = from.spin;
    description = duplicateText(from.description.get());
}

void VortexController::saveBlock(const LWSaveState& state) const {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    if (!vparm) return;
    for (LWVParmID parm : {radiusEnvelope, areaEnvelope, spinEnvelope}) {
        if (parm) vparm->save(parm, &state);
    }
}

void VortexController::loadBlock(const LWLoadState& state) {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    if (!vparm) return;
    for (LWVParmID parm : {radiusEnvelope, areaEnvelope, spinEnvelope}) {
        if (parm) vparm->load(parm, &state);
    }
}

const char* VortexController::describe() {
    description = duplicateText(kVortexDescription);
    return description.get();
}

VortexController* createVortexController(LWItemID item) noexcept {
    VortexController* controller = new (std::nothrow) VortexController(item);
    if (!controller) return nullptr;
    try {
        if (!controller->createEnvelopes()) {
            controller->destroyEnvelopes();
            delete controller;
            return nullptr;
        }
        controller->vortex = appendControllerVortex(std::make_unique<Vortex>());
    } catch (...) {
        controller->destroyEnvelopes();
        delete controller;
        return nullptr;
    }
    moduleSettings.liveInstanceCount += 1;
    controller->updateVortex(0.0);
    return controller;
}

void destroyVortexController(VortexController* controller) noexcept {
    if (!controller) return;
    moduleSettings.liveInstanceCount -= 1;
    if (vortexControllerState.vortexCopySource == controller) {
        vortexControllerState.vortexCopySource = nullptr;
    }
    controller->description.reset();
    controller->destroyEnvelopes();
    removeControllerVortex(controller->vortex);
    controller->vortex = nullptr;
    delete controller;
    releaseSharedStoresIfLast();
}

void serveCopyRequests(VortexController& controller, LWItemID& copyFromItem,
                       LWItemID& pasteToItem) noexcept {
    if (controller.itemId == nullptr) return;
    if (copyFromItem == controller.itemId) {
        vortexControllerState.vortexCopySource = &controller;
        copyFromItem = nullptr;
    }
    if (pasteToItem == controller.itemId) {
        if (VortexController* source = vortexControllerState.vortexCopySource) {
            try {
                controller.copyFrom(*source);
            } catch (...) {
                // Out of memory for the description copy: the envelopes and values came over.
            }
        }
        pasteToItem = nullptr;
    }
}

void vortexControllerNewTime(VortexController& controller, double time) noexcept {
    ControlRequests& requests = controlRequests;
    if (requests.servedBy(ControlKind::vortex)) serveCopyRequests(controller, requests.copyFromItem, requests.pasteToItem);
    controller.evaluateEnvelopes(time);
    controller.updateVortex(time);
}

namespace {

// create(item): always a controller, on any item (a null object carries one as well).
LWInstance create(void*, void* context, LWError* error) noexcept {
    if (error) *error = nullptr;
    return createVortexController(static_cast<LWItemID>(context));
}

void destroy(LWInstance instance) noexcept { destroyVortexController(asController(instance)); }

LWError copy(LWInstance to, LWInstance from) noexcept {
    if (!to || !from) return nullptr;
    try {
        asController(to)->copyFrom(*asController(from));
    } catch (...) {
        // Out of memory for the description copy: the envelopes and values came over.
    }
    return nullptr;
}

LWError load(LWInstance instance, const LWLoadState* state) noexcept {
    if (instance && state) asController(instance)->loadBlock(*state);
    return nullptr;
}

LWError save(LWInstance instance, const LWSaveState* state) noexcept {
    if (instance && state) asController(instance)->saveBlock(*state);
    return nullptr;
}

const char* describe(LWInstance instance) noexcept {
    if (!instance) return kVortexDescription;
    try {
        return asController(instance)->describe();
    } catch (...) {
        return kVortexDescription;  // the constant text lives as long as the module
    }
}

// The controller depends on its own item only.
const LWItemID* useItems(LWInstance instance) noexcept {
    LWItemID* list = vortexControllerState.usedItems;
    list[0] = instance ? asController(instance)->itemId : nullptr;
    list[1] = nullptr;
    return list;
}

// changeID: at the first pair naming the controller's item, it takes the new id; later pairs
// are not looked at (the item has been renumbered once).
void changeId(LWInstance instance, const LWItemID* pairs) noexcept {
    if (!instance || !pairs) return;
    VortexController* self = asController(instance);
    for (const LWItemID* pair = pairs; pair[0] != nullptr; pair += 2) {
        if (pair[0] != self->itemId) continue;
        self->itemId = pair[1];
        return;
    }
}

LWError init(LWInstance, int) noexcept { return nullptr; }
void cleanup(LWInstance) noexcept {}

LWError newTime(LWInstance instance, LWFrame, LWTime time) noexcept {
    if (instance) vortexControllerNewTime(*asController(instance), time);
    return nullptr;
}

// The first emitter draws the controllers' vortices with its own; the controller draws nothing.
void evaluate(LWInstance, const LWCustomObjAccess*) noexcept {}

unsigned int flags(LWInstance) noexcept { return 0; }

}  // namespace

int setUpVortexHandler(LWCustomObjHandler* handler) {
    static const CustomObjectCallbacks callbacks{
        {nullptr, create, destroy, copy, load, save, describe}, {useItems, changeId}, {init, cleanup, newTime}, evaluate, flags};
    return fillCustomObjectHandler(handler, callbacks);
}

}  // namespace veltra
