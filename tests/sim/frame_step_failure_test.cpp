// A frame step that runs out of memory part-way is undone whole: with the allocation failure
// injected at every allocation of one step in turn (the plain step and the spread one), the
// frame store holds exactly what it held before the step, checked field by field over every
// frame, block, particle and vortex, the controllers' vortices, the particle numbers and the
// emitter's generators; and the step that finally runs through makes the frame a step that
// never failed makes. Three steps: the first emitter making a new frame, the second emitter
// adding its block to that frame (whose vortices the first made), and a third emitter's first
// frame in a node others made.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "core/random_generator.h"
#include "core/worker_pool.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"
#include "tests/sim/sim_scene.h"
#include "tests/support/failing_allocations.h"

namespace veltra {
namespace {

using testing::FailingAllocations;
using testing::SimScene;

// Every field of what the store holds, as bits, with a name for the first difference.
struct StoreRecord {
    std::vector<std::uint64_t> bits;
    std::vector<std::string> names;

    void add(const std::string& name, std::uint64_t b) {
        bits.push_back(b);
        names.push_back(name);
    }
    void add(const std::string& name, double v) { add(name, std::bit_cast<std::uint64_t>(v)); }
    void add(const std::string& name, float v) { add(name, std::uint64_t{std::bit_cast<std::uint32_t>(v)}); }
    void add(const std::string& name, std::int32_t v) { add(name, std::uint64_t{static_cast<std::uint32_t>(v)}); }
    void add(const std::string& name, std::uint32_t v) { add(name, std::uint64_t{v}); }
    void add(const std::string& name, const void* p) { add(name, std::uint64_t{reinterpret_cast<std::uintptr_t>(p)}); }
    void add(const std::string& name, const Vector3& v) {
        add(name + ".x", v.x);
        add(name + ".y", v.y);
        add(name + ".z", v.z);
    }

    // With `addresses` the records' own addresses and owners' are recorded (the same arrays must
    // stand after an undone step); without, owners by their place in `emitters` (0 for none),
    // so that two runs compare.
    bool addresses = true;
    std::vector<const ObjectInstance*> emitters;

    void addVortices(const std::string& list, const Vortex* v) {
        std::int32_t i = 0;
        for (; v; v = v->next.get(), ++i) {
            const std::string at = list + " vortex " + std::to_string(i) + " ";
            add(at + "axis", v->axis);
            if (addresses) {
                add(at + "owner", static_cast<const void*>(v->owner));
            } else {
                std::int32_t owner = 0;
                for (std::size_t e = 0; e < emitters.size(); ++e) {
                    if (emitters[e] == v->owner) owner = static_cast<std::int32_t>(e) + 1;
                }
                add(at + "owner", owner);
            }
            add(at + "lifeSpan", v->lifeSpan);
            add(at + "age", v->age);
            add(at + "position", v->position);
            add(at + "area", v->area);
            add(at + "spin", v->spin);
            add(at + "radius", v->radius);
            add(at + "velocity", v->velocity);
            add(at + "speed", v->speed);
        }
        add(list + " vortices", i);
    }

    // Where two records first differ; empty when they are equal.
    std::string differenceFrom(const StoreRecord& other) const {
        const std::size_t n = std::min(bits.size(), other.bits.size());
        for (std::size_t k = 0; k < n; ++k) {
            if (bits[k] != other.bits[k] || names[k] != other.names[k]) {
                return names[k] + " (now " + other.names[k] + ")";
            }
        }
        if (bits.size() != other.bits.size()) {
            return "a record of " + std::to_string(bits.size()) + " values, now " + std::to_string(other.bits.size());
        }
        return "";
    }
};

// The whole store, the controllers' vortices, the particle numbers and where each emitter's
// generators stand (their position and the next words a copy of them draws).
StoreRecord recordOf(const std::vector<const ObjectInstance*>& emitters, bool addresses = true) {
    StoreRecord r;
    r.addresses = addresses;
    r.emitters = emitters;
    std::int32_t frames = 0;
    for (const FrameNode* node = simulationStore.frameChain.get(); node; node = node->next.get(), ++frames) {
        const std::string frame = "frame " + std::to_string(node->frame) + " ";
        r.add(frame + "number", node->frame);
        std::int32_t blocks = 0;
        for (const ParticleBlock* b = node->blocks.get(); b; b = b->next.get(), ++blocks) {
            const std::string block = frame + "block " + std::to_string(blocks) + " ";
            r.add(block + "itemId", static_cast<const void*>(b->itemId));
            r.add(block + "count", b->count);
            r.add(block + "colorsDirty", std::uint32_t{b->colorsDirty});
            if (addresses) r.add(block + "particles", static_cast<const void*>(b->particles.get()));
            r.add(block + "array", static_cast<std::uint64_t>(b->particles.get_deleter().count));
            for (std::int32_t i = 0; i < b->count; ++i) {
                const Particle& p = b->particles[i];
                const std::string at = block + "particle " + std::to_string(i) + " ";
                r.add(at + "inheritedVelocity", p.inheritedVelocity);
                std::uint32_t bytes = 0;
                std::memcpy(&bytes, p.colorBytes.data(), sizeof bytes);
                r.add(at + "colorBytes", bytes);
                for (float c : p.color) r.add(at + "color", c);
                r.add(at + "killed", std::uint32_t{p.killed});
                r.add(at + "mirrored", std::uint32_t{p.mirrored});
                r.add(at + "id", p.id);
                r.add(at + "normal", p.normal);
                r.add(at + "age", p.age);
                r.add(at + "lifeSpan", p.lifeSpan);
                r.add(at + "velocity", p.velocity);
                r.add(at + "position", p.position);
            }
        }
        r.add(frame + "blocks", blocks);
        r.addVortices(frame, node->vortices.get());
    }
    r.add("frames", frames);
    r.addVortices("controller", controllerVortices.get());
    r.add("nextParticleId", simulationStore.nextParticleId);
    for (const ObjectInstance* e : emitters) {
        for (const RandomGenerator* g : {e->particleRandom.get(), e->vortexRandom.get()}) {
            RandomGenerator copy = *g;
            r.add("generator position", copy.index());
            for (int k = 0; k < 3; ++k) r.add("generator word", copy.nextWord());
        }
    }
    return r;
}

struct Mode {
    const char* name;
    bool plain;
    std::int32_t workers;
};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class FrameStepFailure : public SimScene, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        SimScene::SetUp();
        usePlainFrameStep = GetParam().plain;
        setWorkerCount(GetParam().workers);
        fireItem = &addObject("Fire", host::makePlane(1.2, 1.2, 4, 4));
        host::Mesh smokeMesh = host::makePlane(1.0, 1.0, 3, 3);
        host::translateMesh(smokeMesh, {1.6, 0.0, 0.3});
        smokeItem = &addObject("Smoke", std::move(smokeMesh));
        host::Mesh lateMesh = host::makePlane(0.6, 0.6, 2, 2);
        host::translateMesh(lateMesh, {-1.4, 0.0, 0.0});
        lateItem = &addObject("Late", std::move(lateMesh));
        // A lid that the gas reaches within the first frames: the collisions run too.
        host::Item& lid = addObject("Lid", host::makePlane(3.0, 3.0, 2, 2));
        lid.motion.rotation.setKey(0.0, {0.0, 0.0, std::numbers::pi});
        lid.motion.position.setKey(0.0, {0.3, 0.12, 0.0});
        auto mesh = std::make_unique<CollisionMesh>();
        mesh->itemId = host::Scene::idOf(lid);
        mesh->collisionBounce = 0.5;
        mesh->collisionSlide = 1.0;
        insertCollisionMesh(std::move(mesh));
        addController();
    }
    void addController() {
        auto controller = std::make_unique<Vortex>();
        controller->position = {0.2, 0.2, 0.1};
        controller->area = 0.3;
        controller->spin = 2.5;  // above its clamp: the motion stores the clamped spin
        controller->radius = 0.15;
        controller->age = 20;
        controller->lifeSpan = 100;
        appendControllerVortex(std::move(controller));
    }
    void TearDown() override {
        FailingAllocations::disarm();
        usePlainFrameStep = false;
        setWorkerCount(0);
        SimScene::TearDown();
    }

    // The emitters set up and the fire and the smoke computed up to frame 5 (without any
    // vortex of theirs when `vortices` is false).
    void computeToFrame5(bool vortices = true) {
        goToFrame(5);
        fire = &emitterOn(*fireItem, 256);
        fire->birthRate = 30;
        fire->lifeSpan = 20;
        fire->vortexProbability = 1.5;
        fire->vortexLifeSpan = 4;  // some expire in the steps tested
        fire->vortexSpin = 6.0;
        fire->heatPower = 0.4;
        fire->inertia = 0.5;
        smoke = &emitterOn(*smokeItem, 99);
        smoke->birthRate = 20;
        smoke->lifeSpan = 18;
        smoke->vortexProbability = 0.9;
        smoke->vortexSpin = 4.0;
        smoke->heatPower = 0.3;
        smoke->useColorGradient = 1;
        late = &emitterOn(*lateItem, 7);
        late->birthRate = 15;
        late->lifeSpan = 10;
        if (!vortices) fire->vortexProbability = smoke->vortexProbability = 0.0;
        moduleSettings.firstEmitterItem = fire->itemId;
        simulationStore.frameChain = std::make_unique<FrameNode>();
        simulationStore.frameChain->reset(0);
        collisionMeshesCurrent = 0;
        refreshAll(hostServices.objectFuncs);
        for (ObjectInstance* e : {fire, smoke}) {
            FrameNode* node = simulationStore.frameChain.get();
            node = step(*node, *e);
            while (node->frame < 5) node = step(*node, *e);
        }
    }

    // Where the step of `emitter` starts: its last computed frame, or the frame of the node
    // its first block goes into.
    static FrameNode* stepFrom(ObjectInstance& emitter, std::int32_t firstFrame) {
        FrameNode* head = simulationStore.frameChain.get();
        return firstFrame >= 0 ? findFrame(head, firstFrame) : lastComputedFor(head, emitter.itemId);
    }

    // Steps `emitter` with the k-th allocation failing, for k = 0, 1, ... until a step runs
    // through; after each failure the store must be as before. Answers the failures seen.
    int failEveryAllocation(ObjectInstance& emitter, std::int32_t firstFrame = -1) {
        const std::vector<const ObjectInstance*> all = {fire, smoke, late};
        const StoreRecord before = recordOf(all);
        int failures = 0;
        for (long k = 0;; ++k) {
            FrameNode* node = stepFrom(emitter, firstFrame);
            FailingAllocations::failAfter(k);
            bool threw = false;
            try {
                step(*node, emitter);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            FailingAllocations::disarm();
            if (!threw && !FailingAllocations::injected) return failures;
            if (!threw) {
                // A failure the step itself gets past (a worker thread that could not start):
                // the step went on and made its frame; nothing to undo.
                ADD_FAILURE() << "allocation " << k << " failed without the step failing; a frame made anyway";
                return failures;
            }
            ++failures;
            const std::string difference = before.differenceFrom(recordOf(all));
            if (!difference.empty()) {
                ADD_FAILURE() << "after allocation " << k << " failed, the store differs at " << difference;
                return failures;
            }
        }
    }

    host::Item* fireItem = nullptr;
    host::Item* smokeItem = nullptr;
    host::Item* lateItem = nullptr;
    ObjectInstance* fire = nullptr;
    ObjectInstance* smoke = nullptr;
    ObjectInstance* late = nullptr;
};

TEST_P(FrameStepFailure, EveryAllocationOfAStepFailingLeavesTheStoreAsItWas) {
    computeToFrame5();
    std::vector<int> failures;
    // The first emitter makes frame 6 (a new node; it moves and expires the vortices), the
    // second adds its block to it (its vortex births into a list the first one made), and the
    // late emitter makes its first frame in the node of frame 6.
    for (ObjectInstance* e : {fire, smoke}) {
        failures.push_back(failEveryAllocation(*e));
        if (HasFailure()) return;
    }
    late->frame = 6;
    failures.push_back(failEveryAllocation(*late, 6));
    if (HasFailure()) return;
    for (int f : failures) EXPECT_GT(f, 10) << "the steps allocate: each allocation must have been made to fail";
    const std::vector<const ObjectInstance*> all = {fire, smoke, late};
    const StoreRecord afterFailures = recordOf(all, false);
    ASSERT_NE(findBlock(findFrame(simulationStore.frameChain.get(), 6)->blocks.get(), late->itemId), nullptr);

    // The same three steps, none failing, from the same start: the same store to the last bit.
    instances.clear();
    simulationStore.resetForTests();
    resetVortexState();
    addController();
    for (CollisionMesh* m = collisionMeshes.get(); m; m = m->next.get()) m->discardBuild();
    computeToFrame5();
    for (ObjectInstance* e : {fire, smoke}) step(*lastComputedFor(simulationStore.frameChain.get(), e->itemId), *e);
    late->frame = 6;
    step(*stepFrom(*late, 6), *late);
    EXPECT_EQ(afterFailures.differenceFrom(recordOf({fire, smoke, late}, false)), "");
}

TEST_P(FrameStepFailure, VortexBirthsIntoAFrameWithoutVorticesAreUndoneToo) {
    // Frame 6 made by the fire without a single vortex; the smoke's step into it bears some
    // (the vortices' first list of that frame), and every failure after that must take them
    // away again.
    computeToFrame5(false);
    step(*lastComputedFor(simulationStore.frameChain.get(), fire->itemId), *fire);
    ASSERT_EQ(findFrame(simulationStore.frameChain.get(), 6)->vortices, nullptr);
    smoke->vortexProbability = 3.0;
    EXPECT_GT(failEveryAllocation(*smoke), 5);

    EXPECT_NE(findFrame(simulationStore.frameChain.get(), 6)->vortices, nullptr) << "the step that ran through bore none";
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameStepFailure,
                         ::testing::Values(Mode{"plain", true, 1}, Mode{"spread_1", false, 1},
                                           Mode{"spread_4", false, 4}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra
