// The emitter's computing with the frame step spread over several workers: a run cancelled in
// the progress window between two frames and resumed later computes, frame for frame, what the
// plain sequential step computes when cancelled and resumed at the same frames. (The frames
// after the cancel are computed with the settings of the later frame shown, as always.)

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_pool.h"
#include "sim/frame_step.h"
#include "tests/emitter/handler_fixture.h"

namespace veltra {
namespace {

using testing::HandlerFixture;

class ParallelComputing : public HandlerFixture {
protected:
    void TearDown() override {
        usePlainFrameStep = false;
        setWorkerCount(0);
        HandlerFixture::TearDown();
    }

    // Every frame of the chain: the emitter's particles and the vortices, field by field, as
    // bits. Particle numbers keep counting across resets by design: they are taken from the
    // first number of the run.
    static std::vector<std::uint64_t> framesOf(const ObjectInstance* e) {
        std::vector<std::uint64_t> bits;
        const ParticleBlock* first = findBlock(simulationStore.frameChain->blocks.get(), e->itemId);
        const std::int32_t firstId = first && first->count > 0 ? first->particles[0].id : 0;
        auto add = [&](const Vector3& v) {
            bits.push_back(std::bit_cast<std::uint64_t>(v.x));
            bits.push_back(std::bit_cast<std::uint64_t>(v.y));
            bits.push_back(std::bit_cast<std::uint64_t>(v.z));
        };
        for (const FrameNode* node = simulationStore.frameChain.get(); node; node = node->next.get()) {
            bits.push_back(static_cast<std::uint64_t>(node->frame));
            const ParticleBlock* block = findBlock(node->blocks.get(), e->itemId);
            const std::int32_t count = block ? block->count : -1;
            bits.push_back(static_cast<std::uint64_t>(count));
            for (std::int32_t i = 0; i < count; ++i) {
                const Particle& p = block->particles[i];
                add(p.position);
                add(p.velocity);
                add(p.inheritedVelocity);
                bits.push_back(static_cast<std::uint64_t>(p.age) << 32 | static_cast<std::uint32_t>(p.id - firstId));
                bits.push_back(std::bit_cast<std::uint32_t>(p.color[3]));
            }
            for (const Vortex* v = node->vortices.get(); v; v = v->next.get()) {
                add(v->position);
                add(v->velocity);
                bits.push_back(std::bit_cast<std::uint64_t>(v->spin));
                bits.push_back(std::bit_cast<std::uint64_t>(v->radius));
                bits.push_back(v->age);
            }
        }
        return bits;
    }
};

TEST_F(ParallelComputing, ACancelledRunResumedOnManyWorkersComputesThePlainFrames) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    e->birthRate = 80;
    e->vortexProbability = 1.5;
    e->vortexSpin = 6.0;
    e->heatPower = 0.5;

    auto cancelledAndResumed = [&] {
        resetSimulation();
        services->cancelAtStep(17);
        showFrame(e, 40);
        EXPECT_EQ(lastFrameOf(e), 17) << "cancelled after the frame that step reports";
        EXPECT_EQ(moduleSettings.computeAborted, 1);
        services->cancelAtStep(0);
        showFrame(e, 41);  // another frame lifts the cancel: computing carries on from 17
        EXPECT_EQ(lastFrameOf(e), 41);
        return framesOf(e);
    };
    usePlainFrameStep = true;
    const std::vector<std::uint64_t> plain = cancelledAndResumed();
    ASSERT_GT(plain.size(), 41u * 80u) << "particles in the frames";
    usePlainFrameStep = false;

    const auto hardware = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    for (const std::int32_t workers : {1, 3, hardware}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        setWorkerCount(workers);
        EXPECT_TRUE(cancelledAndResumed() == plain) << "the resumed run differs from the plain one";
    }
}

}  // namespace
}  // namespace veltra
