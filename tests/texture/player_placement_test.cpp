// A player shows (draws, and hands the host) its replayed particles moved and scaled to its
// item. The opacity texture must weigh them there too, not where the file stored them: a
// replayed gas must render where the player shows it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "playback/player.h"
#include "sim/host_output.h"
#include "texture_host.h"

namespace veltra {
namespace {

class PlayerPlacement : public testing::TextureHost {
protected:
    void SetUp() override {
        TextureHost::SetUp();
        startHost();
        ASSERT_EQ(activateTexture(), AFUNC_OK);
    }
    void TearDown() override {
        if (player) destroyPlayer(player);
        TextureHost::TearDown();
    }

    // A player on a new item with the given motion, holding frame 5 with one opaque particle
    // stored at (1, 0, 0), after its new time at frame 5.
    void playerOnItem(host::Vec3 position, host::Vec3 scale) {
        host::Item& item = scene.addItem("Player");
        item.motion.position.setKey(0.0, position);
        item.motion.scale.setKey(0.0, scale);
        player = createPlayer(host::Scene::idOf(item));
        ASSERT_NE(player, nullptr);
        player->frames = std::make_unique<ReplayedFrames>();
        player->frames->append(testing::replayedFrameOf(5, {{{1, 0, 0}, 1.0f, 0.25f, 0.5f, 1.0f}}));
        player->entry->frames = player->frames.get();
        playerNewTime(*player, 5, scene.timeOfFrame(5));
    }

    PlayerInstance* player = nullptr;
};

TEST_F(PlayerPlacement, TheTextureWeighsReplayedParticlesWhereThePlayerShowsThem) {
    struct Case {
        const char* name;
        host::Vec3 position, scale;
        Vector3 shown;  // where the player hands the particle stored at (1, 0, 0) to the host
    };
    const Case cases[] = {
        {"moved", {5, 0, -2}, {1, 1, 1}, {6, 0, -2}},
        {"moved and scaled", {5, 0, 0}, {2, 3, 1}, {7, 0, 0}},
        {"scaled to nothing: only moved", {0, 4, 0}, {0, 0, 0}, {1, 4, 0}},
    };
    std::int32_t objects = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playerOnItem(c.position, c.scale);
        ASSERT_EQ(hostPosition(positionOf(player->frames->first().particles[0]), player->worldPosition, player->worldScale),
                  c.shown);
        OpacityTexture& texture = newTexture();
        texture.dataObjectIndex = ++objects;  // each case adds its player's item
        newTime(texture, 5);
        EXPECT_EQ(evaluateAt(texture, c.shown), 1.0);
        EXPECT_NEAR(evaluateAt(texture, c.shown + Vector3(0.05, 0, 0)), 0.5, 1e-12);  // half the range
        EXPECT_EQ(evaluateAt(texture, {1, 0, 0}), 0.0);  // where the file stored it
        double colour[4];
        EXPECT_EQ(evaluateAt(texture, c.shown, colour), 0.0);
        EXPECT_EQ(colour[0], 0.25);
        EXPECT_EQ(colour[2], 1.0);
        EXPECT_EQ(colour[3], 1.0);
        destroyPlayer(player);
        player = nullptr;
        destroyInstances();
    }
}

}  // namespace
}  // namespace veltra
