// Values that overflow never reach a stored frame: a particle whose position or velocity (its
// inherited share included) stops being finite dies in that frame step, and so does a vortex with
// any value that stops being finite; the steps count them. The settings are set on the emitter
// records directly, past the bounds the emitter's envelopes would keep them in, so that the
// motion really overflows: a tiny "Object Size" under a wind, a "Get Velocity from Emitter" that
// multiplies the inherited velocity by 1e9 every frame on a moving emitter, and vortex cores that
// grow past the largest double. The plain step and the spread one at several worker counts store
// the same bits.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/worker_pool.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"
#include "tests/sim/sim_scene.h"

namespace veltra {
namespace {

using testing::SimScene;

constexpr std::int32_t kFrames = 40;



struct Overflow {
    const char* name;
    double objectSize = 1.0;
    Vector3 wind = {};
    double emitterVelocity = 0.15;
    double vortexRadius = 0.1;
    double vortexProbability = 0.0;
    bool particlesDrop = true;   // the case makes particles overflow
    bool vorticesDrop = false;   // and vortices
};

class NonFinite : public SimScene {
protected:
    void TearDown() override {
        usePlainFrameStep = false;
        setWorkerCount(0);
        SimScene::TearDown();
    }

    // The case computed frame by frame on `workers` (0: the plain step): every stored value as
    // bits, with the count of non-finite values stored and the drops counted.
    struct Outcome {
        std::vector<std::uint64_t> bits;
        std::int64_t nonFiniteStored = 0;
        std::int64_t storedParticles = 0;
        NonFiniteDrops drops;
    };
    Outcome run(const Overflow& c, std::int32_t workers) {
        instances.clear();
        simulationStore.resetForTests();
        resetVortexState();
        takeNonFiniteDrops();
        usePlainFrameStep = workers == 0;
        setWorkerCount(workers);
        host::Item& item = scene.addItem("Emitter " + std::to_string(scene.items().size()));
        item.mesh = std::make_unique<host::Mesh>(host::makePlane(1.0, 1.0, 3, 3));
        // Moving one unit a second: a birth carries (now − before) × "Get Velocity from Emitter".
        item.motion.position.setKey(0.0, {0.0, 0.0, 0.0});
        item.motion.position.setKey(10.0, {10.0, 0.0, 0.0});
        goToFrame(0);
        ObjectInstance& e = emitterOn(item, 256);
        e.birthRate = 20;
        e.lifeSpan = 60;
        e.objectSize = c.objectSize;
        e.wind = c.wind;
        e.emitterVelocity = c.emitterVelocity;
        e.vortexRadius = c.vortexRadius;
        e.vortexProbability = c.vortexProbability;
        e.vortexLifeSpan = 200;
        moduleSettings.firstEmitterItem = e.itemId;
        simulationStore.frameChain = std::make_unique<FrameNode>();
        simulationStore.frameChain->reset(0);
        Outcome o;
        for (std::int32_t f = 0; f <= kFrames; ++f) {
            goToFrame(f);
            FrameNode* node = lastComputedFor(simulationStore.frameChain.get(), e.itemId);
            if (!findBlock(node->blocks.get(), e.itemId) || node->frame < f) step(*node, e);
        }
        auto add = [&](double v) {
            o.bits.push_back(std::bit_cast<std::uint64_t>(v));
            o.nonFiniteStored += !std::isfinite(v);
        };
        auto addVector = [&](const Vector3& v) {
            add(v.x);
            add(v.y);
            add(v.z);
        };
        for (const FrameNode* node = simulationStore.frameChain.get(); node; node = node->next.get()) {
            const ParticleBlock* b = findBlock(node->blocks.get(), e.itemId);
            if (!b) continue;
            o.bits.push_back(static_cast<std::uint64_t>(b->count));
            o.storedParticles += b->count;
            for (std::int32_t i = 0; i < b->count; ++i) {
                const Particle& p = b->particles[i];
                addVector(p.position);
                addVector(p.velocity);
                addVector(p.inheritedVelocity);
                o.bits.push_back(static_cast<std::uint64_t>(p.id));
                o.bits.push_back(static_cast<std::uint64_t>(p.age));
                std::uint32_t alpha = 0;
                std::memcpy(&alpha, &p.color[3], sizeof alpha);
                o.bits.push_back(alpha);
            }
            for (const Vortex* v = node->vortices.get(); v; v = v->next.get()) {
                addVector(v->position);
                addVector(v->velocity);
                add(v->area);
                add(v->spin);
                add(v->radius);
            }
        }
        o.drops = takeNonFiniteDrops();
        return o;
    }
};

TEST_F(NonFinite, OverflowingParticlesAndVorticesDieInTheFrameTheyOverflow) {
    const Overflow cases[] = {
        {.name = "a tiny Object Size under a wind", .objectSize = 1e-300, .wind = {1.0, 0.0, 0.0}},
        {.name = "a share of the emitter's motion growing 1e9 times a frame", .emitterVelocity = 1e9},
        {.name = "vortex cores growing past the largest double", .vortexRadius = 1.7e308, .vortexProbability = 1.5,
         .particlesDrop = false, .vorticesDrop = true},
        {.name = "an ordinary scene", .particlesDrop = false},
    };
    for (const Overflow& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = run(c, 0);
        EXPECT_EQ(plain.nonFiniteStored, 0) << "values that are not finite stored";
        EXPECT_GT(plain.storedParticles, 100);
        EXPECT_EQ(plain.drops.particles > 0, c.particlesDrop) << plain.drops.particles << " particles dropped";
        EXPECT_EQ(plain.drops.vortices > 0, c.vorticesDrop) << plain.drops.vortices << " vortices dropped";
        if (plain.drops.any()) {
            EXPECT_GE(plain.drops.firstFrame, 1);
            EXPECT_LE(plain.drops.firstFrame, plain.drops.lastFrame);
            EXPECT_LE(plain.drops.lastFrame, kFrames);
        }
        for (const std::int32_t workers : {1, 4}) {
            const Outcome spread = run(c, workers);
            EXPECT_TRUE(spread.bits == plain.bits) << workers << " workers store other bits than the plain step";
            EXPECT_EQ(spread.drops.particles, plain.drops.particles) << workers << " workers";
            EXPECT_EQ(spread.drops.vortices, plain.drops.vortices) << workers << " workers";
        }
    }
}

}  // namespace
}  // namespace veltra
