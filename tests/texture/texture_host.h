#pragma once
// The opacity texture on the stand-in host: a scene, the host's services with the two tables
// only the texture fetches ("Animation Envelopes", "Texture Functions 3"; the texture never
// calls them, so empty tables do), the texture's handler record as the host hands it over, and
// helpers that build frames of particles. Every piece of module-wide state the texture reads is
// reset on both sides of a case, and the module's service tables start empty, as in a host that
// activates the texture before any other server.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"
#include "sim/replayed_frames.h"
#include "texture/opacity_texture.h"

namespace veltra::testing {

// One particle of a test frame.
struct TestParticle {
    Vector3 position;
    float alpha = 1.0f;
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

// Appends to `node` a block of `item` holding these particles.
inline ParticleBlock* addBlock(FrameNode& node, LWItemID item, std::initializer_list<TestParticle> particles) {
    ParticleBlock* block = node.appendBlock(item, static_cast<std::int32_t>(particles.size()));
    int i = 0;
    for (const TestParticle& t : particles) {
        Particle& p = block->particles[i++];
        p.position = t.position;
        p.color = {t.r, t.g, t.b, t.alpha};
    }
    return block;
}

// A player's replayed frame `frame` holding these particles (positions in single precision, as
// a file stores them); none gives a frame stored without particles.
inline ReplayedFrame replayedFrameOf(std::int32_t frame, std::initializer_list<TestParticle> particles) {
    ReplayedFrame f;
    f.frame = frame;
    f.count = static_cast<std::int32_t>(particles.size());
    if (f.count == 0) return f;
    f.particles = std::make_unique<ReplayedParticle[]>(particles.size());
    int i = 0;
    for (const TestParticle& t : particles) {
        ReplayedParticle& p = f.particles[i];
        p.position[0] = static_cast<float>(t.position.x);
        p.position[1] = static_cast<float>(t.position.y);
        p.position[2] = static_cast<float>(t.position.z);
        p.alpha = t.alpha;
        p.shade = static_cast<std::uint32_t>(i++);
        f.shades.push_back(ReplayedShade{0, 50, {t.r, t.g, t.b}, {}});
    }
    return f;
}

// The access of one shaded point, in value or colour mode, with a marker colour (0.1, 0.2,
// 0.3, 0.4) the texture must overwrite in colour mode and leave alone otherwise.
inline LWTextureAccess markedAccessAt(Vector3 point, bool colour = false) {
    LWTextureAccess access{};
    access.wPos[0] = point.x;
    access.wPos[1] = point.y;
    access.wPos[2] = point.z;
    access.flags = colour ? LWTXTRA_COLOR : 0u;
    access.txColor[0] = 0.1;
    access.txColor[1] = 0.2;
    access.txColor[2] = 0.3;
    access.txColor[3] = 0.4;
    return access;
}

// A chain of frames first .. last (no blocks); answers its head.
inline std::unique_ptr<FrameNode> chainOf(std::int32_t first, std::int32_t last) {
    auto head = std::make_unique<FrameNode>(first);
    FrameNode* tail = head.get();
    for (std::int32_t f = first + 1; f <= last; ++f) {
        tail->next = std::make_unique<FrameNode>(f);
        tail = tail->next.get();
    }
    return head;
}

class TextureHost : public ::testing::Test {
protected:
    void SetUp() override { resetState(); }
    void TearDown() override {
        destroyInstances();
        services.reset();
        resetState();
    }

    static void resetState() {
        playbackState.resetForTests();  // entries first: they point into chains
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
        textureState.resetForTests();
        resetHostServices();
    }

    // The host, with the texture's own two tables offered.
    void startHost() {
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        services->provide(LWENVELOPEFUNCS_GLOBAL, &envelopeTable);
        services->provide(LWTEXTUREFUNCS_GLOBAL, &textureTable);
    }

    // Runs the texture's activation as the host does, with the record it hands over.
    int activateTexture(int version = LWTEXTURE_HVERSION) {
        handler = LWTextureHandler{};
        instanceFuncs = LWInstanceFuncs{};
        renderFuncs = LWRenderFuncs{};
        handler.inst = &instanceFuncs;
        handler.rend = &renderFuncs;
        return veltraActivateOpacityTexture(version, host::Services::globalFunc(), &handler, nullptr);
    }

    // A texture instance made through the handler's create (destroyed after the case).
    OpacityTexture& newTexture() {
        LWError error = nullptr;
        LWInstance instance = instanceFuncs.create(instanceFuncs.priv, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        EXPECT_NE(instance, nullptr);
        instances.push_back(instance);
        return *static_cast<OpacityTexture*>(instance);
    }
    void destroyInstances() {
        for (LWInstance instance : instances) instanceFuncs.destroy(instance);
        instances.clear();
    }

    // The host's new time at frame f.
    void newTime(OpacityTexture& texture, LWFrame frame) {
        EXPECT_EQ(renderFuncs.newTime(&texture, frame, scene.timeOfFrame(frame)), nullptr);
    }
    // The texture's value at `point`; colour mode fills *colour (starting from a marker colour
    // the texture must overwrite or leave as it is).
    double evaluateAt(OpacityTexture& texture, Vector3 point, double* colour = nullptr) {
        LWTextureAccess access{};
        access.wPos[0] = point.x;
        access.wPos[1] = point.y;
        access.wPos[2] = point.z;
        access.flags = colour ? LWTXTRA_COLOR : 0u;
        for (int i = 0; i < 4; ++i) access.txColor[i] = -1.0;
        const double value = handler.evaluate(&texture, &access);
        if (colour) {
            for (int i = 0; i < 4; ++i) colour[i] = access.txColor[i];
        }
        return value;
    }

    LWItemID addObject(const std::string& name) { return host::Scene::idOf(scene.addItem(name)); }

    host::Scene scene;
    std::unique_ptr<host::Services> services;
    LWTextureHandler handler{};
    LWInstanceFuncs instanceFuncs{};
    LWRenderFuncs renderFuncs{};
    std::vector<LWInstance> instances;

    LWEnvelopeFuncs envelopeTable{};
    LWTextureFuncs textureTable{};
};

}  // namespace veltra::testing
