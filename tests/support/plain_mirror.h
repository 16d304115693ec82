#pragma once
// The hand-over of a frame to the host as first written: every host particle looked up by a
// linear search of the frame's block (and of the previous frame's). The reference the indexed
// hand-over is held to in the tests, and the "before" the benchmark times; quadratic in the
// frame's particles.

#include <cstdint>

#include "module/host_services.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/host_output.h"
#include "sim/particle_store.h"

namespace veltra::testing {

inline void plainMirrorToHost(FrameNode& node, const ObjectInstance& in, const FrameNode* previousNode) {
    if (moduleSettings.showHostParticles == 0 && moduleSettings.renderingActive == 0) return;
    ParticleBlock* block = findBlock(node.blocks.get(), in.itemId);
    if (!block) return;
    const LWPSysFuncs* ps = hostServices.particleFuncs;
    Particle* particles = block->particles.get();
    const std::int32_t count = particles ? block->count : 0;
    for (std::int32_t i = 0; i < count; ++i) particles[i].mirrored = 0;
    const ParticleBlock* previousBlock = previousNode ? findBlock(previousNode->blocks.get(), in.itemId) : nullptr;
    const Particle* previousParticles = previousBlock ? previousBlock->particles.get() : nullptr;
    const std::int32_t previousCount = previousParticles ? previousBlock->count : 0;
    int hostCount = ps->getPCount(in.particleSystem);
    for (int i = 0; i < hostCount;) {
        std::int32_t id = 0;
        ps->getParticle(in.idBuffer, i, &id);
        Particle* particle = findParticle(particles, count, id);
        if (!particle) {
            ps->remParticle(in.particleSystem, i);
            const int remaining = ps->getPCount(in.particleSystem);
            if (remaining >= hostCount) ++i;
            hostCount = remaining;
            continue;
        }
        const Particle* previous =
            previousParticles ? findParticle(previousParticles, previousCount, particle->id) : nullptr;
        writeHostParticle(*particle, in, i, previous);
        particle->mirrored = 1;
        ++i;
    }
    for (std::int32_t i = 0; i < count; ++i)
        if (!particles[i].mirrored) addHostParticle(particles[i], in);
}

}  // namespace veltra::testing
