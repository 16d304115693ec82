#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/services/services.h"
#include "module/host_services.h"
#include "records/color_gradient.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/host_output.h"
#include "sim/particle_store.h"
#include "sim/replayed_frames.h"
#include "tests/emitter/recording_access.h"
#include "tests/support/plain_mirror.h"

namespace veltra {
namespace {

// One emitter on the stand-in host with its particle system of the seven buffers, created as
// the emitter creates it.
class HostOutput : public ::testing::Test {
protected:
    void SetUp() override {
        moduleSettings.resetForTests();
        resetHostServices();
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        acquireHostServices(host::Services::globalFunc());
        ps = hostServices.particleFuncs;
        ASSERT_NE(ps, nullptr);
        host::Item& item = scene.addItem("emitter");
        emitter.itemId = host::Scene::idOf(item);
        emitter.particleSystem = ps->create(0x3931, LWPST_PRTCL);
        ps->attach(emitter.particleSystem, emitter.itemId);
        takeParticleBuffers(*ps, emitter.particleSystem, emitter);
        moduleSettings.showHostParticles = 1;
        moduleSettings.sceneFps = 30.0;
    }
    void TearDown() override {
        services.reset();
        resetHostServices();
        moduleSettings.resetForTests();
    }

    // A frame whose block of the emitter holds particles with these ids at (id, 2 id, 3 id).
    std::unique_ptr<FrameNode> frameWith(int frame, const std::vector<int>& ids) {
        // An empty id list still appends a block, with a count of 0. That differs from a frame
        // that has no block for the emitter, and mirrorToHost treats the two differently.
        auto node = std::make_unique<FrameNode>(frame);
        ParticleBlock* block = node->appendBlock(emitter.itemId, static_cast<std::int32_t>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Particle& p = block->particles[i];
            p.id = ids[i];
            p.position = Vector3(ids[i], 2.0 * ids[i], 3.0 * ids[i]);
            p.age = 35;
            p.lifeSpan = 70;
        }
        return node;
    }

    int hostCount() const { return ps->getPCount(emitter.particleSystem); }
    std::int32_t hostId(int i) const {
        // Starts at an id that no case uses, so a read that writes nothing shows up as a mismatch.
        std::int32_t id = -1;
        ps->getParticle(emitter.idBuffer, i, &id);
        return id;
    }
    std::array<float, 3> hostPos(int i) const {
        std::array<float, 3> p{};
        ps->getParticle(emitter.positionBuffer, i, p.data());
        return p;
    }
    // Ids in host slot order, so comparing the list checks the order of the particles as well as
    // which ones are present.
    std::vector<std::int32_t> hostIds() const {
        std::vector<std::int32_t> ids;
        for (int i = 0; i < hostCount(); ++i) ids.push_back(hostId(i));
        return ids;
    }

    // Makes `other` a second record of the emitter's item with a particle system of its own, to
    // hand the same frames to by another way.
    void giveSystemOfItsOwn(ObjectInstance& other) {
        other.itemId = emitter.itemId;
        other.particleSystem = ps->create(0x3931, LWPST_PRTCL);
        ps->attach(other.particleSystem, emitter.itemId);
        takeParticleBuffers(*ps, other.particleSystem, other);
    }

    // Elements that differ between the host particles of `a` and of `b`, over the six buffers
    // (with the counts checked first).
    int differingElements(const ObjectInstance& a, const ObjectInstance& b) const {
        EXPECT_EQ(ps->getPCount(a.particleSystem), ps->getPCount(b.particleSystem));
        const std::pair<LWPSBufID, LWPSBufID> buffers[] = {
            {a.positionBuffer, b.positionBuffer}, {a.colorBuffer, b.colorBuffer},
            {a.idBuffer, b.idBuffer},             {a.ageBuffer, b.ageBuffer},
            {a.velocityBuffer, b.velocityBuffer}, {a.enableBuffer, b.enableBuffer}};
        int different = 0;
        for (int i = 0; i < ps->getPCount(a.particleSystem); ++i) {
            for (const auto& [one, other] : buffers) {
                unsigned char x[16] = {}, y[16] = {};
                ps->getParticle(one, i, x);
                ps->getParticle(other, i, y);
                different += std::memcmp(x, y, sizeof x) != 0;
            }
        }
        return different;
    }

    // Declared before the services that are built on it, so it is destroyed after them.
    host::Scene scene;
    std::unique_ptr<host::Services> services;
    const LWPSysFuncs* ps = nullptr;
    ObjectInstance emitter;
};

TEST_F(HostOutput, NewParticlesAreAddedWithEveryBuffer) {
    auto node = frameWith(5, {7});
    // Particle ids and slots are separate: id 7 sits in slot 0 of both the block and the host.
    Particle& p = node->blocks->particles[0];
    p.position = Vector3(0, 0, 0);
    p.velocity = Vector3(0.1, -0.2, 0.5);  // scene units per frame
    p.colorBytes = {10, 20, 30, 128};
    emitter.worldPosition = Vector3(1, 2, 3);  // worldScale (0, 0, 0): offset only

    mirrorToHost(*node, emitter, nullptr);

    ASSERT_EQ(hostCount(), 1);
    EXPECT_EQ(hostId(0), 7);
    EXPECT_EQ(hostPos(0), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
    float age = -1.0f;
    ps->getParticle(emitter.ageBuffer, 0, &age);
    EXPECT_EQ(age, 0.5f);  // age 35 of a 70-frame life
    std::array<float, 3> velocity{};
    ps->getParticle(emitter.velocityBuffer, 0, velocity.data());
    // Per frame to per second at 30 frames per second.
    EXPECT_EQ(velocity, (std::array<float, 3>{3.0f, -6.0f, 15.0f}));
    std::array<std::uint8_t, 4> color{};
    ps->getParticle(emitter.colorBuffer, 0, color.data());
    EXPECT_EQ(color, (std::array<std::uint8_t, 4>{10, 20, 30, 128}));
    std::uint8_t enabled = 0;
    ps->getParticle(emitter.enableBuffer, 0, &enabled);
    EXPECT_EQ(enabled, 1);
}

TEST_F(HostOutput, PositionsAreScaledThenOffset) {
    auto node = frameWith(5, {1});  // at (1, 2, 3)
    emitter.worldScale = Vector3(2, 0.5, -1);
    emitter.worldPosition = Vector3(10, 20, 30);
    mirrorToHost(*node, emitter, nullptr);
    // Scale first, then offset, per axis: 1 × 2 + 10 = 12, 2 × 0.5 + 20 = 21, 3 × −1 + 30 = 27.
    // Offsetting first would give 22 for x.
    EXPECT_EQ(hostPos(0), (std::array<float, 3>{12.0f, 21.0f, 27.0f}));
}

TEST_F(HostOutput, MirroringUpdatesKeptParticlesRemovesDeadOnesAndAppendsNewborns) {
    auto first = frameWith(5, {1, 2, 3, 4});
    mirrorToHost(*first, emitter, nullptr);
    ASSERT_EQ(hostIds(), (std::vector<std::int32_t>{1, 2, 3, 4}));

    // Particles 1 and 2 died (two in a row: the walk must re-examine the slot after a removal),
    // 4 moved, 9 was born.
    auto second = frameWith(6, {3, 4, 9});
    // Index 1 is id 4 in the new block, though the host still holds that particle in slot 3. The
    // match must therefore go by id, not by slot.
    second->blocks->particles[1].position = Vector3(-1, -1, -1);
    mirrorToHost(*second, emitter, nullptr);

    EXPECT_EQ(hostIds(), (std::vector<std::int32_t>{3, 4, 9}));
    EXPECT_EQ(hostPos(1), (std::array<float, 3>{-1.0f, -1.0f, -1.0f}));
    // Id 9 was appended after the kept ones, at the place frameWith gave it: 9, 2 × 9, 3 × 9.
    EXPECT_EQ(hostPos(2), (std::array<float, 3>{9.0f, 18.0f, 27.0f}));
}

TEST_F(HostOutput, AnEmptyBlockRemovesEveryHostParticle) {
    auto first = frameWith(5, {1, 2, 3});
    mirrorToHost(*first, emitter, nullptr);
    // The block exists but holds no ids, so no host particle finds its match and all three are
    // removed.
    auto empty = frameWith(6, {});
    mirrorToHost(*empty, emitter, nullptr);
    EXPECT_EQ(hostCount(), 0);
}

TEST_F(HostOutput, NothingIsMirroredWhenSwitchedOffOrWithoutABlock) {
    auto node = frameWith(5, {1, 2});
    moduleSettings.showHostParticles = 0;
    mirrorToHost(*node, emitter, nullptr);
    EXPECT_EQ(hostCount(), 0);

    // While rendering the host always gets the particles.
    moduleSettings.renderingActive = 1;
    mirrorToHost(*node, emitter, nullptr);
    EXPECT_EQ(hostCount(), 2);

    // A frame without a block of this emitter leaves the host's particles alone.
    FrameNode other(6);
    // The block belongs to another item, so the lookup for this emitter finds none and the two
    // particles from the render pass stay.
    other.appendBlock(reinterpret_cast<LWItemID>(0x1234), 0);
    mirrorToHost(other, emitter, nullptr);
    EXPECT_EQ(hostCount(), 2);
}

// Motion blur: at a sub-frame time only positions are written, between the previous frame's
// position (fraction 0) and this frame's (fraction 1).
TEST_F(HostOutput, SubFrameTimesInterpolatePositionsFromThePreviousFrame) {
    // Id 3 is missing here because it is born in frame 10, so only ids 1 and 2 have an earlier
    // position to start from.
    auto previous = frameWith(9, {1, 2});
    auto current = frameWith(10, {1, 2, 3});
    current->blocks->particles[0].position = Vector3(2, 4, 6);  // id 1 moved from (1, 2, 3)
    current->blocks->particles[0].age = 14;
    current->blocks->particles[0].lifeSpan = 70;
    emitter.frame = 10;

    emitter.time = 10.0 / 30.0;  // this frame
    // The first call fills the host with full records. The sub-frame call below then has particles
    // whose positions it can overwrite.
    mirrorToHost(*current, emitter, nullptr);
    ASSERT_EQ(hostIds(), (std::vector<std::int32_t>{1, 2, 3}));
    float age = -1.0f;
    ps->getParticle(emitter.ageBuffer, 0, &age);
    // Age is handed over as a share of the life span: 14 / 70 = 0.2.
    EXPECT_EQ(age, 0.2f);

    emitter.time = 9.5 / 30.0;  // half a frame earlier: halfway from (1, 2, 3) to (2, 4, 6)
    current->blocks->particles[0].age = 70;  // would be written as 1.0 by a full write
    mirrorToHost(*current, emitter, previous.get());
    // 9.5 lies half a frame past frame 9, so the fraction is 0.5 and x is 1 + 0.5 × (2 − 1) = 1.5;
    // y and z follow as 3 and 4.5.
    EXPECT_EQ(hostPos(0), (std::array<float, 3>{1.5f, 3.0f, 4.5f}));
    ps->getParticle(emitter.ageBuffer, 0, &age);
    EXPECT_EQ(age, 0.2f);  // only the position was written

    emitter.time = 10.0 / 30.0;  // exactly on the frame: the frame's own position
    mirrorToHost(*current, emitter, previous.get());
    EXPECT_EQ(hostPos(0), (std::array<float, 3>{2.0f, 4.0f, 6.0f}));
}

TEST_F(HostOutput, WithoutAFrameRateVelocityIsZeroAndPositionsAreNotInterpolated) {
    // With a rate of 0, a time in seconds cannot be turned into a frame number, and a per-second
    // velocity has no meaning.
    moduleSettings.sceneFps = 0.0;
    auto previous = frameWith(9, {1});
    auto current = frameWith(10, {1});
    current->blocks->particles[0].velocity = Vector3(1, 1, 1);
    current->blocks->particles[0].position = Vector3(5, 5, 5);
    emitter.frame = 10;
    emitter.time = 0.3;
    mirrorToHost(*current, emitter, nullptr);
    // Filled with nines so that the zeros expected below prove the buffer was written.
    std::array<float, 3> velocity{9, 9, 9};
    ps->getParticle(emitter.velocityBuffer, 0, velocity.data());
    EXPECT_EQ(velocity, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    // The previous frame holds id 1 at (1, 2, 3). Any blending would pull the position away from
    // (5, 5, 5).
    mirrorToHost(*current, emitter, previous.get());
    EXPECT_EQ(hostPos(0), (std::array<float, 3>{5.0f, 5.0f, 5.0f}));
}

// Adding does not look for an existing id: the same particle added twice takes slots 0 and 1. An
// emitter without a particle system gets −1.
TEST_F(HostOutput, AddHostParticleAnswersTheNewIndex) {
    Particle p;
    p.id = 42;
    EXPECT_EQ(addHostParticle(p, emitter), 0);
    EXPECT_EQ(addHostParticle(p, emitter), 1);
    EXPECT_EQ(hostId(1), 42);
    ObjectInstance noSystem;
    EXPECT_EQ(addHostParticle(p, noSystem), -1);
}

// A run of random frames (deaths anywhere, newborns at the end, now and then two particles
// swapped, an id repeated, an empty frame; whole frames and sub-frame times with the frame
// before) handed over by the indexed mirroring and by the plain one, each into a system of its
// own: after every frame both hold the same bytes in every buffer.
TEST_F(HostOutput, IndexedMirroringGivesThePlainMirroringsParticles) {
    ObjectInstance plain;
    giveSystemOfItsOwn(plain);

    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<std::int32_t> ids;
    std::int32_t nextId = 1;
    std::unique_ptr<FrameNode> previous;
    for (int frame = 1; frame <= 60; ++frame) {
        std::erase_if(ids, [&](std::int32_t) { return random() % 5 == 0; });
        const int born = static_cast<int>(random() % 40);
        for (int k = 0; k < born; ++k) ids.push_back(nextId++);
        if (ids.size() > 2 && random() % 3 == 0) std::swap(ids[random() % ids.size()], ids[random() % ids.size()]);
        if (ids.size() > 2 && random() % 4 == 0) ids[random() % ids.size()] = ids[random() % ids.size()];
        std::vector<std::int32_t> shown = frame % 17 == 0 ? std::vector<std::int32_t>{} : ids;
        auto node = frameWith(frame, shown);
        for (std::int32_t k = 0; k < node->blocks->count; ++k) {
            Particle& p = node->blocks->particles[k];
            p.position = Vector3(unit(random), unit(random), unit(random));
            p.velocity = Vector3(unit(random), unit(random), unit(random));
            p.age = static_cast<std::int32_t>(random() % 70);
            p.colorBytes = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
        }
        const bool subFrame = frame % 3 == 0;
        moduleSettings.renderingActive = subFrame ? 1 : 0;
        emitter.frame = plain.frame = frame;
        emitter.time = plain.time = subFrame ? (frame - 0.25) / 30.0 : frame / 30.0;
        const FrameNode* before = subFrame ? previous.get() : nullptr;
        mirrorToHost(*node, emitter, before);
        testing::plainMirrorToHost(*node, plain, before);

        EXPECT_EQ(differingElements(emitter, plain), 0) << "frame " << frame;
        previous = std::move(node);
    }
    EXPECT_GT(nextId, 500);
}

// A player's frames, read from a file: each record once as the Particle the reader used to
// fill (a block of the player's item; a frame stored without particles has none) and once as
// a replayed particle, as the reader fills it now.
struct ReplayedPair {
    std::unique_ptr<FrameNode> node;
    ReplayedFrame replayed;
};

ReplayedPair replayedPairOf(int frame, const std::vector<std::int32_t>& ids, LWItemID item, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    ReplayedPair pair;
    pair.node = std::make_unique<FrameNode>(frame);
    pair.replayed.frame = frame;
    if (ids.empty()) return pair;
    const auto count = static_cast<std::int32_t>(ids.size());
    ParticleBlock* block = pair.node->appendBlock(item, count);
    pair.replayed.count = count;
    pair.replayed.particles = std::make_unique<ReplayedParticle[]>(ids.size());
    // A few shades the particles share (as the particles of one age and life span do): ages
    // beyond the life span and life spans of 0 among them.
    const int shades = 1 + static_cast<int>(random() % 4);
    for (int s = 0; s < shades; ++s) {
        pair.replayed.shades.push_back(
            ReplayedShade{static_cast<std::int32_t>(random() % 90), static_cast<std::int32_t>(random() % 80),
                          {unit(random), unit(random), unit(random)},
                          {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())}});
    }
    for (std::int32_t k = 0; k < count; ++k) {
        const float at[3] = {unit(random), unit(random), unit(random)};
        const float alpha = 1.5f * unit(random);  // beyond 0..1 too, as a damaged file may hold
        const auto shade = static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(shades));
        const ReplayedShade& s = pair.replayed.shades[shade];
        Particle& p = block->particles[k];
        p.id = ids[static_cast<std::size_t>(k)];
        p.position = Vector3(at[0], at[1], at[2]);
        p.age = s.age;
        p.lifeSpan = s.lifeSpan;
        p.color = {s.color[0], s.color[1], s.color[2], alpha};
        p.colorBytes = {s.bytes[0], s.bytes[1], s.bytes[2], alphaByte(alpha)};
        ReplayedParticle& r = pair.replayed.particles[k];
        r.id = p.id;
        r.position[0] = at[0];
        r.position[1] = at[1];
        r.position[2] = at[2];
        r.alpha = alpha;
        r.shade = shade;
    }
    return pair;
}

// Replayed frames are handed to the host, and drawn, as the Particles filled from the same
// records were (by the plain hand-over): the same bytes in every buffer after every frame,
// whole frames and sub-frame times with the frame before, frames without particles among them,
// moved and scaled as a player's item moves them; the same points in the same colours.
TEST_F(HostOutput, ReplayedFramesAreHandedOverAndDrawnAsTheParticlesOfTheSameRecords) {
    ObjectInstance plain;
    giveSystemOfItsOwn(plain);
    std::mt19937 random(99);
    std::vector<std::int32_t> ids;
    std::int32_t nextId = 1;
    ReplayedPair previous;
    int handedOver = 0;
    for (int frame = 1; frame <= 50; ++frame) {
        std::erase_if(ids, [&](std::int32_t) { return random() % 6 == 0; });
        const int born = static_cast<int>(random() % 30);
        for (int k = 0; k < born; ++k) ids.push_back(nextId++);
        if (ids.size() > 2 && random() % 4 == 0) ids[random() % ids.size()] = ids[random() % ids.size()];
        ReplayedPair now = replayedPairOf(frame, frame % 11 == 0 ? std::vector<std::int32_t>{} : ids,
                                          emitter.itemId, random);
        const bool subFrame = frame % 3 == 0;
        moduleSettings.renderingActive = subFrame ? 1 : 0;
        emitter.frame = plain.frame = frame;
        emitter.time = plain.time = subFrame ? (frame - 0.4) / 30.0 : frame / 30.0;
        emitter.worldPosition = plain.worldPosition = Vector3(0.5 * frame, -1.0, 2.0);
        emitter.worldScale = plain.worldScale = frame % 2 == 0 ? Vector3(2.0, 0.5, 1.0) : Vector3();
        testing::plainMirrorToHost(*now.node, plain, subFrame ? previous.node.get() : nullptr);
        mirrorToHost(now.replayed, emitter, subFrame && previous.node ? &previous.replayed : nullptr);
        EXPECT_EQ(differingElements(emitter, plain), 0) << "frame " << frame;
        handedOver += ps->getPCount(emitter.particleSystem);

        test::RecordingAccess asParticles(LWVIEW_PERSP), asReplayed(LWVIEW_PERSP);
        drawParticles(*now.node, asParticles.access(), 1, 1, nullptr, 0, emitter.itemId, emitter.worldPosition,
                      emitter.worldScale);
        drawParticles(now.replayed, asReplayed.access(), emitter.worldPosition, emitter.worldScale);
        ASSERT_EQ(asReplayed.calls.size(), asParticles.calls.size()) << "frame " << frame;
        for (std::size_t c = 0; c < asParticles.calls.size(); ++c) {
            EXPECT_EQ(asReplayed.calls[c].kind, asParticles.calls[c].kind);
            EXPECT_EQ(asReplayed.calls[c].rgba, asParticles.calls[c].rgba);
            EXPECT_EQ(asReplayed.calls[c].a, asParticles.calls[c].a);
        }
        previous = std::move(now);
    }
    EXPECT_GT(handedOver, 1000);
}

// ---- viewport drawing ----

class DrawParticles : public ::testing::Test {
protected:
    // The two particles sit at the ends of the gradient, ages 0 / 10 and 10 / 10, so their colours
    // are the keys themselves and do not depend on how the mixing blends in between.
    void SetUp() override {
        block = node.appendBlock(item, 2);
        block->particles[0].position = Vector3(1, 2, 3);
        block->particles[0].age = 0;
        block->particles[0].lifeSpan = 10;
        block->particles[1].position = Vector3(-1, 0, 4);
        block->particles[1].age = 10;
        block->particles[1].lifeSpan = 10;
        gradient.red = 1.0;  // a red starting key and a blue key at the end of life
        ColorKey* end = gradient.addKey(1.0);
        end->blue = 1.0;
    }

    LWItemID item = reinterpret_cast<LWItemID>(0x10);
    FrameNode node{3};
    // Points into the node, which owns the block.
    ParticleBlock* block = nullptr;
    ColorKey gradient;
};

TEST_F(DrawParticles, ADirtyBlockIsRecolouredOnceAndEachPointTakesItsColour) {
    test::RecordingAccess rec(LWVIEW_PERSP);
    // The two flags are, in order, whether colours are shown and whether the gradient is used. The
    // last two vectors are the offset and then the scale.
    drawParticles(node, rec.access(), 1, 1, &gradient, static_cast<int>(ColorMixing::linear), item,
                  Vector3(), Vector3());
    EXPECT_EQ(block->colorsDirty, 0);
    // Two particles give colour, point, colour, point: each colour has to be set before the point
    // it applies to.
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[0].kind, test::DrawCall::color);
    EXPECT_EQ(rec.calls[0].rgba, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}));  // age 0: red
    EXPECT_EQ(rec.calls[1].kind, test::DrawCall::point);
    EXPECT_EQ(rec.calls[1].a, Vector3(1, 2, 3));
    EXPECT_EQ(rec.calls[1].csys, LWCSYS_WORLD);
    EXPECT_EQ(rec.calls[2].rgba, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}));  // age 1: blue
    EXPECT_EQ(rec.calls[3].a, Vector3(-1, 0, 4));

    // A clean block keeps the colours it has, even when the gradient changed meanwhile.
    gradient.red = 0.0;
    test::RecordingAccess again(LWVIEW_PERSP);
    drawParticles(node, again.access(), 1, 1, &gradient, 2, item, Vector3(), Vector3());
    // The first draw cleared the dirty mark, so the stored red is used even though the gradient's
    // first key no longer has any.
    EXPECT_EQ(again.calls[0].rgba[0], 1.0f);
}

TEST_F(DrawParticles, WithoutTheGradientTheHostColourIsLeftAndTheBlockStaysDirty) {
    test::RecordingAccess rec(LWVIEW_XY);
    drawParticles(node, rec.access(), 1, 0, &gradient, 2, item, Vector3(), Vector3());
    EXPECT_TRUE(rec.of(test::DrawCall::color).empty());
    EXPECT_EQ(rec.of(test::DrawCall::point).size(), 2u);
    // Staying dirty means a later draw with the gradient on still recolours the block.
    EXPECT_EQ(block->colorsDirty, 1);

    // Colours shown off: recoloured (the block is dirty) but drawn in the host's colour.
    test::RecordingAccess plain(LWVIEW_XY);
    drawParticles(node, plain.access(), 0, 1, &gradient, 2, item, Vector3(), Vector3());
    EXPECT_TRUE(plain.of(test::DrawCall::color).empty());
    EXPECT_EQ(block->colorsDirty, 0);
}

TEST_F(DrawParticles, ScaleAndOffsetMapPointsOnlyWhenAScaleIsGiven) {
    test::RecordingAccess scaled(LWVIEW_XY);
    // With both flags at 0 the gradient is not needed, so it may be null.
    drawParticles(node, scaled.access(), 0, 0, nullptr, 0, item, Vector3(10, 0, 0), Vector3(2, 2, 2));
    // Scaled, then offset: 1 × 2 + 10 = 12, 2 × 2 = 4, 3 × 2 = 6.
    EXPECT_EQ(scaled.of(test::DrawCall::point)[0].a, Vector3(12, 4, 6));

    // A zero scale draws the positions as they are, the offset unused.
    test::RecordingAccess unscaled(LWVIEW_XY);
    // This differs from mirrorToHost, where a zero worldScale still adds the emitter's position.
    drawParticles(node, unscaled.access(), 0, 0, nullptr, 0, item, Vector3(10, 0, 0), Vector3());
    EXPECT_EQ(unscaled.of(test::DrawCall::point)[0].a, Vector3(1, 2, 3));
}

TEST_F(DrawParticles, NothingIsDrawnWithoutAccessOrBlock) {
    drawParticles(node, nullptr, 1, 1, &gradient, 0, item, Vector3(), Vector3());
    // Without access the call returns before recolouring, although the gradient was asked for, so
    // the block is still waiting for its colours.
    EXPECT_EQ(block->colorsDirty, 1);
    test::RecordingAccess rec(LWVIEW_XY);
    drawParticles(node, rec.access(), 1, 1, &gradient, 0, reinterpret_cast<LWItemID>(0x99), Vector3(),
                  Vector3());
    EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace veltra
