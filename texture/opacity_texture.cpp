#include "texture/opacity_texture.h"

#include <cmath>
#include <new>

#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "sim/particle_store.h"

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
    if (!particles) return 0.0;
    const bool colourWanted = (access.flags & LWTXTRA_COLOR) != 0;
    if (colourWanted) {
        for (double& c : access.txColor) c = 0.0;
    }
    double sum = 0.0;
    double weightSum = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const Particle& p = particles[i];
        // The cube around the point rejects most particles before the square root.
        if (!(std::fabs(point.y - p.position.y) < range)) continue;
        if (!(std::fabs(point.x - p.position.x) < range)) continue;
        if (!(std::fabs(point.z - p.position.z) < range)) continue;
        const double d = (point - p.position).length();
        if (!(d < range)) continue;
        const double w = 1.0 - d / range;  // 1 at the particle, 0 at the range
        if (colourWanted) {
            access.txColor[0] += w * p.color[0];
            access.txColor[1] += w * p.color[1];
            access.txColor[2] += w * p.color[2];
            access.txColor[3] = 1.0;
            weightSum += w;
        } else {
            sum += w * p.color[3];
            if (sum >= 1.0) return 1.0;
        }
    }
    if (colourWanted && weightSum != 0.0) {
        access.txColor[0] /= weightSum;
        access.txColor[1] /= weightSum;
        access.txColor[2] /= weightSum;
    }
    return sum;
}

double evaluateOpacity(const OpacityTexture& texture, LWTextureAccess& access) noexcept {
    const Vector3 point(access.wPos[0], access.wPos[1], access.wPos[2]);
    const LWItemID item = texture.dataItem;
    if (!item) return 0.0;
    const std::int32_t frame = textureState.textureFrame;
    const double range = texture.particleRange;
    double result = 0.0;

    // An emitter: its block in the shared chain at that frame.
    if (const FrameNode* node = findFrame(simulationStore.frameChain.get(), frame)) {
        const ParticleBlock* blocks = node->blocks.get();
        result = weightedOpacity(point, particlesOf(blocks, item), countOf(blocks, item), range,
                                 access);
    }
    // A player (the first registered on the item): the one block of its frame. Its particles
    // replace an emitter's answer.
    if (const FrameNode* node = findFrame(playerFramesOf(item), frame)) {
        const ParticleBlock* block = node->blocks.get();
        if (block && block->particles) {
            result = weightedOpacity(point, block->particles.get(), block->count, range, access);
        }
    }
    return result;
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

// Rendering needs no preparation: evaluate reads the frames as they are.
LWError renderInit(LWInstance, int) noexcept { return nullptr; }
void renderCleanup(LWInstance) noexcept {}

// The frame to shade (shared by every opacity texture) and the data item chosen by index.
LWError newTime(LWInstance instance, LWFrame frame, LWTime) noexcept {
    textureState.textureFrame = frame;
    if (instance) {
        auto& texture = *static_cast<OpacityTexture*>(instance);
        texture.dataItem = objectAtIndex(texture.dataObjectIndex);
    }
    return nullptr;
}

// Called for many shaded points in a row; reads the frames, writes only into the access.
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
