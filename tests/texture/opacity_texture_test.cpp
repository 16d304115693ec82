#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/services/states.h"
#include "tests/texture/texture_host.h"

namespace veltra {
namespace {

using testing::addBlock;
using testing::chainOf;
using testing::TextureHost;

// ---- activation ----

using OpacityActivation = TextureHost;

TEST_F(OpacityActivation, AcceptsOnlyVersionFiveAndFillsNothingOtherwise) {
    startHost();
    for (int version : {4, 6}) {
        EXPECT_EQ(activateTexture(version), AFUNC_BADVERSION) << version;
        EXPECT_EQ(instanceFuncs.create, nullptr);
        EXPECT_EQ(handler.evaluate, nullptr);
    }
    EXPECT_EQ(activateTexture(), AFUNC_OK);
    EXPECT_NE(instanceFuncs.create, nullptr);
    EXPECT_NE(renderFuncs.newTime, nullptr);
    ASSERT_NE(handler.flags, nullptr);
    // Reads the world position, can answer a colour.
    EXPECT_EQ(handler.flags(nullptr), 0x82u);
}

class OpacityMissingService : public TextureHost, public ::testing::WithParamInterface<const char*> {};

// Each of the texture's three services is required.
TEST_P(OpacityMissingService, FailsTheActivation) {
    startHost();
    services->withhold(GetParam());
    EXPECT_EQ(activateTexture(), AFUNC_BADGLOBAL);
    EXPECT_EQ(handler.evaluate, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Services, OpacityMissingService,
                         ::testing::Values(LWENVELOPEFUNCS_GLOBAL, LWTEXTUREFUNCS_GLOBAL,
                                           LWVPARMFUNCS_GLOBAL),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// No other server has run, so nothing has stored the item service yet; the texture's own
// activation must leave it in place, or no "Data Object" could ever be resolved.
TEST_F(OpacityActivation, ItemInformationIsThereWhenTheTextureIsActivatedFirst) {
    addObject("Ground");
    const LWItemID flame = addObject("Flame");
    startHost();
    ASSERT_EQ(hostServices.itemInfo, nullptr);
    ASSERT_EQ(activateTexture(), AFUNC_OK);
    EXPECT_EQ(hostServices.itemInfo, services->lookup(LWITEMINFO_GLOBAL));

    simulationStore.frameChain = chainOf(0, 4);
    addBlock(*findFrame(simulationStore.frameChain.get(), 3), flame, {{{0.05, 0, 0}}});
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 2;
    newTime(texture, 3);
    EXPECT_EQ(texture.dataItem, flame);
    EXPECT_DOUBLE_EQ(evaluateAt(texture, Vector3()), 0.5);  // half the range: weight 0.5
}

// A host without the item service still gets a working texture; it has no data object.
TEST_F(OpacityActivation, WithoutItemInformationTheDataObjectIsNone) {
    addObject("Flame");
    startHost();
    services->withhold(LWITEMINFO_GLOBAL);
    ASSERT_EQ(activateTexture(), AFUNC_OK);
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 1;
    newTime(texture, 0);
    EXPECT_EQ(texture.dataItem, nullptr);
    EXPECT_EQ(evaluateAt(texture, Vector3()), 0.0);
}

// ---- instance callbacks ----

class OpacityInstance : public TextureHost {
protected:
    void SetUp() override {
        TextureHost::SetUp();
        startHost();
        ASSERT_EQ(activateTexture(), AFUNC_OK);
    }
};

TEST_F(OpacityInstance, StartsWithTheInitialSettingsAndAnEmptyDescription) {
    OpacityTexture& texture = newTexture();
    EXPECT_EQ(texture.mode, 1);
    EXPECT_EQ(texture.particleRange, 0.1);
    EXPECT_EQ(texture.dataItem, nullptr);
    EXPECT_EQ(texture.dataObjectIndex, 0);
    const char* text = instanceFuncs.descln(&texture);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

TEST_F(OpacityInstance, CopyTakesEverySettingAndTheResolvedItem) {
    const LWItemID smoke = addObject("Smoke");
    OpacityTexture& from = newTexture();
    OpacityTexture& to = newTexture();
    from.mode = 1;
    from.particleRange = 0.37;
    from.dataObjectIndex = 1;
    from.dataItem = smoke;
    EXPECT_EQ(instanceFuncs.copy(&to, &from), nullptr);
    EXPECT_EQ(to.particleRange, 0.37);
    EXPECT_EQ(to.dataObjectIndex, 1);
    EXPECT_EQ(to.dataItem, smoke);
    EXPECT_EQ(to.mode, 1);
}

// Only object items count, in host order: lights and cameras between them are skipped.
TEST_F(OpacityInstance, NewTimeResolvesTheDataObjectByItsPlaceAmongTheObjects) {
    scene.addItem("Key", host::ItemType::Light);
    const LWItemID ground = addObject("Ground");
    scene.addItem("Camera", host::ItemType::Camera);
    const LWItemID flame = addObject("Flame");
    OpacityTexture& texture = newTexture();

    struct Case {
        std::int32_t index;
        LWItemID expected;
    };
    for (const Case& c : {Case{0, nullptr}, Case{1, ground}, Case{2, flame}, Case{3, nullptr},
                          Case{-1, nullptr}}) {
        texture.dataObjectIndex = c.index;
        newTime(texture, 0);
        EXPECT_EQ(texture.dataItem, c.expected) << "index " << c.index;
    }
}

// The item is stored by its place: when the scene's object order changes, the same index names
// another item at the next new time (here: the host reorders by giving the texture a scene in
// which a new object stands before the old one).
TEST_F(OpacityInstance, TheStoredIndexFollowsThePlaceNotTheItem) {
    addObject("Ground");
    const LWItemID flame = addObject("Flame");
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 2;
    newTime(texture, 0);
    EXPECT_EQ(texture.dataItem, flame);

    host::Scene reordered;
    reordered.addItem("Ground");
    const LWItemID inserted = host::Scene::idOf(reordered.addItem("Inserted"));
    reordered.addItem("Flame");
    services->setScene(reordered);
    newTime(texture, 0);
    EXPECT_EQ(texture.dataItem, inserted);
    services->setScene(scene);
}

// The frame of the last new time is shared: every instance evaluates it.
TEST_F(OpacityInstance, EveryInstanceEvaluatesTheFrameOfTheLastNewTime) {
    const LWItemID flame = addObject("Flame");
    simulationStore.frameChain = chainOf(0, 9);
    addBlock(*findFrame(simulationStore.frameChain.get(), 2), flame, {{{0, 0, 0}, 0.25f}});
    addBlock(*findFrame(simulationStore.frameChain.get(), 7), flame, {{{0, 0, 0}, 0.75f}});
    OpacityTexture& first = newTexture();
    OpacityTexture& second = newTexture();
    first.dataObjectIndex = second.dataObjectIndex = 1;
    newTime(first, 2);
    newTime(second, 7);
    EXPECT_EQ(textureState.textureFrame, 7);
    EXPECT_DOUBLE_EQ(evaluateAt(first, Vector3()), 0.75);
    EXPECT_DOUBLE_EQ(evaluateAt(second, Vector3()), 0.75);
}

// ---- emitter frames ----

class OpacityEmitterFrames : public OpacityInstance {
protected:
    void SetUp() override {
        OpacityInstance::SetUp();
        other = addObject("Other");
        flame = addObject("Flame");
        // Frames 10..14; the flame has blocks in 11 and 12 only, behind the head's dummy block
        // and another emitter's block.
        simulationStore.frameChain = chainOf(10, 14);
        FrameNode& head = *simulationStore.frameChain;
        head.appendBlock(nullptr, 0);
        for (std::int32_t f : {11, 12}) {
            FrameNode& node = *findFrame(&head, f);
            node.appendBlock(nullptr, 0);
            addBlock(node, other, {{{0, 0, 0}, 1.0f, 0, 1, 0}});
        }
        addBlock(*findFrame(&head, 11), flame,
                 {{{0.025, 0, 0}, 1.0f, 1, 0, 0}, {{0, 0, -0.075}, 1.0f, 0, 0, 1}});
        // In frame 12 the flame's particles have all died: the array stays, the count is 0.
        ParticleBlock* dead = addBlock(*findFrame(&head, 12), flame, {{{0, 0, 0}, 1.0f}});
        dead->count = 0;
        texture = &newTexture();
        texture->dataObjectIndex = 2;
    }
    LWItemID other = nullptr;
    LWItemID flame = nullptr;
    OpacityTexture* texture = nullptr;
};

// Only the data item's own block counts: weights 0.75 + 0.25 with alpha 1 reach the cap of 1,
// while the other emitter's particle right at the point is not read.
TEST_F(OpacityEmitterFrames, ReadsTheDataItemsBlockAtTheFrame) {
    newTime(*texture, 11);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 1.0);
    // Pure red at weight 0.75 and pure blue at 0.25: (0.75, 0, 0.25), alpha 1, value 0.
    double colour[4];
    EXPECT_EQ(evaluateAt(*texture, Vector3(), colour), 0.0);
    EXPECT_NEAR(colour[0], 0.75, 1e-7);
    EXPECT_EQ(colour[1], 0.0);
    EXPECT_NEAR(colour[2], 0.25, 1e-7);
    EXPECT_EQ(colour[3], 1.0);
    // 0.2 above the point both particles are out of range.
    EXPECT_EQ(evaluateAt(*texture, Vector3(0, 0.2, 0)), 0.0);
}

// A frame whose block has no live particle is scanned (colour cleared); a frame without the
// item's block, or without a node at all, leaves the host's colour as it was.
TEST_F(OpacityEmitterFrames, FramesWithoutParticlesGiveNothing) {
    double colour[4];
    newTime(*texture, 12);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0);
    EXPECT_EQ(evaluateAt(*texture, Vector3(), colour), 0.0);
    EXPECT_EQ(colour[3], 0.0);

    for (LWFrame frame : {10, 13, 20, -1}) {
        newTime(*texture, frame);
        EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0) << frame;
        EXPECT_EQ(evaluateAt(*texture, Vector3(), colour), 0.0) << frame;
        EXPECT_EQ(colour[0], -1.0) << frame;
        EXPECT_EQ(colour[3], -1.0) << frame;
    }
}

// A new choice is read at the next new time, not before.
TEST_F(OpacityEmitterFrames, ANewChoiceCountsFromTheNextNewTime) {
    texture->dataObjectIndex = 0;
    newTime(*texture, 11);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0);
    texture->dataObjectIndex = 2;
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0);
    newTime(*texture, 11);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 1.0);
}

TEST_F(OpacityEmitterFrames, NoChainGivesNothing) {
    simulationStore.frameChain.reset();
    newTime(*texture, 11);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0);
}

// ---- player frames ----

class OpacityPlayerFrames : public OpacityInstance {
protected:
    void SetUp() override {
        OpacityInstance::SetUp();
        player = addObject("Player");
        // A player's frames as its reader leaves them: frames 0..9, one particle each, except
        // frame 4 which was stored without particles.
        frames = std::make_unique<ReplayedFrames>();
        for (std::int32_t f = 0; f <= 9; ++f) {
            const float alpha = 0.1f * static_cast<float>(f);
            frames->append(f == 4 ? testing::replayedFrameOf(f, {}) : testing::replayedFrameOf(f, {{{0, 0, 0}, alpha, 0, 1, 0}}));
        }
        entry = registerPlayer(player, frames.get());
        texture = &newTexture();
        texture->dataObjectIndex = 1;
    }
    void TearDown() override {
        playbackState.resetForTests();  // the entries point into `frames`
        OpacityInstance::TearDown();
    }
    // Appends an entry at the end of playerEntries, as a player's create does.
    static PlayerEntry* registerPlayer(LWItemID item, const ReplayedFrames* playerFrames) {
        std::unique_ptr<PlayerEntry>* link = &playbackState.playerEntries;
        while (*link) link = &(*link)->next;
        *link = std::make_unique<PlayerEntry>();
        (*link)->itemId = item;
        (*link)->frames = playerFrames;
        return link->get();
    }

    LWItemID player = nullptr;
    std::unique_ptr<ReplayedFrames> frames;
    PlayerEntry* entry = nullptr;
    OpacityTexture* texture = nullptr;
};

TEST_F(OpacityPlayerFrames, ReadsThePlayersFrameThroughItsEntry) {
    newTime(*texture, 5);
    EXPECT_NEAR(evaluateAt(*texture, Vector3()), 0.5, 1e-7);  // weight 1, alpha 0.5
    double colour[4];
    EXPECT_EQ(evaluateAt(*texture, Vector3(), colour), 0.0);
    EXPECT_EQ(colour[0], 0.0);
    EXPECT_EQ(colour[1], 1.0);
    EXPECT_EQ(colour[3], 1.0);
}

// Frames 0..9 are loaded: frame 12 has none, and frame 4 has no particles.
TEST_F(OpacityPlayerFrames, FramesThePlayerDoesNotHoldGiveNothing) {
    for (LWFrame frame : {12, 4}) {
        newTime(*texture, frame);
        EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0) << frame;
        double colour[4];
        evaluateAt(*texture, Vector3(), colour);
        EXPECT_EQ(colour[3], -1.0) << frame;  // left as the host gave it
    }
}

// The entry always designates the player's current list: emptied, nothing is read.
TEST_F(OpacityPlayerFrames, AnEmptiedListGivesNothing) {
    entry->frames = nullptr;
    newTime(*texture, 5);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0);
}

// Only the first entry of the item counts, even when it lacks the frame a later one holds.
TEST_F(OpacityPlayerFrames, OnlyTheFirstEntryOfTheItemIsRead) {
    auto later = std::make_unique<ReplayedFrames>();
    later->append(testing::replayedFrameOf(20, {{{0, 0, 0}, 1.0f}}));
    registerPlayer(player, later.get());
    newTime(*texture, 20);
    EXPECT_EQ(evaluateAt(*texture, Vector3()), 0.0);
    playbackState.resetForTests();
}

// An item that is both an emitter with a block and a player with the frame answers with the
// player's particles; when the player's frame has no particles, the emitter's answer stands.
TEST_F(OpacityPlayerFrames, APlayersParticlesReplaceAnEmittersAnswer) {
    simulationStore.frameChain = chainOf(3, 5);
    for (std::int32_t f : {4, 5}) {
        addBlock(*findFrame(simulationStore.frameChain.get(), f), player, {{{0.05, 0, 0}, 1.0f}});
    }
    texture->particleRange = 0.2;
    newTime(*texture, 5);
    // The player's alpha 0.5 at weight 1, not 0.5 + 0.75 with the emitter's particle.
    EXPECT_NEAR(evaluateAt(*texture, Vector3()), 0.5, 1e-7);
    newTime(*texture, 4);
    // Frame 4 of the player has no particles: the emitter's particle at weight 0.75.
    EXPECT_DOUBLE_EQ(evaluateAt(*texture, Vector3()), 0.75);
}

// ---- scene block ----

class OpacitySceneBlock : public OpacityInstance, public ::testing::WithParamInterface<int> {};

// The range travels as a 32-bit float; the stored mode is read and replaced by 1; the index is
// kept as it is, whether or not the scene has that many objects.
TEST_P(OpacitySceneBlock, RoundTripsThroughTheHostsStates) {
    OpacityTexture& saved = newTexture();
    saved.mode = 7;
    saved.particleRange = 0.3;
    saved.dataObjectIndex = 4;
    host::MemorySaveState save(GetParam());
    EXPECT_EQ(instanceFuncs.save(&saved, save.state()), nullptr);

    // The layout: mode, range, index.
    {
        host::MemoryLoadState raw(save);
        std::int32_t mode = 0, index = 0;
        float range = 0.0f;
        EXPECT_EQ(raw.readI4(&mode, 1), 1);
        EXPECT_EQ(raw.readFP(&range, 1), 1);
        EXPECT_EQ(raw.readI4(&index, 1), 1);
        EXPECT_TRUE(raw.atEnd());
        EXPECT_EQ(mode, 7);
        EXPECT_EQ(range, 0.3f);
        EXPECT_EQ(index, 4);
    }

    OpacityTexture& loaded = newTexture();
    loaded.mode = 5;
    host::MemoryLoadState load(save);
    EXPECT_EQ(instanceFuncs.load(&loaded, load.state()), nullptr);
    EXPECT_EQ(loaded.mode, 1);
    EXPECT_EQ(loaded.particleRange, static_cast<double>(0.3f));
    EXPECT_EQ(loaded.dataObjectIndex, 4);
    EXPECT_TRUE(load.atEnd());
}

INSTANTIATE_TEST_SUITE_P(Encodings, OpacitySceneBlock, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == LWIO_BINARY ? "Binary" : "Text");
                         });

TEST_F(OpacityInstance, SceneBlockInBinaryIsTwelveBigEndianBytes) {
    OpacityTexture& texture = newTexture();
    texture.particleRange = 2.0;
    texture.dataObjectIndex = 3;
    host::MemorySaveState save(LWIO_BINARY);
    instanceFuncs.save(&texture, save.state());
    const std::vector<std::uint8_t> expected{0, 0, 0, 1, 0x40, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(save.bytes(), expected);
}

// A block cut short leaves the values it lacks as they were; there is no version to refuse.
TEST_F(OpacityInstance, AShortBlockLeavesTheMissingValues) {
    host::MemorySaveState save(LWIO_BINARY);
    const std::int32_t mode = 99;  // any first value is accepted
    const float range = 0.5f;
    save.writeI4(&mode, 1);
    save.writeFP(&range, 1);
    OpacityTexture& texture = newTexture();
    texture.dataObjectIndex = 2;
    host::MemoryLoadState load(save);
    EXPECT_EQ(instanceFuncs.load(&texture, load.state()), nullptr);
    EXPECT_EQ(texture.mode, 1);
    EXPECT_EQ(texture.particleRange, 0.5);
    EXPECT_EQ(texture.dataObjectIndex, 2);
}

// A texture loaded from a scene designates its object from the next new time on.
TEST_F(OpacityInstance, ALoadedIndexResolvesAtTheNextNewTime) {
    addObject("Ground");
    const LWItemID flame = addObject("Flame");
    OpacityTexture& source = newTexture();
    source.dataObjectIndex = 2;
    host::MemorySaveState save(LWIO_ASCII);
    instanceFuncs.save(&source, save.state());
    OpacityTexture& loaded = newTexture();
    host::MemoryLoadState load(save);
    instanceFuncs.load(&loaded, load.state());
    EXPECT_EQ(loaded.dataItem, nullptr);
    newTime(loaded, 0);
    EXPECT_EQ(loaded.dataItem, flame);
}

}  // namespace
}  // namespace veltra
