#include "texture/opacity_texture.h"

#include <new>

#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "playback/player.h"
#include "sim/particle_store.h"
#include "sim/replayed_frames.h"

namespace veltra {

LWItemID objectAtIndex(std::int32_t index) noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    if (index <= 0 || !items) return nullptr;
    LWItemID item = items->first(LWI_OBJECT, nullptr);
    for (std::int32_t step = 1; step < index && item; ++step) item = items->next(item);
    return item;
}

double weightedOpacity(const Vector3& point, const Particle* particles, std::int32_t count,
                       double range, LWTextureAccess& access) noexcept {
    return scanOpacity(point, ParticleSource{particles, count, range, ParticlePlacement{}}, access);
}

ParticleSource shadingSource(const OpacityTexture& texture) noexcept {
    ParticleSource source;
    const LWItemID item = texture.dataItem;
    if (!item) return source;
    const std::int32_t frame = textureState.textureFrame;
    source.range = texture.particleRange;

    // A player (the first registered on the item): the one block of its frame, weighed where
    // the player shows it (moved and scaled to its item, as it hands it to the host). Its
    // particles replace an emitter's.
    const PlayerEntry* entry = playerEntryOf(item);
    if (const ReplayedFrame* shown = entry && entry->frames ? entry->frames->find(frame) : nullptr) {
        if (shown->particles) {
            source.replayed = shown;
            source.count = shown->count;
            if (const PlayerInstance* player = entry->player) {
                source.placement = ParticlePlacement{true, player->worldPosition, player->worldScale};
            }
            return source;
        }
    }
    // An emitter: its block in the shared chain at that frame.
    if (const FrameNode* node = findFrame(simulationStore.frameChain.get(), frame)) {
        const ParticleBlock* blocks = node->blocks.get();
        source.particles = particlesOf(blocks, item);
        source.count = countOf(blocks, item);
    }
    return source;
}

double evaluateOpacity(const OpacityTexture& texture, LWTextureAccess& access) noexcept {
    const Vector3 point(access.wPos[0], access.wPos[1], access.wPos[2]);
    const ParticleSource source = shadingSource(texture);
    if (!source.any()) return 0.0;
    try {
        return texture.particleIndex.indexFor(source).weightedOpacity(point, access);
    } catch (...) {
        // Out of memory for the index: the plain scan gives the same answer, slower.
        return scanOpacity(point, source, access);
    }
}

double evaluateOpacityByScan(const OpacityTexture& texture, LWTextureAccess& access) noexcept {
    const Vector3 point(access.wPos[0], access.wPos[1], access.wPos[2]);
    return scanOpacity(point, shadingSource(texture), access);
}

void saveOpacityTexture(const OpacityTexture& texture, const LWSaveState& state) noexcept {
    const std::int32_t mode = texture.mode;
    const float range = static_cast<float>(texture.particleRange);
    const std::int32_t index = texture.dataObjectIndex;
    state.writeI4(state.writeData, &mode, 1);
    state.writeFP(state.writeData, &range, 1);
    state.writeI4(state.writeData, &index, 1);
}

void loadOpacityTexture(OpacityTexture& texture, const LWLoadState& state) noexcept {
    std::int32_t storedMode = 0;
    (void)state.readI4(state.readData, &storedMode, 1);
    texture.mode = 1;
    float range = 0.0f;
    if (state.readFP(state.readData, &range, 1) == 1) texture.particleRange = range;
    std::int32_t index = 0;
    if (state.readI4(state.readData, &index, 1) == 1) texture.dataObjectIndex = index;
}

namespace {

// ---- handler callbacks: what the host may assume and what they answer ----

// A new instance with the initial settings; the context (the texture layer) is not needed.
LWInstance create(void*, void*, LWError* error) noexcept {
    OpacityTexture* texture = new (std::nothrow) OpacityTexture;
    if (!texture && error) *error = kNoMemoryForTexture;
    return texture;
}

void destroy(LWInstance instance) noexcept { delete static_cast<OpacityTexture*>(instance); }

// The host duplicated the texture layer: every setting, and the data item resolved so far.
LWError copy(LWInstance to, LWInstance from) noexcept {
    if (!to || !from) return nullptr;
    auto& target = *static_cast<OpacityTexture*>(to);
    const auto& source = *static_cast<const OpacityTexture*>(from);
    target.mode = source.mode;
    target.particleRange = source.particleRange;
    target.dataItem = source.dataItem;
    target.dataObjectIndex = source.dataObjectIndex;
    return nullptr;
}

LWError load(LWInstance instance, const LWLoadState* state) noexcept {
    if (instance && state) loadOpacityTexture(*static_cast<OpacityTexture*>(instance), *state);
    return nullptr;
}

LWError save(LWInstance instance, const LWSaveState* state) noexcept {
    if (instance && state) saveOpacityTexture(*static_cast<const OpacityTexture*>(instance), *state);
    return nullptr;
}

const char* describe(LWInstance instance) noexcept {
    return instance ? static_cast<OpacityTexture*>(instance)->description.data() : "";
}

// Rendering starts or ends: the particles may have changed since the last evaluation, so the
// index is built again on the next one. No evaluation runs during these calls.
LWError renderInit(LWInstance instance, int) noexcept {
    if (instance) static_cast<OpacityTexture*>(instance)->particleIndex.release();
    return nullptr;
}
void renderCleanup(LWInstance instance) noexcept {
    if (instance) static_cast<OpacityTexture*>(instance)->particleIndex.release();
}

// The frame to shade (shared by every opacity texture) and the data item chosen by index. The
// index of the previous frame goes; the new one is built by the first evaluation that needs it.
LWError newTime(LWInstance instance, LWFrame frame, LWTime) noexcept {
    textureState.textureFrame = frame;
    if (instance) {
        auto& texture = *static_cast<OpacityTexture*>(instance);
        texture.dataItem = objectAtIndex(texture.dataObjectIndex);
        texture.particleIndex.release();
    }
    return nullptr;
}

// Called for many shaded points in a row, possibly from several render threads at once; reads
// the frames, writes only into the access (and, once per frame, builds the particle index).
double evaluate(LWInstance instance, LWTextureAccess* access) noexcept {
    if (!instance || !access) return 0.0;
    return evaluateOpacity(*static_cast<const OpacityTexture*>(instance), *access);
}

unsigned int flags(LWInstance) noexcept { return LWTXTRF_POSITION | LWTXTRF_COLOR; }

}  // namespace

int setUpOpacityTexture(LWTextureHandler* handler) {
    if (!handler->inst) return AFUNC_BADGLOBAL;
    LWInstanceFuncs& inst = *handler->inst;
    inst.create = create;
    inst.destroy = destroy;
    inst.copy = copy;
    inst.load = load;
    inst.save = save;
    inst.descln = describe;
    if (handler->rend) {
        handler->rend->init = renderInit;
        handler->rend->cleanup = renderCleanup;
        handler->rend->newTime = newTime;
    }
    handler->evaluate = evaluate;
    handler->flags = flags;
    return AFUNC_OK;
}

}  // namespace veltra
