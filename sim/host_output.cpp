#include "sim/host_output.h"

#include <algorithm>
#include <array>

#include "module/host_services.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_color.h"
#include "sim/particle_store.h"
#include "sim/replayed_frames.h"

namespace veltra {

namespace {

const Vector3 kZero{};

// A null buffer id skips the channel, so callers need not test which buffers exist. `data` must
// have the element layout of that buffer, such as three floats for a position.
void writeBuffer(const LWPSysFuncs& ps, LWPSBufID buffer, int index, const void* data) {
    if (buffer) ps.setParticle(buffer, index, data);
}

void writePosition(const LWPSysFuncs& ps, const ObjectInstance& in, int index, const Vector3& p) {
    const Vector3 mapped = hostPosition(p, in);
    const float pos[3] = {static_cast<float>(mapped.x), static_cast<float>(mapped.y),
                          static_cast<float>(mapped.z)};
    writeBuffer(ps, in.positionBuffer, index, pos);
}

// Where instance.time lies between the previous frame (0) and instance.frame (1). At a frame's
// own time it is exactly 1. Without a frame rate no time can be placed: the frame's own
// position is used.
double subFrameFraction(const ObjectInstance& in) {
    const double fps = moduleSettings.sceneFps;
    if (!(fps > 0.0)) return 1.0;
    const double previousTime = (in.frame - 1) / fps;
    // Both differences subtract the same previousTime, which makes the quotient exactly 1 when
    // time equals frame / fps. At 30 fps, frame 11 and time 0.35 give (0.35 − 0.3333) / (0.3667 −
    // 0.3333), about 0.5. The result is not clamped.
    return (in.time - previousTime) / (in.frame / fps - previousTime);
}

}  // namespace

Vector3 hostPosition(const Vector3& position, const Vector3& worldPosition, const Vector3& worldScale) {
    if (worldScale == kZero) return position + worldPosition;
    return Vector3(position.x * worldScale.x, position.y * worldScale.y, position.z * worldScale.z) +
           worldPosition;
}

Vector3 hostPosition(const Vector3& position, const ObjectInstance& in) {
    return hostPosition(position, in.worldPosition, in.worldScale);
}

namespace {

// Where a record's age, life span and colours are: a Particle holds its own; a replayed particle
// names one of its frame's shades (`colours` is that frame; null for Particles).
std::array<float, 4> drawnColorOf(const Particle& p, const ReplayedFrame*) { return p.color; }
std::array<float, 4> drawnColorOf(const ReplayedParticle& p, const ReplayedFrame* colours) {
    return colorOf(*colours, p);
}
std::array<std::uint8_t, 4> hostColorOf(const Particle& p, const ReplayedFrame*) { return p.colorBytes; }
std::array<std::uint8_t, 4> hostColorOf(const ReplayedParticle& p, const ReplayedFrame* colours) {
    return colorBytesOf(*colours, p);
}
std::int32_t ageIn(const Particle& p, const ReplayedFrame*) { return p.age; }
std::int32_t ageIn(const ReplayedParticle& p, const ReplayedFrame* colours) { return ageOf(*colours, p); }
std::int32_t lifeSpanIn(const Particle& p, const ReplayedFrame*) { return p.lifeSpan; }
std::int32_t lifeSpanIn(const ReplayedParticle& p, const ReplayedFrame* colours) { return lifeSpanOf(*colours, p); }

// The points of `count` particles, each at scale × position + offset per component (its position
// when scale is (0, 0, 0)), in its own colour first when `colored`.
template <class Record>
void drawPoints(const Record* particles, std::int32_t count, const ReplayedFrame* colours,
                const LWCustomObjAccess& access, bool colored, const Vector3& offset, const Vector3& scale) {
    const bool scaled = !(scale == kZero);
    for (std::int32_t i = 0; i < count; ++i) {
        const Record& p = particles[i];
        Vector3 at = positionOf(p);
        if (scaled) {
            at = Vector3(scale.x * at.x, scale.y * at.y, scale.z * at.z) + offset;
        }
        if (colored && access.setColor) access.setColor(access.dispData, drawnColorOf(p, colours).data());
        if (access.point) access.point(access.dispData, at.data(), LWCSYS_WORLD);
    }
}

}  // namespace

void drawParticles(FrameNode& node, const LWCustomObjAccess* access, std::int32_t showColor,
                   std::int32_t useGradient, const ColorKey* gradient, std::int32_t colorMixing,
                   LWItemID itemId, const Vector3& offset, const Vector3& scale) {
    if (!access) return;
    ParticleBlock* block = findBlock(node.blocks.get(), itemId);
    if (!block) return;
    Particle* particles = block->particles.get();
    const std::int32_t count = particles ? block->count : 0;

    // Colours are refreshed lazily: when the block is first drawn and after each gradient change.
    if (block->colorsDirty == 1 && useGradient == 1 && gradient) {
        block->colorsDirty = 0;
        for (std::int32_t i = 0; i < count; ++i) applyGradientColor(particles[i], gradient, colorMixing);
    }
    drawPoints(particles, count, nullptr, *access, showColor == 1 && useGradient == 1, offset, scale);
}

void drawParticles(const ReplayedFrame& frame, const LWCustomObjAccess* access, const Vector3& offset,
                   const Vector3& scale) {
    if (!access || !frame.particles) return;
    drawPoints(frame.particles.get(), frame.count, &frame, *access, true, offset, scale);
}

namespace {

template <class Record>
void writeRecord(const Record& particle, const ReplayedFrame* colours, const ObjectInstance& in, int index,
                 const Record* previous) {
    const LWPSysFuncs* ps = hostServices.particleFuncs;
    if (!ps || index < 0) return;
    if (previous) {
        const double s = subFrameFraction(in);
        const Vector3 from = positionOf(*previous);
        writePosition(*ps, in, index, from + (positionOf(particle) - from) * s);
        return;
    }
    writePosition(*ps, in, index, positionOf(particle));
    const std::int32_t id = particle.id;
    writeBuffer(*ps, in.idBuffer, index, &id);
    // The host wants the age as a fraction of the life; a particle without a life span is at
    // its end.
    const std::int32_t lifeSpan = lifeSpanIn(particle, colours);
    const float age = lifeSpan > 0 ? static_cast<float>(static_cast<double>(ageIn(particle, colours)) / lifeSpan)
                                   : 1.0f;
    writeBuffer(*ps, in.ageBuffer, index, &age);
    // Particles move in scene units per frame, host particles in scene units per second.
    const double fps = moduleSettings.sceneFps;
    const Vector3 v = fps > 0.0 ? velocityOf(particle) * fps : Vector3();
    const float velocity[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
    writeBuffer(*ps, in.velocityBuffer, index, velocity);
    const std::array<std::uint8_t, 4> bytes = hostColorOf(particle, colours);
    writeBuffer(*ps, in.colorBuffer, index, bytes.data());
    const std::uint8_t enabled = 1;
    writeBuffer(*ps, in.enableBuffer, index, &enabled);
}

template <class Record>
int addRecord(const Record& particle, const ReplayedFrame* colours, const ObjectInstance& in) {
    const LWPSysFuncs* ps = hostServices.particleFuncs;
    if (!ps || !in.particleSystem) return -1;
    const int index = ps->addParticle(in.particleSystem);
    if (index < 0) return -1;
    writeRecord(particle, colours, in, index, static_cast<const Record*>(nullptr));
    return index;
}

// Makes the instance's host particle system hold exactly the `count` particles, matched by id
// (see mirrorToHost); `previousParticles` (or null) are the frame before's, for motion blur.
template <class Record>
void handOver(Record* particles, std::int32_t count, const ReplayedFrame* colours, const Record* previousParticles,
              std::int32_t previousCount, const ObjectInstance& in) {
    const LWPSysFuncs* ps = hostServices.particleFuncs;
    if (!ps || !in.particleSystem) return;
    if (!particles) count = 0;
    for (std::int32_t i = 0; i < count; ++i) particles[i].mirrored = 0;

    // Every host particle is looked up by id in this frame's particles and, for motion blur, in
    // the previous frame's: through an index of each, built once here, so that handing over a
    // frame costs time in proportion to its particles (findParticle's answers all the same).
    RecordIdIndex<Record> index(particles, count);
    RecordIdIndex<Record> previousIndex =
        previousParticles ? RecordIdIndex<Record>(previousParticles, previousCount) : RecordIdIndex<Record>();

    // Removing particle i moves the later ones down by one, so slot i is examined again after a
    // removal. A host whose count did not drop is stepped past, so the walk always ends.
    int hostCount = ps->getPCount(in.particleSystem);
    for (int i = 0; i < hostCount;) {
        Record* particle = nullptr;
        if (in.idBuffer) {
            std::int32_t id = 0;
            ps->getParticle(in.idBuffer, i, &id);
            particle = index.find(particles, id);
        }
        if (!particle) {
            ps->remParticle(in.particleSystem, i);
            const int remaining = ps->getPCount(in.particleSystem);
            if (remaining >= hostCount) ++i;
            hostCount = remaining;
            continue;
        }
        const Record* previous = previousParticles ? previousIndex.find(particle->id) : nullptr;
        writeRecord(*particle, colours, in, i, previous);
        particle->mirrored = 1;
        ++i;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        if (!particles[i].mirrored) addRecord(particles[i], colours, in);
    }
}

}  // namespace

void writeHostParticle(const Particle& particle, const ObjectInstance& in, int index,
                       const Particle* previous) {
    writeRecord(particle, nullptr, in, index, previous);
}

void registerFilledSystem(LWPSysID system) {
    // A null or already registered system is ignored, so each system stands in the list at most
    // once.
    if (system && !isFilledSystem(system)) hostOutputState.filledSystems.push_back(system);
}

void forgetFilledSystem(LWPSysID system) noexcept { std::erase(hostOutputState.filledSystems, system); }

bool isFilledSystem(LWPSysID system) noexcept {
    const std::vector<LWPSysID>& systems = hostOutputState.filledSystems;
    return system && std::find(systems.begin(), systems.end(), system) != systems.end();
}

bool isWholeFrameTime(std::int32_t frame, double time, double fps) {
    if (!(fps > 0.0)) return true;
    // Dividing by the time is skipped at 0; frame 0 at time 0 is accepted by the comparison below
    // instead. Either test suffices, as rounding can make one fail where the other holds.
    if (time != 0.0 && frame / time == fps) return true;
    return time == frame / fps;
}

int addHostParticle(const Particle& particle, const ObjectInstance& in) { return addRecord(particle, nullptr, in); }

void mirrorToHost(FrameNode& node, const ObjectInstance& in, const FrameNode* previousNode) {
    if (moduleSettings.showHostParticles == 0 && moduleSettings.renderingActive == 0) return;
    ParticleBlock* block = findBlock(node.blocks.get(), in.itemId);
    if (!block) return;
    const ParticleBlock* previousBlock = previousNode ? findBlock(previousNode->blocks.get(), in.itemId) : nullptr;
    const Particle* previousParticles = previousBlock ? previousBlock->particles.get() : nullptr;
    handOver(block->particles.get(), block->count, nullptr, previousParticles,
             previousParticles ? previousBlock->count : 0, in);
}

void mirrorToHost(ReplayedFrame& frame, const ObjectInstance& in, const ReplayedFrame* previous) {
    if (moduleSettings.showHostParticles == 0 && moduleSettings.renderingActive == 0) return;
    // A frame stored without particles has no block to hand over.
    if (frame.count == 0) return;
    const ReplayedParticle* previousParticles = previous ? previous->particles.get() : nullptr;
    handOver(frame.particles.get(), frame.count, &frame, previousParticles, previousParticles ? previous->count : 0,
             in);
}

}  // namespace veltra
