// The frame step spread over the worker pool, with the vortex field through the vortex index,
// against the plain sequential step: one scene of two emitters with vortices, controllers'
// vortices, a moving collider that bounces, a slanted one that slides and a sinking one that
// kills, computed frame by frame. Every field of every particle and vortex must be equal to the
// last bit in every frame, at 1, 2, 3 and the hardware's number of workers, and at more workers
// than there are particles.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/random_generator.h"
#include "core/worker_pool.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"
#include "sim/motion.h"
#include "tests/sim/sim_scene.h"

namespace veltra {
namespace {

using testing::SimScene;

constexpr std::int32_t kFrames = 36;

// One value of what a frame holds, with where it was found for the report.
struct Value {
    std::uint64_t bits = 0;
    std::int32_t frame = 0;
    std::int32_t record = 0;  // particle or vortex index in its list
    const char* what = "";    // the list and the field
};

struct Recorder {
    std::vector<Value> values;
    std::int32_t frame = 0;
    std::int32_t record = 0;

    void add(const char* what, std::uint64_t bits) { values.push_back({bits, frame, record, what}); }
    void add(const char* what, double v) { add(what, std::bit_cast<std::uint64_t>(v)); }
    void add(const char* what, float v) { add(what, static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void add(const char* what, std::int32_t v) { add(what, static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))); }
    void add(const char* what, std::uint32_t v) { add(what, static_cast<std::uint64_t>(v)); }
    void add(const char* what, const Vector3& v) {
        add(what, v.x);
        add(what, v.y);
        add(what, v.z);
    }
};

// The settings a case changes.
struct Case {
    std::string name;
    double fireVortices = 1.5;  // "Vortexes probability" of the first emitter
    double smokeVortices = 0.8;
    std::int32_t likeParticles = 0;  // "Move Vortexes like particles" of the first emitter
    bool controllers = true;
    std::int32_t smokeBirths = 25;
    bool colliders = true;  // false: every collision object switched off for the run
};

class ParallelStep : public SimScene {
protected:
    void SetUp() override {
        SimScene::SetUp();
        fireItem = &addObject("Fire", host::makePlane(1.2, 1.2, 6, 6));
        host::Mesh smokeMesh = host::makePlane(1.0, 1.0, 5, 5);
        host::translateMesh(smokeMesh, {1.6, 0.0, 0.3});
        smokeItem = &addObject("Smoke", std::move(smokeMesh));

        // A lid over the fire, facing down, swinging from side to side and sinking a little:
        // it sweeps over resting particles and stops rising ones.
        host::Item& lid = addObject("Lid", host::makePlane(1.4, 1.4, 3, 3));
        lid.motion.rotation.setKey(0.0, {0.0, 0.0, std::numbers::pi});
        lid.motion.position.setKey(0.0, {-0.5, 0.55, 0.0});
        lid.motion.position.setKey(0.5, {0.6, 0.4, 0.1});
        lid.motion.position.setKey(1.2, {-0.4, 0.5, -0.1});
        // A still ramp over the smoke, facing down and tilted: what reaches it slides along.
        host::Item& ramp = addObject("Ramp", host::makePlane(1.6, 1.6, 2, 2));
        ramp.motion.rotation.setKey(0.0, {0.0, 0.0, std::numbers::pi - 0.5});
        ramp.motion.position.setKey(0.0, {1.6, 0.45, 0.3});
        // A ceiling over everything that sinks into the gas and kills what it meets, also
        // particles at rest that it sweeps over before their draw.
        host::Item& ceiling = addObject("Ceiling", host::makePlane(6.0, 6.0, 4, 4));
        ceiling.motion.rotation.setKey(0.0, {0.0, 0.0, std::numbers::pi});
        ceiling.motion.position.setKey(0.0, {0.8, 1.1, 0.0});
        ceiling.motion.position.setKey(kFrames / scene.fps, {0.8, 0.25, 0.0});

        addCollider(lid, false, 0.6, 0.8, false);
        addCollider(ramp, true, 0.0, 1.0, false);
        addCollider(ceiling, false, 1.0, 1.0, true);
    }
    void TearDown() override {
        usePlainFrameStep = false;
        setWorkerCount(0);
        SimScene::TearDown();
    }

    void addCollider(host::Item& item, bool still, double bounce, double slide, bool kill) {
        auto mesh = std::make_unique<CollisionMesh>();
        mesh->itemId = host::Scene::idOf(item);
        mesh->staticObject = still ? 1 : 0;
        mesh->collisionBounce = bounce;
        mesh->collisionSlide = slide;
        mesh->killParticles = kill ? 1 : 0;
        insertCollisionMesh(std::move(mesh));
    }

    // Computes the case frame by frame as the host shows it (the colliders refreshed at every
    // frame, the first emitter stepped first and moving the vortices) and records every frame:
    // the frame's particles and vortices, the vortices of the frame before (the motion stores
    // clamped spins into them), the controllers' vortices and, at the end, the generators.
    Recorder run(const Case& c) {
        instances.clear();
        simulationStore.resetForTests();
        resetVortexState();
        for (CollisionMesh* m = collisionMeshes.get(); m; m = m->next.get()) m->discardBuild();
        // Without colliders for this run only; the scene keeps them.
        struct SwitchedOff {
            std::vector<std::pair<CollisionMesh*, std::int32_t>> meshes;
            ~SwitchedOff() {
                for (auto& [mesh, enabled] : meshes) mesh->collisionEnabled = enabled;
            }
        } switchedOff;
        if (!c.colliders) {
            for (CollisionMesh* m = collisionMeshes.get(); m; m = m->next.get()) {
                switchedOff.meshes.emplace_back(m, m->collisionEnabled);
                m->collisionEnabled = 0;
            }
        }
        if (c.controllers) {
            for (const Vector3& at : {Vector3(0.2, 0.5, 0.1), Vector3(1.5, 0.3, 0.4)}) {
                auto v = std::make_unique<Vortex>();
                v->position = at;
                v->area = 0.3;
                v->spin = 2.5;  // above its clamp of 2π × 0.15
                v->radius = 0.15;
                v->age = 20;
                v->lifeSpan = 100;
                appendControllerVortex(std::move(v));
            }
        }

        goToFrame(0);
        ObjectInstance& fire = emitterOn(*fireItem, 256);
        fire.birthRate = 40;
        fire.lifeSpan = 24;
        fire.vortexProbability = c.fireVortices;
        fire.vortexLifeSpan = 14;  // vortices expire within the run
        fire.vortexSpin = 6.0;     // spins above their clamp
        fire.moveVortexesLikeParticles = c.likeParticles;
        fire.heatPower = 0.4;
        fire.wind = {0.2, 0.0, 0.1};
        fire.inertia = 0.5;
        ObjectInstance& smoke = emitterOn(*smokeItem, 99);
        smoke.birthRate = c.smokeBirths;
        smoke.lifeSpan = 18;
        smoke.vortexProbability = c.smokeVortices;
        smoke.vortexSpin = 4.0;
        smoke.moveVortexesLikeParticles = c.likeParticles;  // each vortex moves by its owner's settings
        smoke.heatPower = 0.3;
        smoke.vectNormInfluence = 0.5;
        smoke.expand = 0.3;
        moduleSettings.firstEmitterItem = fire.itemId;
        simulationStore.frameChain = std::make_unique<FrameNode>();
        simulationStore.frameChain->reset(0);

        Recorder r;
        for (std::int32_t f = 0; f <= kFrames; ++f) {
            goToFrame(f);
            collisionMeshesCurrent = 0;
            refreshAll(hostServices.objectFuncs);
            for (ObjectInstance* e : {&fire, &smoke}) {
                FrameNode* node = lastComputedFor(simulationStore.frameChain.get(), e->itemId);
                if (!findBlock(node->blocks.get(), e->itemId) || node->frame < f) step(*node, *e);
            }
            r.frame = f;
            const FrameNode* now = findFrame(simulationStore.frameChain.get(), f);
            if (!now) {
                ADD_FAILURE() << "frame " << f << " was not computed";
                return r;
            }
            recordParticles(r, *now, fire, smoke);
            recordVortices(r, "vortex", now->vortices.get(), fire);
            if (const FrameNode* before = findFrame(simulationStore.frameChain.get(), f - 1)) {
                recordVortices(r, "vortex of the frame before", before->vortices.get(), fire);
            }
            recordVortices(r, "controller vortex", controllerVortices.get(), fire);
        }
        r.frame = kFrames + 1;
        for (ObjectInstance* e : {&fire, &smoke}) {
            r.add("particle draws", static_cast<std::int32_t>(e->particleRandom->index()));
            r.add("particle draws", e->particleRandom->nextWord());
            r.add("vortex draws", static_cast<std::int32_t>(e->vortexRandom->index()));
            r.add("vortex draws", e->vortexRandom->nextWord());
        }
        return r;
    }

    static void recordParticles(Recorder& r, const FrameNode& node, const ObjectInstance& fire,
                                const ObjectInstance& smoke) {
        for (const ParticleBlock* b = node.blocks.get(); b; b = b->next.get()) {
            r.record = -1;
            r.add("block", static_cast<std::int32_t>(b->itemId == fire.itemId ? 1 : b->itemId == smoke.itemId ? 2 : 0));
            r.add("block count", b->count);
            for (std::int32_t i = 0; i < b->count; ++i) {
                const Particle& p = b->particles[i];
                r.record = i;
                r.add("particle inheritedVelocity", p.inheritedVelocity);
                std::uint32_t bytes = 0;
                std::memcpy(&bytes, p.colorBytes.data(), sizeof bytes);
                r.add("particle colorBytes", bytes);
                for (float channel : p.color) r.add("particle color", channel);
                r.add("particle killed", static_cast<std::uint32_t>(p.killed));
                r.add("particle mirrored", static_cast<std::uint32_t>(p.mirrored));
                r.add("particle id", p.id);
                r.add("particle normal", p.normal);
                r.add("particle age", p.age);
                r.add("particle lifeSpan", p.lifeSpan);
                r.add("particle velocity", p.velocity);
                r.add("particle position", p.position);
            }
        }
    }

    static void recordVortices(Recorder& r, const char* list, const Vortex* v, const ObjectInstance& fire) {
        r.record = -1;
        r.add(list, static_cast<std::int32_t>(countVortices(v)));
        for (std::int32_t i = 0; v; v = v->next.get(), ++i) {
            r.record = i;
            r.add(list, v->axis);
            r.add(list, static_cast<std::int32_t>(!v->owner ? 0 : v->owner == &fire ? 1 : 2));
            r.add(list, v->lifeSpan);
            r.add(list, v->age);
            r.add(list, v->position);
            r.add(list, v->area);
            r.add(list, v->spin);
            r.add(list, v->radius);
            r.add(list, v->velocity);
            r.add(list, v->speed);
        }
    }

    // The first difference, told as frame, record and field.
    static std::string firstDifference(const Recorder& expected, const Recorder& actual) {
        const std::size_t n = std::min(expected.values.size(), actual.values.size());
        for (std::size_t k = 0; k < n; ++k) {
            const Value& e = expected.values[k];
            const Value& a = actual.values[k];
            if (e.bits == a.bits && e.frame == a.frame && std::strcmp(e.what, a.what) == 0) continue;
            std::ostringstream out;
            out << "frame " << e.frame << ", " << e.what << " " << e.record << ": plain 0x" << std::hex << e.bits
                << ", spread 0x" << a.bits << " (" << std::dec << a.what << " " << a.record << " of frame " << a.frame
                << ")";
            return out.str();
        }
        if (expected.values.size() != actual.values.size()) {
            return "the plain run recorded " + std::to_string(expected.values.size()) + " values, the spread one " +
                   std::to_string(actual.values.size());
        }
        return "";
    }

    Recorder plainRun(const Case& c) {
        usePlainFrameStep = true;
        Recorder r = run(c);
        usePlainFrameStep = false;
        return r;
    }

    host::Item* fireItem = nullptr;
    host::Item* smokeItem = nullptr;
};

std::vector<std::int32_t> workerCounts() {
    const auto hardware = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    std::vector<std::int32_t> counts = {1, 2, 3};
    if (hardware > 3) counts.push_back(hardware);
    counts.push_back(64);  // more workers than the early frames have particles
    return counts;
}

TEST_F(ParallelStep, EveryFrameEqualsThePlainStepAtEveryWorkerCount) {
    const std::vector<Case> cases = {
        {"vortices moved on their own", 1.5, 0.8, 0, true, 25},
        {"the first emitter's vortices moved like particles", 1.5, 0.8, 1, true, 25},
        {"only the controllers' vortices", 0.0, 0.0, 0, true, 25},
        {"no vortices at all", 0.0, 0.0, 0, false, 25},
        {"an emitter without particles", 1.5, 0.8, 0, true, 0},
        // Nothing is killed in place: the draws are made while the particles are copied.
        {"no collision object", 1.5, 0.8, 0, true, 25, false},
        {"no collision object, vortices moved like particles", 1.5, 0.8, 1, true, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recorder expected = plainRun(c);
        ASSERT_FALSE(HasFailure());
        for (const std::int32_t workers : workerCounts()) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            setWorkerCount(workers);
            const Recorder actual = run(c);
            const std::string difference = firstDifference(expected, actual);
            ASSERT_TRUE(difference.empty()) << difference;
        }
    }
}

// What the chain of the last run shows happened.
struct SceneFacts {
    std::int64_t killed = 0;   // particles gone before the end of their life span
    std::int64_t expired = 0;  // vortices gone at the end of theirs
    std::int64_t clamped = 0;  // vortices whose spin sits on its clamp
    std::int64_t bounced = 0;  // particles whose last move was turned downwards
};

SceneFacts factsOfTheChain() {
    SceneFacts facts;
    for (const FrameNode* node = simulationStore.frameChain.get(); node && node->next; node = node->next.get()) {
        const FrameNode& next = *node->next;
        for (const ParticleBlock* b = node->blocks.get(); b; b = b->next.get()) {
            const ParticleBlock* after = findBlock(next.blocks.get(), b->itemId);
            if (!after) continue;
            std::set<std::int32_t> ids;
            for (std::int32_t i = 0; i < after->count; ++i) {
                ids.insert(after->particles[i].id);
                if (after->particles[i].velocity.y < 0.0) ++facts.bounced;
            }
            for (std::int32_t i = 0; i < b->count; ++i) {
                const Particle& p = b->particles[i];
                if (p.age + 1 < p.lifeSpan && !ids.count(p.id)) ++facts.killed;
            }
        }
        const std::int64_t ending = [&] {
            std::int64_t n = 0;
            for (const Vortex* v = node->vortices.get(); v; v = v->next.get()) n += v->age + 1 >= v->lifeSpan;
            return n;
        }();
        if (ending > 0 && countVortices(next.vortices.get()) < countVortices(node->vortices.get()) + 2) {
            facts.expired += ending;
        }
        for (const Vortex* v = node->vortices.get(); v; v = v->next.get()) {
            if (v->spin != 0.0 && std::fabs(v->spin) == 6.283185307 * v->radius) ++facts.clamped;
        }
    }
    return facts;
}

TEST_F(ParallelStep, TheSceneExercisesEveryPartOfTheStep) {
    // The comparison above is only as good as the scene: particles must be killed and bounced,
    // vortices must expire and have their spins clamped, and each collider and the controllers'
    // vortices must change what the step computes.
    const Case full{"full", 1.5, 0.8, 0, true, 25};
    const Recorder reference = plainRun(full);
    const SceneFacts facts = factsOfTheChain();
    EXPECT_GT(facts.killed, 20);
    EXPECT_GT(facts.bounced, 20);
    EXPECT_GT(facts.expired, 5);
    EXPECT_GT(facts.clamped, 5);

    struct Part {
        std::string name;
        CollisionMesh* mesh;
    };
    // The list is newest first: the ceiling, the ramp, the lid.
    const std::vector<Part> colliders = {
        {"the killing ceiling", collisionMeshes.get()},
        {"the sliding ramp", collisionMeshes->next.get()},
        {"the moving lid", collisionMeshes->next->next.get()},
    };
    for (const Part& part : colliders) {
        SCOPED_TRACE("without " + part.name);
        part.mesh->collisionEnabled = 0;
        EXPECT_FALSE(firstDifference(reference, plainRun(full)).empty());
        part.mesh->collisionEnabled = 1;
    }
    Case noControllers = full;
    noControllers.controllers = false;
    EXPECT_FALSE(firstDifference(reference, plainRun(noControllers)).empty()) << "without the controllers";
}

}  // namespace
}  // namespace veltra
