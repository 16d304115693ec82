#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <memory>
#include <ostream>
#include <vector>

#include "core/worker_pool.h"
#include "sim/frame_step.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "sim_scene.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing::TestFace;
using testing::faceOf;
using testing::meshOf;
using testing::squareAt;

// ---- Opacity of a carried particle, from its copied age -------------------------------------

struct OpacityCase {
    const char* name;
    std::int32_t lifeSpan;
    std::int32_t age;
    std::int32_t appear;
    double dissolve;
    double alpha;  // as computed in double, then stored as float
};
void PrintTo(const OpacityCase& c, std::ostream* os) { *os << c.name; }

class Opacity : public ::testing::TestWithParam<OpacityCase> {};

TEST_P(Opacity, FadesInOverAppearAndOutOverTheDissolveFrames) {
    const OpacityCase& c = GetParam();
    Particle p;
    p.lifeSpan = c.lifeSpan;
    p.age = c.age;
    p.color = {0.25f, 0.5f, 0.75f, 0.125f};
    p.colorBytes = {10, 20, 30, 40};
    updateOpacity(p, c.appear, c.dissolve);
    EXPECT_EQ(p.color[3], static_cast<float>(c.alpha));
    EXPECT_EQ(p.colorBytes[3], static_cast<std::uint8_t>(c.alpha * 255.0));
    // Red, green and blue are not the opacity's business.
    EXPECT_EQ(p.color[0], 0.25f);
    EXPECT_EQ(p.colorBytes[2], 30);
}

// lifeSpan 70 × dissolve 0.3 = 21 dissolve frames: the fade-out starts after age 49.
const double kFadeAt60 = (std::cos(11.0 / 21.0 * 3.1415926535898) + 1.0) / 2.0;
const double kFadeAt69 = (std::cos(20.0 / 21.0 * 3.1415926535898) + 1.0) / 2.0;

INSTANTIATE_TEST_SUITE_P(
    Table, Opacity,
    ::testing::Values(
        OpacityCase{"newbornCopiedAtAgeZero", 70, 0, 5, 0.3, 0.0},
        OpacityCase{"ageTwoOfFiveIsPointFour_byte102", 70, 2, 5, 0.3, 0.4},
        OpacityCase{"fullyInAtAppear", 70, 5, 5, 0.3, 1.0},
        OpacityCase{"lastFullFrame49", 70, 49, 5, 0.3, 1.0},
        OpacityCase{"elevenOfTwentyOneDissolved", 70, 60, 5, 0.3, kFadeAt60},
        OpacityCase{"lastLivingFrame", 70, 69, 5, 0.3, kFadeAt69},
        // dissolve 0.9 asks for 63 frames; only lifeSpan − appear = 20 are left after the
        // fade-in of 50: the fade-out starts after age 50 and age 60 is halfway.
        OpacityCase{"fadeOutCappedByFadeIn", 70, 60, 50, 0.9,
                    (std::cos(10.0 / 20.0 * 3.1415926535898) + 1.0) / 2.0},
        // appear beyond the life span: every living age is still fading in; never dissolves.
        OpacityCase{"appearBeyondLifeSpanAge9", 10, 9, 12, 0.5, 9.0 / 12.0},
        OpacityCase{"noAppearNoDissolve", 70, 0, 0, 0.0, 1.0}),
    [](const ::testing::TestParamInfo<OpacityCase>& info) { return std::string(info.param.name); });

TEST(OpacityByte, AgeTwoOfFiveGivesByte102) {
    Particle p;
    p.lifeSpan = 70;
    p.age = 2;
    updateOpacity(p, 5, 0.3);
    EXPECT_EQ(p.color[3], 0.4f);
    EXPECT_EQ(p.colorBytes[3], 102);
}

// ---- The frame step on a scene --------------------------------------------------------------

class FrameStep : public testing::SimScene {
protected:
    FrameNode& startChain(std::int32_t startFrame) {
        simulationStore.frameChain = std::make_unique<FrameNode>();
        simulationStore.frameChain->reset(startFrame);
        return *simulationStore.frameChain;
    }

    // The emitter's computing loop: from the last frame computed for it, one step per missing
    // frame up to `frame` (its first frame is made in the node it is stepped from).
    static FrameNode* computeUpTo(ObjectInstance& e, std::int32_t frame) {
        FrameNode* node = lastComputedFor(simulationStore.frameChain.get(), e.itemId);
        if (!findBlock(node->blocks.get(), e.itemId)) node = step(*node, e);
        while (node->frame < frame) node = step(*node, e);
        return node;
    }

    // A quiet emitter on one unit square: no vortices, fixed life span.
    ObjectInstance& squareEmitter(const char* name, double x0 = 0.0) {
        host::Item& item = addObject(name, meshOf({squareAt(x0)}));
        ObjectInstance& e = emitterOn(item);
        e.vortexProbability = 0.0;
        e.lifeSpanVariation = 0.0;
        e.birthRate = 3;
        return e;
    }

    static std::vector<LWItemID> blockOrder(const FrameNode& node) {
        std::vector<LWItemID> order;
        for (const ParticleBlock* b = node.blocks.get(); b; b = b->next.get()) order.push_back(b->itemId);
        return order;
    }
};

TEST_F(FrameStep, FirstFrameIsMadeInTheNodeItIsSteppedFromAndNothingElseRuns) {
    ObjectInstance& a = squareEmitter("a");
    ObjectInstance& b = squareEmitter("b", 5.0);
    moduleSettings.firstEmitterItem = a.itemId;
    FrameNode& head = startChain(0);
    computeUpTo(a, 3);

    // b starts while a is at frame 3; stepped from the node of frame 2 it starts there.
    FrameNode* node2 = findFrame(&head, 2);
    const std::int32_t idsBefore = simulationStore.nextParticleId;
    FrameNode* result = step(*node2, b);
    EXPECT_EQ(result, node2);
    EXPECT_EQ(countOf(node2->blocks.get(), b.itemId), 3);
    EXPECT_EQ(findBlock(node2->next->blocks.get(), b.itemId), nullptr);
    EXPECT_EQ(simulationStore.nextParticleId, idsBefore + 3);
    const Particle* born = particlesOf(node2->blocks.get(), b.itemId);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(born[i].age, 0);  // not moved
        EXPECT_EQ(born[i].color[3], 1.0f);
        EXPECT_GE(born[i].position.x, 5.0 - 1e-12);
    }
}

TEST_F(FrameStep, CarriedParticlesComeFirstAndBirthsFollowInIdOrder) {
    ObjectInstance& e = squareEmitter("e");
    e.lifeSpan = 2;  // born at age 0, carried at 1, gone at 2
    moduleSettings.firstEmitterItem = e.itemId;
    startChain(0);

    FrameNode* first = computeUpTo(e, 0);
    FrameNode* second = step(*first, e);
    ASSERT_EQ(second->frame, 1);
    const ParticleBlock* block = findBlock(second->blocks.get(), e.itemId);
    ASSERT_EQ(block->count, 6);
    const std::int32_t ids[] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(block->particles[i].id, ids[i]);
        EXPECT_EQ(block->particles[i].age, i < 3 ? 1 : 0);
    }

    // Frame 2: the first three reach their life span and are removed; the block keeps the
    // array it was allocated with (6 carried + 3 births) and the order of the survivors.
    FrameNode* third = step(*second, e);
    const ParticleBlock* later = findBlock(third->blocks.get(), e.itemId);
    ASSERT_EQ(later->count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(later->particles[i].id, ids[i] + 3);
    EXPECT_EQ(simulationStore.nextParticleId, 9);
}

// The particle source is shared by the motion (one jitter per carried particle) and the
// births, so the births of a step must draw after the motion of every carried particle.
TEST_F(FrameStep, BirthsDrawAfterTheMotionOfTheCarriedParticles) {
    ObjectInstance& e = squareEmitter("e");
    e.lifeSpanVariation = 0.2;  // 70 ± 14: the life span is drawn
    moduleSettings.firstEmitterItem = e.itemId;
    startChain(0);
    FrameNode* first = computeUpTo(e, 0);
    RandomGenerator replay = *e.particleRandom;

    FrameNode* next = step(*first, e);
    for (int i = 0; i < 3; ++i) replay.uniform();  // the motion's jitter of particles 0..2
    const ParticleBlock* block = findBlock(next->blocks.get(), e.itemId);
    ASSERT_EQ(block->count, 6);
    for (int i = 3; i < 6; ++i) {
        replay.uniformInt(0, 1);  // polygon index (one face)
        replay.uniform();         // x
        replay.uniform();         // z
        EXPECT_EQ(block->particles[i].lifeSpan, replay.uniformInt(56, 84)) << i;
    }
    EXPECT_EQ(e.particleRandom->nextWord(), replay.nextWord());
}

TEST_F(FrameStep, ANewbornFadesInFromTheFrameAfterItsBirth) {
    ObjectInstance& e = squareEmitter("e");
    e.appear = 5;
    moduleSettings.firstEmitterItem = e.itemId;
    startChain(0);

    FrameNode* n0 = computeUpTo(e, 0);
    FrameNode* n1 = step(*n0, e);
    FrameNode* n2 = step(*n1, e);
    // Particle 0 was born in frame 0 (alpha 1.0 there), particle 3 in frame 1.
    auto alphaOf = [&](FrameNode* node, std::int32_t id) {
        const ParticleBlock* b = findBlock(node->blocks.get(), e.itemId);
        const Particle* p = findParticle(b->particles.get(), b->count, id);
        return p ? p->color[3] : -1.0f;
    };
    EXPECT_EQ(alphaOf(n0, 0), 1.0f);
    EXPECT_EQ(alphaOf(n1, 0), 0.0f);
    EXPECT_EQ(alphaOf(n2, 0), 0.2f);  // 1 / appear
    EXPECT_EQ(alphaOf(n1, 3), 1.0f);  // its own frame of birth
    EXPECT_EQ(alphaOf(n2, 3), 0.0f);
}

TEST_F(FrameStep, ZeroBirthsStillAdvanceOneFrameWithAnEmptyBlock) {
    ObjectInstance& e = squareEmitter("e");
    e.birthRate = 0;
    moduleSettings.firstEmitterItem = e.itemId;
    FrameNode& head = startChain(4);

    FrameNode* node = step(head, e);
    EXPECT_EQ(node, &head);
    node = step(*node, e);
    node = step(*node, e);
    EXPECT_EQ(node->frame, 6);
    const ParticleBlock* block = findBlock(node->blocks.get(), e.itemId);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->count, 0);
    EXPECT_EQ(block->particles, nullptr);
    EXPECT_EQ(lastComputedFor(&head, e.itemId), node);
}

TEST_F(FrameStep, SteppingAgainFromAnEarlierNodeLeavesTheComputedFrameAlone) {
    ObjectInstance& e = squareEmitter("e");
    moduleSettings.firstEmitterItem = e.itemId;
    FrameNode& head = startChain(0);
    computeUpTo(e, 2);
    const std::int32_t ids = simulationStore.nextParticleId;
    FrameNode* node1 = findFrame(&head, 1);
    EXPECT_EQ(step(head, e), node1);
    EXPECT_EQ(blockOrder(*node1), (std::vector<LWItemID>{e.itemId}));
    EXPECT_EQ(simulationStore.nextParticleId, ids);  // nothing was born again
}

TEST_F(FrameStep, AnEmitterWithoutPolygonsGivesNoLiveParticleEvenInItsFirstFrame) {
    host::Item& item = addObject("empty", host::Mesh{});
    ObjectInstance& e = emitterOn(item);
    e.vortexProbability = 0.0;
    moduleSettings.firstEmitterItem = e.itemId;
    startChain(0);
    FrameNode* node = computeUpTo(e, 0);
    EXPECT_EQ(countOf(node->blocks.get(), e.itemId), 0);
    node = computeUpTo(e, 2);
    EXPECT_EQ(countOf(node->blocks.get(), e.itemId), 0);
    EXPECT_EQ(simulationStore.nextParticleId, 0);
}

TEST_F(FrameStep, OnlyTheFirstEmitterMovesAndExpiresTheVortices) {
    ObjectInstance& first = squareEmitter("first");
    ObjectInstance& other = squareEmitter("other", 5.0);
    moduleSettings.firstEmitterItem = first.itemId;

    // One vortex in the other emitter's starting frame: lifeSpan 1, already past it.
    auto seedVortex = [](FrameNode& node, ObjectInstance& owner) {
        node.vortices = std::make_unique<Vortex>();
        node.vortices->owner = &owner;
        node.vortices->position = {0, 1, 0};
        node.vortices->lifeSpan = 1;
        node.vortices->age = 3;
        node.vortices->radius = 0.1;
        node.vortices->speed = 1.0;  // rises by heatPower / 10 per frame
    };

    FrameNode& head = startChain(0);
    step(head, other);
    seedVortex(head, other);
    FrameNode* next = step(head, other);
    ASSERT_NE(next->vortices, nullptr);  // carried over, neither moved nor expired
    EXPECT_EQ(next->vortices->position, (Vector3{0, 1, 0}));
    EXPECT_EQ(next->vortices->age, 3u);
    EXPECT_EQ(next->vortices->next, nullptr);

    // The first emitter's step of the same kind of frame moves it once and removes it.
    FrameNode& fresh = startChain(0);
    step(fresh, first);
    seedVortex(fresh, first);
    next = step(fresh, first);
    EXPECT_EQ(next->vortices, nullptr);

    // A living vortex is moved by the first emitter's step: it rises and ages by one.
    FrameNode& again = startChain(0);
    step(again, first);
    seedVortex(again, first);
    again.vortices->lifeSpan = 90;
    again.vortices->age = 0;
    next = step(again, first);
    ASSERT_NE(next->vortices, nullptr);
    EXPECT_EQ(next->vortices->age, 1u);
    EXPECT_GT(next->vortices->position.y, 1.0);
}

TEST_F(FrameStep, TwoEmittersShareOneChainWithBlocksInComputingOrder) {
    ObjectInstance& a = squareEmitter("a");
    ObjectInstance& b = squareEmitter("b", 5.0);
    moduleSettings.firstEmitterItem = a.itemId;
    FrameNode& head = startChain(0);

    computeUpTo(a, 2);
    computeUpTo(b, 4);  // b runs ahead: frames 3 and 4 are created by b
    computeUpTo(a, 4);

    EXPECT_EQ(blockOrder(head), (std::vector<LWItemID>{nullptr, a.itemId, b.itemId}));
    EXPECT_EQ(blockOrder(*findFrame(&head, 2)), (std::vector<LWItemID>{a.itemId, b.itemId}));
    EXPECT_EQ(blockOrder(*findFrame(&head, 3)), (std::vector<LWItemID>{b.itemId, a.itemId}));
    EXPECT_EQ(blockOrder(*findFrame(&head, 4)), (std::vector<LWItemID>{b.itemId, a.itemId}));
    EXPECT_EQ(findFrame(&head, 5), nullptr);
    // Every particle of b stays on b's side of the scene: the blocks do not mix.
    const ParticleBlock* bBlock = findBlock(findFrame(&head, 4)->blocks.get(), b.itemId);
    ASSERT_GT(bBlock->count, 0);
    for (int i = 0; i < bBlock->count; ++i) EXPECT_GT(bBlock->particles[i].position.x, 4.0);
}

// ---- Determinism ---------------------------------------------------------------------------

// FNV-1a over the bytes of each field (never over padding).
struct Hash {
    std::uint64_t value = 1469598103934665603ull;
    template <class T>
    void add(const T& v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (unsigned char c : bytes) {
            value ^= c;
            value *= 1099511628211ull;
        }
    }
    void add(const Vector3& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
};

// The hash of Determinism::run(256), taken from a run: every build (debug, release), every
// worker count and every machine of this kind must compute exactly these frames.
constexpr std::uint64_t kStoredHash = 0x50e35572c971c9fbull;

class Determinism : public FrameStep {
protected:
    // Two emitters, one moving with a weight map and propagation and plenty of vortices, one
    // still with its gradient; 30 frames computed the way the emitters catch up, a few frames
    // at a time. Answers the hash of every field of every particle, block and vortex.
    std::uint64_t run(std::int32_t seed) {
        instances.clear();
        simulationStore.resetForTests();
        resetVortexState();
        if (items.empty()) {
            TestFace a = squareAt(0), b = squareAt(1), c = squareAt(0, 0, 1);
            a.weight = 0.9f;
            b.weight = 0.4f;
            c.weight = 0.1f;
            host::Item& moving = addObject("moving", meshOf({a, b, c}, true));
            moving.motion.position.setKey(0.0, {0, 0, 0});
            moving.motion.position.setKey(1.0, {3, 0.5, 0});
            items.push_back(&moving);
            items.push_back(&addObject("still", meshOf({squareAt(4), faceOf({{4, 0, 3}, {4, 0, 4}, {5, 0, 4}})})));
        }
        goToFrame(0);
        ObjectInstance& m = emitterOn(*items[0], seed);
        m.setWeightMapName("heat");
        m.propagation = 10;
        m.vortexProbability = 1.5;
        m.moveVortexesLikeParticles = 1;
        m.birthRate = 6;
        m.lifeSpan = 12;
        ObjectInstance& s = emitterOn(*items[1], seed + 1);
        s.useColorGradient = 1;
        s.gradient->addKey(0.5)->red = 1.0;
        s.birthRate = 4;
        s.lifeSpan = 9;
        moduleSettings.firstEmitterItem = m.itemId;
        startChain(0);

        for (std::int32_t shown = 0; shown <= 30; shown += 3) {
            goToFrame(shown);
            computeUpTo(m, shown);
            computeUpTo(s, shown);
        }

        Hash h;
        for (const FrameNode* node = simulationStore.frameChain.get(); node; node = node->next.get()) {
            h.add(node->frame);
            for (const ParticleBlock* b = node->blocks.get(); b; b = b->next.get()) {
                h.add(b->itemId == m.itemId ? 1 : b->itemId == s.itemId ? 2 : 0);
                h.add(b->count);
                for (int i = 0; i < b->count; ++i) {
                    const Particle& p = b->particles[i];
                    h.add(p.inheritedVelocity);
                    h.add(p.colorBytes);
                    h.add(p.color);
                    h.add(p.killed);
                    h.add(p.mirrored);
                    h.add(p.id);
                    h.add(p.normal);
                    h.add(p.age);
                    h.add(p.lifeSpan);
                    h.add(p.velocity);
                    h.add(p.position);
                }
            }
            for (const Vortex* v = node->vortices.get(); v; v = v->next.get()) {
                ++vortexCount;
                h.add(v->axis);
                h.add(v->owner == &m ? 1 : 2);
                h.add(v->lifeSpan);
                h.add(v->age);
                h.add(v->position);
                h.add(v->area);
                h.add(v->spin);
                h.add(v->radius);
                h.add(v->velocity);
                h.add(v->speed);
            }
        }
        particleCount = simulationStore.nextParticleId;
        return h.value;
    }

    std::vector<host::Item*> items;
    std::int64_t vortexCount = 0;
    std::int32_t particleCount = 0;
};

TEST_F(Determinism, TheSameSceneAndSeedGiveTheSameFramesBitForBit) {
    const std::uint64_t first = run(256);
    EXPECT_EQ(particleCount, 31 * 6 + 31 * 4);  // every frame 0..30 of both emitters
    EXPECT_GT(vortexCount, 0);                  // the vortices took part
    EXPECT_EQ(run(256), first);
    // The stored figure, taken from a run: every build (debug, release, any machine of this
    // kind) must compute exactly these frames. It is the guard against any change, and says
    // nothing about the cause; the check below works the first frames out from the rules. A
    // change of the simulation's results shows here first; update the figure only for an
    // intended change of what a scene computes.
    EXPECT_EQ(first, kStoredHash);
    // The hash does see the simulation: another seed gives other frames.
    EXPECT_NE(run(257), first);
}

// The same frames whatever code paths the C library takes and however many workers share the
// step: each GLIBC_TUNABLES setting that changes this machine's library paths holds from the
// start of a process, so each runs this test program again, which answers the scene's hash at
// one worker and at many.
TEST_F(Determinism, TheSameFramesOnEveryCLibraryPathAtOneAndManyWorkers) {
    const char* const child = "VELTRA_DETERMINISM_CHILD";
    if (std::getenv(child)) {
        for (std::int32_t workers : {1, 8, 0}) {
            setWorkerCount(workers);
            std::printf("workers %d hash %016llx\n", workers, static_cast<unsigned long long>(run(256)));
        }
        setWorkerCount(0);
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();  // this program
    std::vector<std::string> settings = testing::kCLibraryPathTunables;
    settings.insert(settings.begin(), "");  // the library's own choice on this machine
    for (const std::string& tunables : settings) {
        const std::string command = "GLIBC_TUNABLES='" + tunables + "' " + child +
                                    "=1 '" + self + "' --gtest_filter=Determinism." +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << command;
        int answers = 0;
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            int workers = -1;
            unsigned long long hash = 0;
            if (std::sscanf(line, "workers %d hash %llx", &workers, &hash) != 2) continue;
            ++answers;
            EXPECT_EQ(hash, kStoredHash) << "GLIBC_TUNABLES=" << tunables << ", " << workers << " workers";
        }
        EXPECT_EQ(pclose(pipe), 0) << command;
        EXPECT_EQ(answers, 3) << command;
    }
}

// The same frames in every lane set this CPU runs (the vortex field's lanes, built for each
// instruction set), at one worker and at many.
TEST_F(Determinism, TheSameFramesInEveryLaneSetAtOneAndManyWorkers) {
    testing::forEachLaneSet([&](math::LaneSet) {
        for (std::int32_t workers : {1, 8, 0}) {
            setWorkerCount(workers);
            EXPECT_EQ(run(256), kStoredHash) << workers << " workers";
        }
    });
    setWorkerCount(0);
}

// The figure above is the guard: it changes with any bit of any frame, but it was taken from a
// run and cannot say where it comes from. This check is its source: the first two frames of the
// same scene's still emitter, worked out here from the rules themselves. The draws come from the
// standard library's twister loaded with the 69069-seeded state; the births fall on the square
// and the triangle by the random-point rule; frame 1 moves them by heat and by the push along
// their normal only (no wind, no vortex yet in frame 0, nothing to collide with).
class ReferenceDraws {
public:
    explicit ReferenceDraws(std::uint32_t seed) : engine_(testing::referenceTwister(seed)) {}
    double uniform() { return static_cast<double>(engine_()) * 2.3283064370807974e-10; }
    std::int32_t uniformInt(std::int32_t lo, std::int32_t hi) {
        return static_cast<std::int32_t>((hi - lo) * uniform() + lo);
    }
    double uniformRange(double lo, double hi) { return (hi - lo) * uniform() + lo; }

private:
    std::mt19937 engine_;
};

struct ExpectedParticle {
    std::int32_t id;
    Vector3 position;
    Vector3 velocity;
    std::int32_t age;
    std::int32_t lifeSpan;
};

// One birth of the still emitter: its polygons are the square (4, 0, 0)..(5, 0, 1) and the
// triangle (4, 0, 3), (4, 0, 4), (5, 0, 4), both facing up. On each, the local frame has its X
// axis along the first edge (world +z) and its Y axis up, so its Z axis is X × Y = world −x.
// The square spans local x 0..1 and z −1..0; the triangle at local x spans z −x..0.
ExpectedParticle birth(ReferenceDraws& r, std::int32_t id) {
    const std::int32_t polygon = r.uniformInt(0, 2);  // two faces, in the mesh's order
    const double x = r.uniformRange(0.0, 1.0);
    ExpectedParticle p{id, {}, {}, 0, 0};
    if (polygon == 0) {
        const double z = r.uniformRange(-1.0, 0.0);
        p.position = Vector3(4.0 - z, 0.0, x);
    } else {
        const double z = r.uniformRange(-x, 0.0);
        p.position = Vector3(4.0 - z, 0.0, 3.0 + x);
    }
    p.lifeSpan = r.uniformInt(9 - 1, 9 + 1);  // 9 ± trunc(9 × 0.2)
    return p;
}

// One frame of motion of a particle born in the frame before (age 0, at rest, normal up), with
// the emitter's defaults: heat 0.3 with its jitter, "Vect. norm. influence" 0.1 at full
// strength, "Expand particles" 0.04 over √distance, inertia 0.9 over a zero last step.
ExpectedParticle moved(ExpectedParticle p, ReferenceDraws& r) {
    const double jitter = r.uniform() + 0.5;
    const double d = p.position.length();  // from the mesh centre at the origin, object size 1
    const double heat = 0.3 / 12.0 * (1.0 / (1.0 + d)) * jitter;
    double push = 0.1 * 1.0 * 0.05 / (1.0 + 0.1);
    push = (push + 0.04 * std::sqrt(d) * 0.05) / (1.0 + 0.04);
    const double up = (heat / 2.0 + push / 2.0) / (1.0 + 0.9);
    p.position = p.position + Vector3(0.0, up, 0.0);
    p.velocity = Vector3(0.0, up, 0.0);
    p.age = 1;
    return p;
}

TEST_F(Determinism, TheStillEmittersFirstTwoFramesFollowFromTheRules) {
    run(256);
    const LWItemID still = host::Scene::idOf(*items[1]);
    const FrameNode* frame0 = simulationStore.frameChain.get();
    ASSERT_NE(frame0, nullptr);
    ASSERT_NE(frame0->next, nullptr);
    const ParticleBlock* first = findBlock(frame0->blocks.get(), still);
    const ParticleBlock* second = findBlock(frame0->next->blocks.get(), still);
    ASSERT_TRUE(first && second);

    // Seed 257; ids after the moving emitter's 6 births of frame 0, then after its 18 of frames
    // 1 to 3, which it computes before the still one catches up.
    ReferenceDraws r(257);
    std::vector<ExpectedParticle> want0;
    for (std::int32_t i = 0; i < 4; ++i) want0.push_back(birth(r, 6 + i));
    std::vector<ExpectedParticle> want1;
    for (const ExpectedParticle& p : want0) want1.push_back(moved(p, r));
    for (std::int32_t i = 0; i < 4; ++i) want1.push_back(birth(r, 28 + i));

    auto expectBlock = [](const ParticleBlock& block, const std::vector<ExpectedParticle>& want, int frame) {
        ASSERT_EQ(block.count, static_cast<std::int32_t>(want.size())) << "frame " << frame;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const Particle& got = block.particles[i];
            SCOPED_TRACE("frame " + std::to_string(frame) + ", particle " + std::to_string(i));
            EXPECT_EQ(got.id, want[i].id);
            EXPECT_EQ(got.lifeSpan, want[i].lifeSpan);
            EXPECT_EQ(got.age, want[i].age);
            testing::expectNear(got.position, want[i].position, 1e-12, "position");
            testing::expectNear(got.velocity, want[i].velocity, 1e-12, "velocity");
            testing::expectNear(got.normal, Vector3(0, 1, 0), 1e-12, "normal");
            // The gradient is in use: born transparent, and still so at the copied age 0.
            EXPECT_EQ(got.color[3], 0.0f);
        }
    };
    expectBlock(*first, want0, 0);
    expectBlock(*second, want1, 1);
}

}  // namespace
}  // namespace veltra
