// A long session: an emitter plays through a long range with particle and vortex births and a
// moving collider above it, is reset and plays again while another emitter comes and goes.
// Nothing may grow from one run to the next: after each reset the store holds nothing and the
// heap is back where it was; the second run gives the same frames bit for bit. (The sanitizer
// build adds the leak check on top.)

#pragma once
#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/emitter/handler_fixture.h"

namespace veltra::testing {

// Frames per run: long enough that particles and vortices are born and die many times over
// (life spans of 40 and 60 frames), short enough for a few seconds in a normal build. The soak
// (tests/soak) plays the same session to 10,000 frames.
constexpr int kFrames = 1500;

// FNV-1a over the bytes of what a frame holds for the emitter and the shared vortices.
struct FrameHash {
    std::uint64_t h = 1469598103934665603ull;
    template <class T>
    void add(const T& v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    void add(const Vector3& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
};

inline std::uint64_t hashFrame(const FrameNode& node, LWItemID item) {
    FrameHash hash;
    const ParticleBlock* block = findBlock(node.blocks.get(), item);
    const std::int32_t count = block ? block->count : -1;
    hash.add(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const Particle& p = block->particles[i];
        // Particle numbers keep counting across resets by design; everything else repeats.
        hash.add(p.position);
        hash.add(p.velocity);
        hash.add(p.age);
        hash.add(p.lifeSpan);
        hash.add(p.killed);
    }
    for (const Vortex* v = node.vortices.get(); v; v = v->next.get()) {
        hash.add(v->position);
        hash.add(v->age);
        hash.add(v->lifeSpan);
    }
    return hash.h;
}

struct StoreCount {
    std::size_t nodes = 0, blocks = 0, particles = 0, vortices = 0;
};

inline StoreCount countStore() {
    StoreCount c;
    for (const FrameNode* f = simulationStore.frameChain.get(); f; f = f->next.get()) {
        ++c.nodes;
        for (const ParticleBlock* b = f->blocks.get(); b; b = b->next.get()) {
            ++c.blocks;
            c.particles += static_cast<std::size_t>(b->count);
        }
        for (const Vortex* v = f->vortices.get(); v; v = v->next.get()) ++c.vortices;
    }
    return c;
}

// Bytes the program holds on the heap. The sanitizer build has an allocator of its own, which
// keeps the count itself.
inline std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class LongRun : public HandlerFixture {
protected:
    explicit LongRun(int frames = kFrames) : frames_(frames) {}

    void SetUp() override {
        HandlerFixture::SetUp();
        scene.previewEnd = frames_;
        // A lid above the emitter, turned over so its front faces down onto the rising gas,
        // sweeping from side to side over the whole range.
        host::Item& lid = addPlane("Lid");
        lid.mesh = std::make_unique<host::Mesh>(host::makePlane(3.0, 3.0, 2, 2));
        lid.motion.rotation.setKey(0.0, {0.0, 0.0, std::numbers::pi});
        for (int k = 0; k <= frames_; k += 100)
            lid.motion.position.setKey(k / scene.fps, {(k / 100) % 2 ? 1.5 : -1.5, 1.0, 0.0});
        auto mesh = std::make_unique<CollisionMesh>();
        mesh->itemId = idOf(lid);
        collider = insertCollisionMesh(std::move(mesh));

        emitter = emitterOn(addPlane("Emitter"));
        ASSERT_NE(emitter, nullptr);
        emitter->autoRange = 0;
        emitter->startFrame = 0;
        emitter->endFrame = frames_;
        emitter->birthRate = 12;
        emitter->lifeSpan = 40;
        emitter->vortexProbability = 0.5;
        emitter->vortexLifeSpan = 60;
        emitter->heatPower = 0.5;
    }

    // Plays the range frame by frame as the host does: the collision object's new time marks
    // the meshes stale, then every emitter gets the new time and is drawn.
    // Each frame's hash goes into `hashes` (cleared first; reserve it beforehand to keep it off
    // the heap measurements).
    void play(int last, std::vector<std::uint64_t>& hashes) {
        hashes.clear();
        for (int f = 1; f <= last; ++f) {
            collisionMeshesCurrent = 0;
            newTimeAll(f);
            for (ObjectInstance* e : emitters) draw(e);
            const FrameNode* node = findFrame(simulationStore.frameChain.get(), f);
            if (!node) {
                ADD_FAILURE() << "frame " << f << " was not computed";
                break;
            }
            hashes.push_back(hashFrame(*node, emitter->itemId));
        }
    }

    CollisionMesh* collider = nullptr;
    ObjectInstance* emitter = nullptr;
    const int frames_;

    // The session: a run, a reset, another emitter for a while, a reset, the run again.
    void resetGivesBackEveryRecordAndTheSameFramesAgain();

    // The module's heap: the stand-in host's own records (instance updates, messages, closed
    // progress windows) are forgotten first, as they are the host's, not the module's.
    std::size_t moduleHeap() {
        services->forgetRecords();
        return heapInUse();
    }
};

inline void LongRun::resetGivesBackEveryRecordAndTheSameFramesAgain() {
    // The test's own record of the frames is allocated before the heap is first measured.
    std::vector<std::uint64_t> first, again, visitor;
    first.reserve(static_cast<std::size_t>(frames_));
    again.reserve(static_cast<std::size_t>(frames_));
    const std::size_t heapAtStart = moduleHeap();
    play(frames_, first);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(frames_));
    const StoreCount peak = countStore();
    EXPECT_EQ(peak.nodes, static_cast<std::size_t>(frames_) + 1);  // the head (frame 0) and every frame
    EXPECT_GT(peak.particles, static_cast<std::size_t>(frames_) * 100) << "a steady population of hundreds";
    EXPECT_GT(peak.vortices, static_cast<std::size_t>(frames_) * 5) << "vortices are born and live on";
    EXPECT_NE(collider->polygons, nullptr) << "the lid was built for the collisions";

    resetSimulation();
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    const std::size_t heapAfterReset = moduleHeap();

    // Another emitter joins for a while, shares the chain and goes again.
    host::Item& other = addPlane("Other", {0.5, 0.0, 0.5});
    ObjectInstance* second = emitterOn(other);
    ASSERT_NE(second, nullptr);
    second->autoRange = 0;
    second->endFrame = frames_;
    play(200, visitor);
    destroy(second);
    resetSimulation();
    EXPECT_EQ(simulationStore.frameChain, nullptr);

    play(frames_, again);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t f = 0; f < first.size(); ++f) {
        ASSERT_EQ(again[f], first[f]) << "frame " << f + 1 << " differs after the reset";
    }
    const StoreCount peakAgain = countStore();
    EXPECT_EQ(peakAgain.nodes, peak.nodes);
    EXPECT_EQ(peakAgain.blocks, peak.blocks);
    EXPECT_EQ(peakAgain.particles, peak.particles);
    EXPECT_EQ(peakAgain.vortices, peak.vortices);

    resetSimulation();
    // The heap holds what the emitter, the lid and the host's particle mirrors need, and no more
    // after the second run than after the first: a few kilobytes of slack for the allocator's
    // own bookkeeping, against the megabytes a run takes.
    const std::size_t heapAtEnd = moduleHeap();
    EXPECT_LT(heapAfterReset, heapAtStart + 64 * 1024) << "the first reset gives the frames back";
    EXPECT_LT(heapAtEnd, heapAfterReset + 64 * 1024) << "nothing piles up from run to run";
}

}  // namespace veltra::testing
