// The emitter's on-demand computing while the host draws it: how many frames are stepped, when
// the progress window shows, cancelling, the frame range, emitters sharing the chain, the host
// particle system mirroring and the simulation reset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <set>
#include <vector>

#include "tests/emitter/handler_fixture.h"

namespace veltra {
namespace {

using test::DrawCall;
using testing::HandlerFixture;

// Fixture for on-demand computing. Each test moves the emitter to a frame, lets the missing frames
// be added to the shared frame chain, and then compares the recorded draw calls, progress windows
// or host particles with the cached blocks. The chain in simulationStore is the reference
// throughout: it starts at the start frame and grows at its end, so a run's size is the target
// frame minus the last computed one.
class EmitterComputing : public HandlerFixture {
protected:
    // The points drawn are exactly the particles of `e` at `frame`, in block order.
    void expectDrawn(const std::vector<DrawCall>& points, int frame, const ObjectInstance* e) {
        // The expected points come from the chain, not from stored numbers. A fatal assertion in
        // this void helper leaves only the helper, so the calling test carries on with its next
        // check.
        const ParticleBlock* block = blockAt(frame, e);
        ASSERT_NE(block, nullptr) << "frame " << frame << " is not computed";
        ASSERT_GT(block->count, 0);
        // Equal sizes are required before the loop, which indexes both arrays with the same i.
        ASSERT_EQ(points.size(), static_cast<std::size_t>(block->count)) << "frame " << frame;
        for (std::int32_t i = 0; i < block->count; ++i) {
            EXPECT_EQ(points[i].a, block->particles[i].position) << "particle " << i;
        }
    }
};

TEST_F(EmitterComputing, FromAChainEndingAt30Frame40StepsTenFramesInAWindow) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 30);
    ASSERT_EQ(lastFrameOf(e), 30);
    // Counted after the first run, because computing frames 0 to 30 is long enough to open a
    // window of its own. The checks below are therefore relative to this number.
    const std::size_t windows = services->monitors().size();

    expectDrawn(showFrame(e, 40), 40, e);
    EXPECT_EQ(lastFrameOf(e), 40);
    ASSERT_EQ(services->monitors().size(), windows + 1);
    const host::MonitorRecord& w = services->monitors().back();
    EXPECT_EQ(w.title, "Computing Frames");
    // 40 - 30 = 10: the total covers the missing frames only, not the whole chain.
    EXPECT_EQ(w.total, 10u);
    EXPECT_EQ(w.steps, 10) << "one step per frame, 31 to 40";
    EXPECT_EQ(w.progress, 10u);
    EXPECT_EQ(w.text, "Frame: 40");
    EXPECT_TRUE(w.done && w.destroyed) << "the window is closed after the run";
    EXPECT_FALSE(progressMonitor()->isOpen());

    // Going back computes nothing and draws the cached frame.
    expectDrawn(showFrame(e, 35), 35, e);
    EXPECT_EQ(services->monitors().size(), windows + 1);
    // Frames 0 to 40 make 41 nodes, so going back to 35 neither added nor dropped one.
    EXPECT_EQ(chainLength(), 41);
}

TEST_F(EmitterComputing, ThreeMissingFramesAreComputedWithoutAWindow) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 30);
    // The baseline again leaves out the window of the run to 30. The next request lacks only 33 -
    // 30 = 3 frames.
    const std::size_t windows = services->monitors().size();
    expectDrawn(showFrame(e, 33), 33, e);
    EXPECT_EQ(lastFrameOf(e), 33);
    EXPECT_EQ(services->monitors().size(), windows) << "5 frames or fewer open no window";
}

TEST_F(EmitterComputing, ACancelShowsTheLastComputedFrameUntilTheShownFrameChanges) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    // Has to be set before the first draw, since that draw does the computing. The chain is still
    // empty, so the run starts at frame 0.
    services->cancelAtStep(20);  // the step that reports frame 20
    // Frame 40 is asked for but the block of frame 20 is expected: the step being reported when
    // the cancel arrives is kept, and drawing falls back to it.
    expectDrawn(showFrame(e, 40), 20, e);
    EXPECT_EQ(lastFrameOf(e), 20);
    EXPECT_EQ(moduleSettings.computeAborted, 1);
    ASSERT_EQ(services->monitors().size(), 1u);
    EXPECT_TRUE(services->monitors()[0].cancelled);
    EXPECT_EQ(services->monitors()[0].text, "Frame: 20");
    EXPECT_TRUE(services->monitors()[0].destroyed) << "closed whatever the outcome";

    // Drawn again at 40, or told 40 again: nothing computed, no particle drawn.
    EXPECT_TRUE(showFrame(e, 40).empty());
    EXPECT_TRUE(showFrame(e, 40).empty());
    // The chain still ends at 20 and no second window was opened, so neither redraw resumed the
    // cancelled run.
    EXPECT_EQ(lastFrameOf(e), 20);
    EXPECT_EQ(services->monitors().size(), 1u);

    // A frame already computed is still drawn.
    expectDrawn(showFrame(e, 12), 12, e);

    // Another frame: computing carries on from frame 20.
    services->cancelAtStep(0);
    expectDrawn(showFrame(e, 41), 41, e);
    ASSERT_EQ(services->monitors().size(), 2u);
    // 41 - 20 = 21. The frames finished before the cancel are reused and do not count again.
    EXPECT_EQ(services->monitors()[1].total, 21u);
    EXPECT_EQ(services->monitors()[1].steps, 21) << "frames 21 to 41";
}

TEST_F(EmitterComputing, AFrameBeforeTheChainsHeadDrawsTheLastComputedFrame) {
    // Must be set before the first computing, because the chain's head takes its frame number from
    // the start frame at that moment.
    scene.previewStart = 10;
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 15);
    ASSERT_EQ(simulationStore.frameChain->frame, 10) << "the head is the start frame";

    // Moving the start back to 0 does not extend an existing chain to the front. Frame 5 lies
    // before head 10, so the last computed frame, 15, stands in for it.
    scene.previewStart = 0;
    expectDrawn(showFrame(e, 5), 15, e);
    EXPECT_EQ(chainLength(), 6) << "frames 10 to 15: nothing computed";
}

TEST_F(EmitterComputing, NothingIsComputedOrDrawnOutsideTheRangeOrWhileDisabled) {
    // With both overlays on, an empty call list in the undrawn cases shows that the vortices and
    // wind arrows are held back too, not just the particles.
    moduleSettings.showVortexes = 1;
    moduleSettings.showWindVectors = 1;
    host::Item& plane = addPlane("Emitter");
    ObjectInstance* e = emitterOn(plane);
    struct Case {
        const char* what;
        std::int32_t enabled, autoRange, previewEnd, frame;
        bool drawn;
    };
    // Both range ends are inclusive. The last row also shows that a fixed range ignores the
    // preview end: frame 200 is drawn although the preview stops at 60.
    const Case cases[] = {
        {"disabled", 0, 1, 60, 10, false},
        {"auto range past the preview end", 1, 1, 20, 25, false},
        {"auto range at the preview end", 1, 1, 20, 20, true},
        {"fixed range past End Frame 200", 1, 0, 60, 201, false},
        {"fixed range at End Frame 200", 1, 0, 60, 200, true},
    };
    for (const Case& c : cases) {
        // Each case needs an empty chain, otherwise frames left by the previous case would satisfy
        // or spoil the chain check below.
        resetSimulation();
        moduleSettings.simulationEnabled = c.enabled;
        scene.previewEnd = c.previewEnd;
        e->autoRange = c.autoRange;
        e->startFrame = 0;
        e->endFrame = 200;
        newTimeAll(c.frame);
        const std::vector<DrawCall> calls = draw(e);
        EXPECT_EQ(!calls.empty(), c.drawn) << c.what;
        EXPECT_EQ(simulationStore.frameChain != nullptr, c.drawn) << c.what;
    }
}

TEST_F(EmitterComputing, ASecondEmitterIsComputedOnTheExistingFrames) {
    host::Item& a = addPlane("A");
    host::Item& b = addPlane("B", {4.0, 0.0, 0.0});
    ObjectInstance* ea = emitterOn(a);
    showFrame(ea, 10);
    ASSERT_EQ(chainLength(), 11);

    // B is added only now, when the chain already holds frames 0 to 10, so its blocks have to be
    // filled into existing nodes.
    ObjectInstance* eb = emitterOn(b);
    expectDrawn(showFrame(eb, 10), 10, eb);
    EXPECT_EQ(chainLength(), 11) << "no frame added";
    // Walks the whole chain, since B needs a block in every frame and not just in the one shown.
    // Blocks are appended, so A stays ahead of B; the head also has a leading block with a null
    // item id.
    for (const FrameNode* f = simulationStore.frameChain.get(); f; f = f->next.get()) {
        std::vector<LWItemID> order;
        for (const ParticleBlock* k = f->blocks.get(); k; k = k->next.get()) order.push_back(k->itemId);
        if (f == simulationStore.frameChain.get()) {
            EXPECT_EQ(order, (std::vector<LWItemID>{nullptr, idOf(a), idOf(b)})) << "B starts in the head";
        } else {
            EXPECT_EQ(order, (std::vector<LWItemID>{idOf(a), idOf(b)})) << "frame " << f->frame;
        }
    }
    // B was born on its own plane, 3 to 5 units along x.
    for (std::int32_t i = 0; i < blockAt(0, eb)->count; ++i) {
        // B's plane is centred at x = 4 and reaches one unit to each side, which gives the lower
        // bound of 3. The small margin absorbs rounding.
        EXPECT_GE(blockAt(0, eb)->particles[i].position.x, 3.0 - 1e-9);
    }
}

TEST_F(EmitterComputing, ASettingChangedLaterOnlyAppliesToFramesComputedAfterIt) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 10);
    // Eleven frames (0 to 10) of 10 births each, none old enough (70 frames) to die.
    ASSERT_EQ(blockAt(10, e)->count, 110);

    const double none = 0.0;
    services->envelope(e->envelopes[EnvelopeIndex::birthRate])->setValue(0.0, &none);
    showFrame(e, 5);
    EXPECT_EQ(blockAt(5, e)->count, 60) << "cached frames are not recomputed";
    showFrame(e, 12);
    EXPECT_EQ(blockAt(12, e)->count, 110) << "no births from frame 11 on";
}

TEST_F(EmitterComputing, TheComputedFrameIsMirroredIntoTheHostParticleSystem) {
    moduleSettings.showHostParticles = 1;
    host::Item& plane = addPlane("Emitter");
    ObjectInstance* e = emitterOn(plane);
    // Looks the system up on every call, so each comparison sees its current content. A multiset
    // ignores the order but still counts a duplicated id.
    auto hostIds = [&] {
        host::ParticleSystem* system = hostSystemOf(plane);
        std::multiset<std::int32_t> ids;
        for (int i = 0; system && i < system->count(); ++i) {
            std::int32_t id = 0;
            host::ParticleSystem::read(*system->buffer(LWPSB_ID), i, &id);
            ids.insert(id);
        }
        return ids;
    };
    auto frameIds = [&](int frame) {
        std::multiset<std::int32_t> ids;
        const ParticleBlock* block = blockAt(frame, e);
        for (std::int32_t i = 0; block && i < block->count; ++i) ids.insert(block->particles[i].id);
        return ids;
    };

    showFrame(e, 10);
    EXPECT_EQ(hostIds(), frameIds(10)) << "mirrored right after computing";
    // Only the new time is sent, without a draw: the mirroring must not depend on the viewport
    // being redrawn.
    newTimeAll(5);
    EXPECT_EQ(hostIds(), frameIds(5)) << "a cached frame is mirrored at its new time";

    moduleSettings.showHostParticles = 0;
    newTimeAll(7);
    // Frame 7 is cached as well, so the unchanged ids come from the switch and not from a missing
    // frame.
    EXPECT_EQ(hostIds(), frameIds(5)) << "switched off and not rendering: left as it was";
    rend.cleanup(e);
    EXPECT_TRUE(hostIds().empty()) << "cleanup with Show LW Particles off clears the system";
}

TEST_F(EmitterComputing, WhileRenderingWholeFramesAreHandedOverAndSubFramesInterpolated) {
    host::Item& plane = addPlane("Emitter");
    ObjectInstance* e = emitterOn(plane);
    // Fills the chain to frame 12 beforehand, so frames 10 and 11 used below are both present.
    showFrame(e, 12);  // not rendering, Show LW Particles off: nothing mirrored
    host::ParticleSystem* system = hostSystemOf(plane);
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->count(), 0);

    // A null result means success. From here on the emitter counts as rendering, which hands
    // particles over even with Show LW Particles off.
    ASSERT_EQ(rend.init(e, LWINIT_RENDER), nullptr);
    rend.newTime(e, 10, 10.0 / 30.0);
    ASSERT_EQ(system->count(), blockAt(10, e)->count);

    // Host particle 0 is the oldest particle, alive in frames 10 and 11.
    std::int32_t id = 0;
    host::ParticleSystem::read(*system->buffer(LWPSB_ID), 0, &id);
    // Matched by id, so the test does not rely on a particle keeping its index from one block to
    // the next.
    const Particle* at10 = findParticle(blockAt(10, e)->particles.get(), blockAt(10, e)->count, id);
    const Particle* at11 = findParticle(blockAt(11, e)->particles.get(), blockAt(11, e)->count, id);
    ASSERT_TRUE(at10 && at11);

    // Frame 11 at its own time 11 / 30 s: 11 / (11 / 30.0) is not exactly 30 in doubles, yet
    // this is the frame itself and every value must be handed over, not only the position.
    rend.newTime(e, 11, 11.0 / 30.0);
    float age = 0.0f;
    host::ParticleSystem::read(*system->buffer(LWPSB_AGE), 0, &age);
    // The host receives the age as a fraction of the life span, not as a frame count.
    EXPECT_FLOAT_EQ(age, static_cast<float>(at11->age) / static_cast<float>(at11->lifeSpan));
    EXPECT_EQ(system->count(), blockAt(11, e)->count);

    // Half a frame earlier (motion blur): the position halfway from frame 10, the age kept.
    rend.newTime(e, 11, 10.5 / 30.0);
    float p[3] = {0, 0, 0};
    host::ParticleSystem::read(*system->buffer(LWPSB_POS), 0, p);
    // At 30 frames per second the time 10.5 / 30 s is frame 10.5, hence the factor 0.5 between the
    // blocks of 10 and 11. The host buffer holds floats, so the comparison allows 1e-5.
    const Vector3 half = at10->position + (at11->position - at10->position) * 0.5;
    EXPECT_NEAR(p[0], half.x, 1e-5);
    EXPECT_NEAR(p[1], half.y, 1e-5);
    EXPECT_NEAR(p[2], half.z, 1e-5);
    host::ParticleSystem::read(*system->buffer(LWPSB_AGE), 0, &age);
    EXPECT_FLOAT_EQ(age, static_cast<float>(at11->age) / static_cast<float>(at11->lifeSpan));

    rend.cleanup(e);
    EXPECT_EQ(system->count(), 0) << "Show LW Particles is off: the render's particles go";
}

TEST_F(EmitterComputing, ResetStartsTheSimulationOverFromTheSameSeed) {
    host::Item& floor = addPlane("Floor", {0.0, -5.0, 0.0});
    auto mesh = std::make_unique<CollisionMesh>();
    mesh->itemId = idOf(floor);
    // Ownership moves into the store; the returned pointer is only for looking. It is used again
    // after the reset, which must therefore keep the mesh entry and drop only its built polygons.
    CollisionMesh* collider = insertCollisionMesh(std::move(mesh));

    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 10);
    ASSERT_NE(collider->polygons, nullptr) << "computing refreshed the collision meshes";
    EXPECT_EQ(collisionMeshesCurrent, 1);
    // Copied by value, because the reset destroys the chain and the blocks with it.
    std::vector<Vector3> before;
    for (std::int32_t i = 0; i < blockAt(10, e)->count; ++i) before.push_back(blockAt(10, e)->particles[i].position);

    // Set by hand so that the reset has a cancelled state to clear.
    moduleSettings.computeAborted = 1;
    resetSimulation();
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    EXPECT_EQ(moduleSettings.computeAborted, 0);
    EXPECT_EQ(collider->polygons, nullptr) << "the build is discarded";

    collisionMeshesCurrent = 0;  // as the collision object's new time leaves it
    showFrame(e, 10);
    ASSERT_EQ(static_cast<std::size_t>(blockAt(10, e)->count), before.size());
    // Compared exactly, without a tolerance: the same seed and the same settings must repeat the
    // run to the last bit.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(blockAt(10, e)->particles[i].position, before[i]) << "particle " << i;
    }
}

TEST_F(EmitterComputing, TheWindArrowStartsAtTheEmitter) {
    moduleSettings.showWindVectors = 1;
    ObjectInstance* e = emitterOn(addPlane("Emitter", {2.0, 0.0, 0.0}));
    const double wind[3] = {1.0, 0.0, 0.0};
    services->envelope(e->envelopes[EnvelopeIndex::wind])->setValue(0.0, wind);
    e->localWind = 1;  // no dotted line from the origin
    newTimeAll(3);
    std::vector<DrawCall> lines;
    for (const DrawCall& c : draw(e, LWVIEW_XY))
        if (c.kind == DrawCall::line) lines.push_back(c);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NEAR(lines[0].a.x, 2.0, 1e-12) << "the shaft starts at the emitter";
    EXPECT_NEAR(lines[2].b.x, 3.0, 1e-12) << "the tip lies one wind length further";
    EXPECT_NEAR(lines[2].b.y, 0.0, 1e-12);
}

TEST_F(EmitterComputing, OnlyTheFirstEmitterDrawsTheSharedVortices) {
    moduleSettings.showVortexes = 1;
    ObjectInstance* ea = emitterOn(addPlane("A"));
    ObjectInstance* eb = emitterOn(addPlane("B", {4.0, 0.0, 0.0}));
    const double threeVorticesPerFrame = 3.0;
    services->envelope(ea->envelopes[EnvelopeIndex::turbulences])->setValue(0.0, &threeVorticesPerFrame);
    showFrame(ea, 6);
    showFrame(eb, 6);
    ASSERT_NE(findFrame(simulationStore.frameChain.get(), 6)->vortices, nullptr);
    auto circles = [](const std::vector<DrawCall>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const DrawCall& c) { return c.kind == DrawCall::circle; });
    };
    EXPECT_GT(circles(draw(ea, LWVIEW_XZ)), 0);
    EXPECT_EQ(circles(draw(eb, LWVIEW_XZ)), 0);
}

// Particles whose motion overflows are removed, and the artist is told once for a whole
// computation how many and in which frames, not once a frame; a computation where nothing
// overflows says nothing. The overflow comes from an "Object Size" set on the record past what
// its envelope would give, under a wind.
TEST_F(EmitterComputing, ParticlesRemovedForOverflowingAreToldOncePerComputation) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    showFrame(e, 3);
    const std::size_t quiet = services->messages().size();
    newTimeAll(30);
    e->objectSize = 1e-300;
    e->wind = {1.0, 0.0, 0.0};
    draw(e);
    ASSERT_EQ(lastFrameOf(e), 30);
    const auto& messages = services->messages();
    ASSERT_EQ(messages.size(), quiet + 1) << "one message for frames 4 to 30";
    const std::string& line1 = messages.back().line1;
    EXPECT_EQ(line1.rfind("Veltra removed ", 0), 0u) << line1;
    EXPECT_NE(line1.find(" particles"), std::string::npos) << line1;
    EXPECT_NE(line1.find(" whose motion overflowed"), std::string::npos) << line1;  // the vortices too, here
    const long removed = std::strtol(line1.c_str() + std::strlen("Veltra removed "), nullptr, 10);
    EXPECT_GT(removed, 10) << line1;
    EXPECT_EQ(messages.back().line2.rfind("in frames ", 0), 0u) << messages.back().line2;
    for (int frame = 4; frame <= 30; ++frame) {
        const ParticleBlock* block = blockAt(frame, e);
        ASSERT_NE(block, nullptr);
        for (std::int32_t i = 0; i < block->count; ++i) {
            const Vector3& p = block->particles[i].position;
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "frame " << frame;
        }
    }
    // Drawn again, nothing is computed and nothing said; the next computation with ordinary
    // settings says nothing either.
    draw(e);
    EXPECT_EQ(messages.size(), quiet + 1);
    newTimeAll(34);
    draw(e);
    EXPECT_EQ(lastFrameOf(e), 34);
    EXPECT_EQ(messages.size(), quiet + 1);
}

}  // namespace
}  // namespace veltra
