#pragma once
// Set-up of the player tests: the playback file fixture plus the stand-in host's item, scene
// and particle services, player items in the scene, and baking of small simulations into real
// particle-movement files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "host/services/particles.h"
#include "playback/particle_file.h"
#include "playback/player.h"
#include "records/control_requests.h"
#include "records/object_instance.h"
#include "tests/playback/file_fixture.h"

namespace veltra::testing_support {

// Particle k of stored frame f: the same particle (id 500 + k) in every frame, moving by one
// unit of x per frame, so that positions tell frames apart and interpolate simply.
inline void fillMovingParticle(std::int32_t frame, std::int32_t k, Particle& p) {
    p.id = 500 + k;
    p.position = Vector3(frame + k, 2.0 * k, -1.0 * frame);
    p.age = frame;
    p.lifeSpan = 100;
    p.color[3] = 1.0f;
}

class PlayerTest : public PlaybackFileTest {
protected:
    void SetUp() override {
        PlaybackFileTest::SetUp();
        controlRequests.resetForTests();
        // The stand-in host does not answer every common service; the ones the player needs
        // (items, scene, particles, messages, file IO) are there.
        acquireHostServices(host::Services::globalFunc());
        hostServices.fileRequest = &ScriptedDialog::run;
        ASSERT_TRUE(hostServices.itemInfo && hostServices.particleFuncs && hostServices.sceneInfo);
    }
    void TearDown() override {
        for (PlayerInstance* p : players) destroyPlayer(p);
        players.clear();
        controlRequests.resetForTests();
        PlaybackFileTest::TearDown();
    }

    // A player created on a new object item of the scene.
    PlayerInstance* addPlayer(const std::string& name = "player") {
        host::Item& item = scene.addItem(name);
        PlayerInstance* player = createPlayer(host::Scene::idOf(item));
        EXPECT_NE(player, nullptr);
        if (player) players.push_back(player);
        return player;
    }
    void destroy(PlayerInstance* player) {
        players.erase(std::remove(players.begin(), players.end(), player), players.end());
        destroyPlayer(player);
    }

    // Bakes stored frames first..last (three particles each, none in the frames listed in
    // `empty`) into `name` in the test folder; the emitters' chain is gone afterwards.
    std::string bake(const char* name, std::int32_t first, std::int32_t last,
                     std::vector<std::int32_t> empty = {}) {
        ObjectInstance emitter;
        emitter.itemId = emitterItem();
        auto countOf = [empty](std::int32_t f) {
            return std::find(empty.begin(), empty.end(), f) == empty.end() ? 3 : 0;
        };
        simulationStore.frameChain = buildChain(first, last, emitterItem(), countOf, fillMovingParticle);
        const std::string path = file(name);
        EXPECT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
        simulationStore.frameChain.reset();
        return path;
    }

    // Loads `path` into the player through the load dialog.
    void loadThroughDialog(PlayerInstance& player, const std::string& path) {
        ScriptedDialog::instance().answer = ScriptedDialog::Answer::choose;
        ScriptedDialog::instance().chosenFile = path;
        loadParticleMovements(player, 0);
    }

    host::ParticleSystem& hostSystem(const PlayerInstance& player) {
        host::ParticleSystem* system = services->particleSystem(player.particleSystem);
        EXPECT_NE(system, nullptr);
        return *system;
    }
    // The host particles' positions and ids, in host order.
    std::vector<Vector3> hostPositions(const PlayerInstance& player) {
        host::ParticleSystem& system = hostSystem(player);
        std::vector<Vector3> out;
        for (int i = 0; i < system.count(); ++i) {
            float p[3] = {0, 0, 0};
            host::ParticleSystem::read(*system.buffer(LWPSB_POS), i, p);
            out.emplace_back(p[0], p[1], p[2]);
        }
        return out;
    }
    std::vector<std::int32_t> hostIds(const PlayerInstance& player) {
        host::ParticleSystem& system = hostSystem(player);
        std::vector<std::int32_t> out;
        for (int i = 0; i < system.count(); ++i) {
            std::int32_t id = 0;
            host::ParticleSystem::read(*system.buffer(LWPSB_ID), i, &id);
            out.push_back(id);
        }
        return out;
    }

    host::Item& itemOf(const PlayerInstance& player) { return *scene.findItem(player.itemId); }

    std::vector<PlayerInstance*> players;
};

}  // namespace veltra::testing_support
