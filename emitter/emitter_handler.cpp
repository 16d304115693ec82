#include "emitter/emitter_handler.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "collision/collision_mesh.h"
#include "core/check.h"
#include "core/string.h"
#include "core/vector3.h"
#include "emitter/emitter_drawing.h"
#include "emitter/emitter_panel.h"
#include "emitter/emitter_persistence.h"
#include "emitter/presets.h"
#include "module/host_services.h"
#include "module/progress_monitor.h"
#include "module/servers.h"
#include "records/control_requests.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/frame_step.h"
#include "sim/host_output.h"
#include "sim/motion.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"

namespace veltra {

namespace {

constexpr int kParticleBufferFlags = LWPSB_POS | LWPSB_VEL | LWPSB_AGE | LWPSB_TEMP | LWPSB_ID |
                                    LWPSB_ENABLE | LWPSB_RGBA;  // 0x3931

ObjectInstance& instanceOf(LWInstance instance) { return *static_cast<ObjectInstance*>(instance); }

// The item's mesh with frozen (deformed, world) positions. The handle held so far goes back to
// the host unless the host answered the same handle again; only the newest one is used.
void refetchMesh(ObjectInstance& in) {
    const LWObjectFuncs* objects = hostServices.objectFuncs;
    LWMeshInfoID fresh = objects && in.itemId ? objects->meshInfo(in.itemId, 1) : nullptr;
    if (in.meshInfo && in.meshInfo != fresh && in.meshInfo->destroy) in.meshInfo->destroy(in.meshInfo);
    in.meshInfo = fresh;
}

void releaseMesh(ObjectInstance& in) {
    if (in.meshInfo && in.meshInfo->destroy) in.meshInfo->destroy(in.meshInfo);
    in.meshInfo = nullptr;
}

// The k-th object item in the host's order (k from 1), or null when the scene has fewer.
LWItemID objectItemAt(std::int32_t k) {
    const LWItemInfo* items = hostServices.itemInfo;
    if (k <= 0 || !items) return nullptr;
    LWItemID item = items->first(LWI_OBJECT, nullptr);
    for (std::int32_t i = 1; item && i < k; ++i) item = items->next(item);
    return item;
}

// Position (from 1) of `item` among the object items in the host's order; 0 when it is none.
std::int32_t objectIndexOf(LWItemID item) {
    const LWItemInfo* items = hostServices.itemInfo;
    if (!item || !items) return 0;
    std::int32_t k = 1;
    for (LWItemID it = items->first(LWI_OBJECT, nullptr); it; it = items->next(it), ++k) {
        if (it == item) return k;
    }
    return 0;
}

Vector3 worldPositionOf(LWItemID item, double time) {
    Vector3 p;
    if (const LWItemInfo* items = hostServices.itemInfo; items && item) {
        items->param(item, LWIP_W_POSITION, time, p.data());
    }
    return p;
}

// Vortices keep a plain pointer to the emitter whose settings move them. Those of a destroyed
// emitter stay in the shared chain (and are copied into later frames), so they lose their
// owner: such a vortex only ages.
void forgetVortexOwner(const ObjectInstance& in) {
    auto forget = [&](Vortex* v) {
        for (; v; v = v->next.get())
            if (v->owner == &in) v->owner = nullptr;
    };
    for (FrameNode* node = simulationStore.frameChain.get(); node; node = node->next.get()) {
        forget(node->vortices.get());
    }
    forget(controllerVortices.get());
}

// The control centre's requests, served at every new time of an emitter.
void serveControlCentre(ObjectInstance& in) {
    ControlRequests& r = controlRequests;
    if (!r.servedBy(ControlKind::emitter)) return;  // a request the artist made for another kind
    if (r.copyFromItem && r.copyFromItem == in.itemId) {
        r.emitterCopySource = &in;
        r.copyFromItem = nullptr;
    }
    if (r.pasteToItem && r.pasteToItem == in.itemId) {
        if (r.emitterCopySource) {
            r.pasteInProgress = 1;
            copyEmitter(in, *r.emitterCopySource, true, r.includeGradient);
            r.pasteInProgress = 0;
        }
        r.pasteToItem = nullptr;
    }
}

// ---- instance callbacks ----

// Undoes what create made of an instance, in the order destroy gives it back.
void releaseInstance(ObjectInstance* in) {
    forgetEmitterPanelsOf(*in);
    const LWPSysFuncs* particles = hostServices.particleFuncs;
    forgetFilledSystem(in->particleSystem);
    if (in->particleSystem && particles) {
        particles->detach(in->particleSystem, in->itemId);
        particles->destroy(in->particleSystem);
    }
    in->particleSystem = nullptr;
    unsubscribePresetShelf(*in);
    in->destroyEnvelopes();
    releaseMesh(*in);
    forgetVortexOwner(*in);
    delete in;
}

// Host: an emitter is added to item `context`. Answers the new instance, or null (nothing
// made) for an item without geometry, after telling the user in the error box.
LWInstance create(void*, void* context, LWError*) noexcept {
    try {
        auto in = std::make_unique<ObjectInstance>();
        ModuleSettings& m = moduleSettings;
        LWItemID item = static_cast<LWItemID>(context);
        const LWObjectFuncs* objects = hostServices.objectFuncs;
        in->meshInfo = objects && item ? objects->meshInfo(item, 1) : nullptr;
        if (!in->meshInfo) {
            showError(kNoPolygonsLine1, kNoPolygonsLine2);
            in.reset();
            if (m.liveInstanceCount == 0) releaseProgressMonitor();
            return nullptr;
        }

        m.liveInstanceCount += 1;
        if (!m.firstEmitterItem) m.firstEmitterItem = item;
        in->itemId = item;

        subscribePresetShelf(*in);
        in->updateMeshBounds();

        if (const LWPSysFuncs* particles = hostServices.particleFuncs) {
            in->particleSystem = particles->create(kParticleBufferFlags, LWPST_PRTCL);
            if (in->particleSystem) {
                registerFilledSystem(in->particleSystem);
                particles->attach(in->particleSystem, item);
                takeParticleBuffers(*particles, in->particleSystem, *in);
            }
        }
        m.renderingActive = 0;

        // A record without all its envelopes would write a scene block out of step: no emitter.
        if (!in->createEnvelopes()) {
            ObjectInstance* failed = in.release();
            m.liveInstanceCount -= 1;
            if (m.firstEmitterItem == failed->itemId) m.firstEmitterItem = nullptr;
            releaseInstance(failed);
            if (m.liveInstanceCount == 0) releaseProgressMonitor();
            return nullptr;
        }
        return in.release();
    } catch (...) {
        return nullptr;
    }
}

// Host: the emitter is removed from its item. The last instance of the module (emitters,
// players, vortex controllers) takes the shared progress monitor and the frame chain with it.
void destroy(LWInstance instance) noexcept {
    if (!instance) return;
    ObjectInstance* in = static_cast<ObjectInstance*>(instance);
    ModuleSettings& m = moduleSettings;
    m.liveInstanceCount -= 1;
    if (in->itemId == m.firstEmitterItem) m.firstEmitterItem = nullptr;
    if (controlRequests.emitterCopySource == in) controlRequests.emitterCopySource = nullptr;
    std::erase(emitterHandlerState.renumberedEmitters, in);
    releaseInstance(in);
    if (m.liveInstanceCount <= 0) {
        m.liveInstanceCount = 0;
        releaseProgressMonitor();
        simulationStore.discardChain();
    }
}

// Host: the item was cloned; the clone gets every setting, the gradient included.
LWError copy(LWInstance to, LWInstance from) noexcept {
    if (!to || !from) return nullptr;
    return copyEmitter(instanceOf(to), instanceOf(from), false, 1);
}

LWError load(LWInstance instance, const LWLoadState* state) noexcept {
    if (!instance || !state) return nullptr;
    return loadEmitter(instanceOf(instance), *state);
}

// Host: the scene is saved; a scene always gets the whole block.
LWError save(LWInstance instance, const LWSaveState* state) noexcept {
    if (!instance || !state) return nullptr;
    ObjectInstance& in = instanceOf(instance);
    in.gradientOnlySave = 0;
    return saveEmitter(in, *state);
}

const char* describe(LWInstance) noexcept {
    return moduleSettings.simulationEnabled == 1 ? kEnabledDescription : kDisabledDescription;
}

// ---- item callbacks ----

// Host: which items the emitter depends on: its own item and its wind object.
const LWItemID* useItems(LWInstance instance) noexcept {
    LWItemID* list = emitterHandlerState.dependencies;
    list[0] = list[1] = list[2] = nullptr;
    if (!instance) return list;
    ObjectInstance& in = instanceOf(instance);
    list[0] = in.itemId;
    if (in.windObjectIndex > 0) list[1] = objectItemAt(in.windObjectIndex);
    return list;
}

// The frame chain's blocks follow a renumbering once, whichever emitter hears of it first.
void renumberFrameChain(const ObjectInstance& in, const LWItemID* pairs) {
    EmitterHandlerState& st = emitterHandlerState;
    std::vector<LWItemID> list;
    for (const LWItemID* p = pairs; p[0]; p += 2) list.insert(list.end(), {p[0], p[1]});
    list.push_back(nullptr);
    const bool told = std::find(st.renumberedEmitters.begin(), st.renumberedEmitters.end(), &in) !=
                      st.renumberedEmitters.end();
    if (told || list != st.renumbering) {
        renumberBlocks(simulationStore.frameChain.get(), list.data());
        st.renumbering = std::move(list);
        st.renumberedEmitters.clear();
    }
    st.renumberedEmitters.push_back(&in);
}

// Host: items were renumbered; pairs (old, new) end with a null old id. The particle blocks of
// the shared frame chain take the new ids (blocks of removed items go). The wind object is
// named by its place among the scene's objects, so when its id changes the index is moved to
// the new id's place (a removed wind object, new id null, leaves no wind object).
void changeID(LWInstance instance, const LWItemID* pairs) noexcept {
    if (!instance || !pairs) return;
    ObjectInstance& in = instanceOf(instance);
    ModuleSettings& m = moduleSettings;
    try {
        renumberFrameChain(in, pairs);
    } catch (...) {
        // Out of memory for the copy of the pairs: the chain keeps its ids.
    }
    LWItemID windItem = in.windObjectIndex > 0 ? objectItemAt(in.windObjectIndex) : nullptr;
    // All pairs hold at once: the first pair naming an item gives its new id.
    const LWItemID self = in.itemId;
    bool selfMoved = false, windMoved = false;
    LWItemID selfNew = nullptr, windNew = nullptr;
    for (const LWItemID* p = pairs; p[0]; p += 2) {
        if (!selfMoved && p[0] == self) {
            selfMoved = true;
            selfNew = p[1];
        }
        if (windItem && !windMoved && p[0] == windItem) {
            windMoved = true;
            windNew = p[1];
        }
    }
    if (selfMoved) {
        if (m.firstEmitterItem == self) m.firstEmitterItem = selfNew;
        in.itemId = selfNew;
    }
    if (windMoved) {
        const std::int32_t k = windNew ? objectIndexOf(windNew) : 0;
        if (k > 0 || !windNew) {
            in.windObjectIndex = k;
            in.noWindObject = k == 0 ? 1 : 0;
        }
    }
}

// ---- render callbacks ----

LWError init(LWInstance, int mode) noexcept {
    if (mode == LWINIT_RENDER) moduleSettings.renderingActive = 1;
    return nullptr;
}

void cleanup(LWInstance) noexcept {
    ModuleSettings& m = moduleSettings;
    m.renderingActive = 0;
    if (m.simulationEnabled == 0 || m.showHostParticles == 0) clearHostParticleSystems();
}

// Host: a new scene time (while rendering also sub-frame times for motion blur). Serves the
// control centre, refreshes the animated settings and, for a frame already computed, hands it
// to the host particle system.
LWError newTime(LWInstance instance, LWFrame frame, LWTime time) noexcept {
    if (!instance) return nullptr;
    try {
        ObjectInstance& in = instanceOf(instance);
        ModuleSettings& m = moduleSettings;
        controlRequests.pasteInProgress = 0;
        controlRequests.lastEmitterFrame = frame;
        if (!m.firstEmitterItem) m.firstEmitterItem = in.itemId;

        serveControlCentre(in);

        if (frame != in.frame) m.computeAborted = 0;
        if (hostServices.sceneInfo) m.sceneFps = hostServices.sceneInfo->framesPerSecond;
        refetchMesh(in);

        if (in.skipFirstNewTime) {
            in.skipFirstNewTime = 0;
            return nullptr;
        }
        in.frame = frame;
        in.time = time;
        if (m.simulationEnabled == 0 || !isFrameInRange(in)) return nullptr;

        in.evaluateAnimatedSettings(time);
        in.updateMeshBounds();

        FrameNode* head = simulationStore.frameChain.get();
        FrameNode* node = findFrame(head, frame);
        if (!node) return nullptr;
        const FrameNode* previous = nullptr;
        if (m.renderingActive == 1 && !isWholeFrameTime(frame, time, m.sceneFps)) {
            previous = findFrame(head, frame - 1);
        }
        mirrorToHost(*node, in, previous);
    } catch (...) {
        // Out of memory: the frame stays as it was shown.
    }
    return nullptr;
}

// Tells the artist, once for a whole computation, of the particles and vortices removed because
// their motion overflowed: what the frames lack, and where.
void reportNonFiniteDrops(const NonFiniteDrops& drops) {
    if (!drops.any()) return;
    auto counted = [](std::int64_t n, const char* one, const char* many) {
        const auto shown = static_cast<std::int32_t>(std::min<std::int64_t>(n, 2147483647));
        return String(shown) + String(n == 1 ? one : many);
    };
    String line1("Veltra removed ");
    if (drops.particles > 0) line1 = line1 + counted(drops.particles, " particle", " particles");
    if (drops.particles > 0 && drops.vortices > 0) line1 = line1 + String(" and ");
    if (drops.vortices > 0) line1 = line1 + counted(drops.vortices, " vortex", " vortices");
    line1 = line1 + String(" whose motion overflowed");
    String line2 = drops.firstFrame == drops.lastFrame
                       ? String("in frame ") + String(drops.firstFrame)
                       : String("in frames ") + String(drops.firstFrame) + String(" to ") + String(drops.lastFrame);
    line2 = line2 + String(": lower the extreme settings that moved them (Wind, Heat Power, the vortices')");
    showError(line1.c_str(), line2.c_str());
}

// Computes the frames missing for the instance from its last computed frame up to its shown
// frame, under the cancellable "Computing Frames" window (shown for more than 5 frames).
// Answers the node of the newest frame computed. `making` holds the frame a step is making
// while the step runs (for the message when it fails), and nothing otherwise.
FrameNode* computeMissingFrames(ObjectInstance& in, std::optional<std::int32_t>& making) {
    ModuleSettings& m = moduleSettings;
    FrameNode* node = lastComputedFor(simulationStore.frameChain.get(), in.itemId);
    // evaluate makes the head before it asks for missing frames.
    VELTRA_CHECK(node, "frames computed without a frame chain");
    refetchMesh(in);
    ProgressMonitor* monitor = progressMonitor();
    takeNonFiniteDrops();  // counted afresh for this computation
    if (monitor) monitor->open(kComputingTitle, in.frame - node->frame);
    if (!findBlock(node->blocks.get(), in.itemId)) {
        making = node->frame;
        node = step(*node, in);
        making.reset();
    }
    while (node->frame < in.frame) {
        const std::int32_t from = node->frame;
        making = from + 1;
        node = step(*node, in);
        making.reset();
        // One frame further, holding the emitter's block: what the next step continues from.
        VELTRA_CHECK(node->frame == from + 1 && findBlock(node->blocks.get(), in.itemId),
                     "a frame step that did not give the emitter the following frame");
        refreshControlCentre();
        const String text = String(kComputingStepText) + String(node->frame);
        if (monitor && monitor->step(text.c_str(), 1) == 1) {
            m.computeAborted = 1;
            break;
        }
    }
    if (monitor) monitor->close();
    reportNonFiniteDrops(takeNonFiniteDrops());
    mirrorToHost(*node, in, nullptr);
    return node;
}

// Host: the emitter is drawn in a viewport. This is where the simulation runs (see the file's
// header); then the frame's particles, the vortices and the wind arrow are drawn.
void evaluate(LWInstance instance, const LWCustomObjAccess* access) noexcept {
    if (!instance) return;
    ObjectInstance& in = instanceOf(instance);
    ModuleSettings& m = moduleSettings;
    std::optional<std::int32_t> making;  // the frame a failed step was making
    try {
        if (!m.firstEmitterItem) m.firstEmitterItem = in.itemId;
        if (m.simulationEnabled == 0 || !isFrameInRange(in)) return;

        std::unique_ptr<FrameNode>& chain = simulationStore.frameChain;
        // The emitter's first frame always sits in the head: without it there, the
        // simulation starts over for this emitter.
        if (!chain || !chain->blocks || !findBlock(chain->blocks.get(), in.itemId)) in.reseedRandom();
        if (!chain) {
            chain = std::make_unique<FrameNode>();
            chain->reset(in.startFrame);
        }
        refreshAll(hostServices.objectFuncs);

        FrameNode* node = findFrame(chain.get(), in.frame);
        const ParticleBlock* block = node ? findBlock(node->blocks.get(), in.itemId) : nullptr;
        if (m.computeAborted == 0 && (!node || !block)) node = computeMissingFrames(in, making);

        if (node) {
            drawParticles(*node, access, in.showColorInViewports, in.useColorGradient,
                          in.gradient.get(), in.colorMixing, in.itemId, Vector3(), Vector3());
            drawVortices(access, in.itemId, node, controllerVortices.get());
        }
        drawWind(access, in.wind, worldPositionOf(in.itemId, in.time), in.localWind, in.objectSize);
    } catch (...) {
        // Out of memory while computing: the frames computed so far stay, the one being made is
        // gone whole (the step undoes itself); the window closes. Computing stops for this frame,
        // as a cancel does (trying again at every redraw would only fail again), and the artist
        // is told which frame could not be computed and what to lower.
        if (ProgressMonitor* monitor = progressMonitor()) monitor->close();
        if (m.computeAborted == 0) {
            m.computeAborted = 1;
            const String why = making ? String("Frame ") + String(*making) +
                                            String(" could not be computed: lower the Birth Rate or the Life Span")
                                      : String("lower the Birth Rate or the Life Span");
            showError(kNotEnoughMemoryText, why.c_str());
        }
    }
}

unsigned int flags(LWInstance) noexcept { return 0; }

}  // namespace

// ---- operations shared with the panels and the control centre ----

bool isFrameInRange(ObjectInstance& in) noexcept {
    if (in.autoRange == 1) {
        if (const LWInterfaceInfo* info = currentInterfaceInfo()) {
            in.startFrame = info->previewStart;
            in.endFrame = info->previewEnd;
        }
    }
    return in.startFrame <= in.frame && in.frame <= in.endFrame;
}

void resetSimulation() noexcept {
    moduleSettings.computeAborted = 0;
    simulationStore.discardChain();
    releaseMotionScratch();
    discardAllBuilds();
}

void clearHostParticleSystems() noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    const LWPSysFuncs* particles = hostServices.particleFuncs;
    if (!items || !particles) return;
    // Only the systems the module fills: another tool's particles on the same items stay.
    for (LWItemID item = items->first(LWI_OBJECT, nullptr); item; item = items->next(item)) {
        for (LWPSysID* system = particles->getPSys(item); system && *system; ++system) {
            if (isFilledSystem(*system)) particles->cleanup(*system);
        }
    }
}

int setUpEmitterHandler(LWCustomObjHandler* handler) {
    static const CustomObjectCallbacks callbacks{
        {nullptr, &create, &destroy, &copy, &load, &save, &describe}, {&useItems, &changeID}, {&init, &cleanup, &newTime}, &evaluate, &flags};
    return fillCustomObjectHandler(handler, callbacks);
}

}  // namespace veltra
