#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/services/states.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "playback/player.h"
#include "records/control_requests.h"
#include "records/module_settings.h"
#include "tests/emitter/recording_access.h"
#include "tests/playback/player_fixture.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing_support::PlayerTest;
using testing_support::ScriptedDialog;
using test::DrawCall;
using test::RecordingAccess;

// ---------------------------------------------------------------------------------------------
// Loading a file

struct OffsetCase {
    const char* name;
    std::int32_t offset;
};
// GoogleTest finds this overload through the argument's namespace and prints the case by its name
// instead of as raw bytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class PlayerOffset : public PlayerTest, public ::testing::WithParamInterface<OffsetCase> {};

// Stored frames 0..9 become the player's frames offset..offset + 9, each with the particles
// stored for it; the panel's range and the description follow.
TEST_P(PlayerOffset, StoredFrameZeroBecomesTheOffsetFrame) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    player->frameOffset = GetParam().offset;
    loadThroughDialog(*player, path);

    const std::int32_t offset = GetParam().offset;
    ASSERT_NE(player->frames, nullptr);
    EXPECT_EQ(player->frames->first().frame, offset);
    EXPECT_EQ(player->firstFrame, offset);
    EXPECT_EQ(player->lastFrame, offset + 9);
    EXPECT_STREQ(player->filePath.get(), path.c_str());
    for (std::int32_t stored = 0; stored <= 9; ++stored) {
        const ReplayedFrame* frame = player->frames->find(offset + stored);
        ASSERT_NE(frame, nullptr) << "stored frame " << stored;
        ASSERT_EQ(frame->count, 3);
        // Particle 1 of stored frame f sits at x = f + 1, z = -f: the stored frame's data.
        EXPECT_EQ(positionOf(frame->particles[1]), Vector3(stored + 1, 2.0, -stored));
    }
    EXPECT_EQ(player->frames->find(offset + 10), nullptr);
    EXPECT_EQ(player->frames->find(offset - 1), nullptr);
    const std::string expected = "Veltra Player. Loaded Frames: " + std::to_string(offset + 9);
    EXPECT_STREQ(describePlayer(*player), expected.c_str());
}

INSTANTIATE_TEST_SUITE_P(Offsets, PlayerOffset,
                         ::testing::Values(OffsetCase{"none", 0}, OffsetCase{"ten", 10},
                                           OffsetCase{"negative", -4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The registry entry holds a plain pointer to the frames the player owns, so each load, failed or
// not, has to update both together; otherwise playerFramesOf would answer freed memory.
TEST_F(PlayerTest, TheEntryFollowsEveryChangeOfTheFrames) {
    const std::string path = bake("chain.vlp", 0, 4);
    PlayerInstance* player = addPlayer();
    ASSERT_NE(player->entry, nullptr);
    EXPECT_EQ(player->entry->frames, nullptr);
    EXPECT_EQ(player->entry->itemId, player->itemId);

    loadThroughDialog(*player, path);
    ASSERT_NE(player->frames, nullptr);
    EXPECT_EQ(player->entry->frames, player->frames.get());
    EXPECT_EQ(playerFramesOf(player->itemId), player->frames.get());

    // A cancelled dialog still empties the player: the entry must not keep the freed frames.
    ScriptedDialog::instance().answer = ScriptedDialog::Answer::cancel;
    // The old frames are released before the dialog's answer is known, so cancelling costs the
    // loaded data while the path stays.
    loadParticleMovements(*player, 0);
    EXPECT_EQ(player->frames, nullptr);
    EXPECT_EQ(player->entry->frames, nullptr);
    EXPECT_STREQ(player->filePath.get(), path.c_str());  // the name chosen before stays
    EXPECT_STREQ(describePlayer(*player), "Veltra Player. NO Data.");
}

TEST_F(PlayerTest, TheButtonLoadsIntoThePanelsPlayer) {
    const std::string path = bake("chain.vlp", 0, 2);
    PlayerInstance* player = addPlayer();
    // The panel service answers the player as the panel's user data.
    static PlayerInstance* userData = nullptr;
    userData = player;
    LWXPanelFuncs panels{};
    // A function pointer is needed here, so the lambda cannot capture; it reads the player from
    // the static variable instead.
    panels.getData = [](LWXPanelID, unsigned int) -> void* { return userData; };
    hostServices.panelFuncs = &panels;
    ScriptedDialog::instance().chosenFile = path;

    // The panel id is a made-up value that the getData above ignores; 0x8002 is the id of the load
    // button.
    loadParticleMovements(reinterpret_cast<LWXPanelID>(0x77), 0x8002);
    EXPECT_EQ(ScriptedDialog::instance().calls, 1);
    EXPECT_EQ(ScriptedDialog::instance().title, "Load Particle Movements");
    ASSERT_NE(player->frames, nullptr);
    EXPECT_EQ(player->lastFrame, 2);
    // The panels record is local to this test, so the shared pointer must be cleared before the
    // record goes out of scope and the fixture destroys the player.
    hostServices.panelFuncs = nullptr;
}

TEST_F(PlayerTest, AFileWithoutGradientTakesThePlayersGradientAway) {
    const std::string path = bake("chain.vlp", 0, 1);
    PlayerInstance* player = addPlayer();
    ASSERT_NE(player->gradient, nullptr);  // a new player has a starting key
    // The load replaces the gradient rather than merging it: the starting key does not survive a
    // file that brings none.
    loadThroughDialog(*player, path);
    EXPECT_EQ(player->gradient, nullptr);
}

TEST_F(PlayerTest, WithoutFileServiceTheReadStopsAfterEmptyingThePlayer) {
    const std::string path = bake("chain.vlp", 0, 1);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    ASSERT_NE(player->frames, nullptr);
    // Taking the service away after a good load shows the order of steps: the player is emptied
    // first, and the read then stops without bringing the old frames back.
    hostServices.fileIO = nullptr;
    loadParticleMovements(*player, 1);
    EXPECT_EQ(player->frames, nullptr);
    EXPECT_EQ(player->entry->frames, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Drawing

TEST_F(PlayerTest, DrawsAtTheItemsPositionAndScaleInTheParticlesColours) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    host::Item& item = itemOf(*player);
    item.motion.position.setKey(0.0, {1.0, 0.0, 0.0});
    item.motion.scale.setKey(0.0, {2.0, 3.0, 0.5});
    // A colour the file does not give, to see that drawing never recolours.
    ReplayedFrame* frame = player->frames->find(4);
    frame->shades[frame->particles[0].shade].color = {0.25f, 0.5f, 0.75f};
    frame->particles[0].alpha = 1.0f;

    playerNewTime(*player, 4, 4.0 / 30.0);
    RecordingAccess rec(LWVIEW_PERSP);
    drawPlayer(*player, rec.access());

    const std::vector<DrawCall> points = rec.of(DrawCall::point);
    ASSERT_EQ(points.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // Stored (4 + k, 2k, -4) scaled by (2, 3, 0.5), then moved by (1, 0, 0).
        EXPECT_EQ(points[k].a, Vector3(2.0 * (4 + k) + 1.0, 6.0 * k, -2.0)) << k;
        EXPECT_EQ(points[k].csys, LWCSYS_WORLD);
    }
    ASSERT_GE(rec.calls.size(), 2u);
    ASSERT_EQ(rec.calls[0].kind, DrawCall::color);
    EXPECT_EQ(rec.calls[0].rgba, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(PlayerTest, AnItemScaledToZeroDrawsTheStoredPositions) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    host::Item& item = itemOf(*player);
    // The move is left out together with the zero scale: if it were still applied, the point
    // checked below would lie at (9, 9, 3).
    item.motion.position.setKey(0.0, {5.0, 5.0, 5.0});
    item.motion.scale.setKey(0.0, {0.0, 0.0, 0.0});

    playerNewTime(*player, 2, 2.0 / 30.0);
    RecordingAccess rec(LWVIEW_XY);
    drawPlayer(*player, rec.access());
    const std::vector<DrawCall> points = rec.of(DrawCall::point);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2].a, Vector3(4.0, 4.0, -2.0));  // stored (2 + 2, 2 × 2, -2), unmoved
}

TEST_F(PlayerTest, AFrameOutsideTheLoadedRangeDrawsNothing) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    player->frameOffset = 5;
    loadThroughDialog(*player, path);
    // Offset 5 puts the loaded frames at 5..14, so 4 and 15 are the nearest frames on either side
    // without data.
    for (const std::int32_t frame : {4, 15}) {
        playerNewTime(*player, frame, frame / 30.0);
        RecordingAccess rec(LWVIEW_PERSP);
        drawPlayer(*player, rec.access());
        EXPECT_TRUE(rec.calls.empty()) << frame;
    }
    // The last loaded frame does draw, which shows that the empty results above come from the
    // range and not from a failed load.
    playerNewTime(*player, 14, 14.0 / 30.0);
    RecordingAccess rec(LWVIEW_PERSP);
    drawPlayer(*player, rec.access());
    EXPECT_EQ(rec.of(DrawCall::point).size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Mirroring into the host particle system

TEST_F(PlayerTest, CreateMakesAndAttachesTheSevenBufferSystem) {
    PlayerInstance* player = addPlayer();
    ASSERT_NE(player->particleSystem, nullptr);
    host::ParticleSystem& system = hostSystem(*player);
    EXPECT_EQ(system.bufferFlags(), 0x3931);
    EXPECT_EQ(system.type(), LWPST_PRTCL);
    // The host finds the particles through the item, so the system has to be attached to the
    // player's item and to no other.
    EXPECT_EQ(system.attachedTo, std::vector<LWItemID>{player->itemId});
    // The player keeps the buffer handles from creation; mirroring writes through them.
    EXPECT_NE(player->positionBuffer, nullptr);
    EXPECT_NE(player->velocityBuffer, nullptr);
    EXPECT_NE(player->ageBuffer, nullptr);
    EXPECT_NE(player->colorBuffer, nullptr);
    EXPECT_NE(player->idBuffer, nullptr);
    EXPECT_NE(player->enableBuffer, nullptr);
}

TEST_F(PlayerTest, InteractivelyMirrorsFramesWithDataAndKeepsTheRestElsewhere) {
    // Frame 6 is stored with no particles, which is a different case from a frame the file lacks,
    // such as 40.
    const std::string path = bake("chain.vlp", 0, 9, {6});
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    itemOf(*player).motion.position.setKey(0.0, {0.0, 10.0, 0.0});

    // "Show LW Particles" off: nothing reaches the host.
    playerNewTime(*player, 3, 3.0 / 30.0);
    EXPECT_EQ(hostSystem(*player).count(), 0);

    moduleSettings.showHostParticles = 1;
    playerNewTime(*player, 3, 3.0 / 30.0);
    EXPECT_EQ(hostIds(*player), (std::vector<std::int32_t>{500, 501, 502}));
    // Stored (3 + k, 2k, -3) moved by the item's (0, 10, 0).
    EXPECT_EQ(hostPositions(*player)[2], Vector3(5.0, 14.0, -3.0));
    // The rate is derived from the call itself, frame over time: 3 / (3 / 30) = 30.
    EXPECT_DOUBLE_EQ(moduleSettings.sceneFps, 30.0);

    // A frame the file does not hold leaves the host's particles alone interactively.
    playerNewTime(*player, 40, 40.0 / 30.0);
    // Frame 40 is past the end, so the three particles of frame 3 stay in place instead of
    // vanishing while the user scrubs.
    EXPECT_EQ(hostIds(*player).size(), 3u);
    EXPECT_EQ(hostPositions(*player)[2], Vector3(5.0, 14.0, -3.0));

    // A frame stored without particles shows none.
    playerNewTime(*player, 6, 6.0 / 30.0);
    // Here the file does answer for the frame, with zero particles, so the host's particles are
    // cleared.
    EXPECT_EQ(hostSystem(*player).count(), 0);
}

TEST_F(PlayerTest, WhileRenderingAFrameWithoutDataEmptiesTheHostSystem) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    // Set by hand in place of the render-init callback.
    moduleSettings.renderingActive = 1;  // mirrors without "Show LW Particles"

    playerNewTime(*player, 9, 9.0 / 30.0);
    EXPECT_EQ(hostSystem(*player).count(), 3);
    playerNewTime(*player, 10, 10.0 / 30.0);
    // One frame past the end. Unlike in interactive use, the particles of frame 9 may not stay, or
    // they would be rendered again in the frames after it.
    EXPECT_EQ(hostSystem(*player).count(), 0);
}

TEST_F(PlayerTest, WhileRenderingASubFrameTimeInterpolatesFromTheFrameBefore) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    moduleSettings.renderingActive = 1;

    // On the frame's own time (frame / time = 30 fps) the frame is written whole.
    playerNewTime(*player, 5, 5.0 / 30.0);
    EXPECT_EQ(hostPositions(*player)[0], Vector3(5.0f, 0.0f, -5.0f));

    // Half a frame before frame 6: particle 0 moves from x 5 (frame 5) to x 6 (frame 6), so
    // the host gets the half-way point; z moves from -5 to -6.
    playerNewTime(*player, 6, 5.5 / 30.0);
    const Vector3 p = hostPositions(*player)[0];
    // A tolerance is needed, since the host stores the positions as floats and the interpolation
    // starts from doubles.
    EXPECT_NEAR(p.x, 5.5, 1e-5);
    EXPECT_NEAR(p.z, -5.5, 1e-5);

    // With the frame before, only positions are written: particle 0 still carries the age of
    // frame 5 (5 of 100 frames lived).
    host::ParticleSystem& system = hostSystem(*player);
    float age = 0.0f;
    host::ParticleSystem::read(*system.buffer(LWPSB_AGE), 0, &age);
    EXPECT_FLOAT_EQ(age, 0.05f);

    // Exactly on frame 6 again: frame 6 written whole, its position and its age.
    playerNewTime(*player, 6, 6.0 / 30.0);
    EXPECT_EQ(hostPositions(*player)[0], Vector3(6.0f, 0.0f, -6.0f));
    host::ParticleSystem::read(*system.buffer(LWPSB_AGE), 0, &age);
    EXPECT_FLOAT_EQ(age, 0.06f);
}

// At 30 fps, frame / (frame / 30.0) is not exactly 30 in doubles for frames such as 11, 21, 22,
// 23 and 31; each is still the frame's own time and gets all of that frame's values, not the
// age (and colour, velocity) left from the frame before.
TEST_F(PlayerTest, WhileRenderingEveryFramesOwnTimeHandsOverTheWholeFrame) {
    // Baked up to 32, so that 31, the highest frame tested, lies inside the range and has a
    // neighbour on both sides.
    const std::string path = bake("chain.vlp", 0, 32);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    moduleSettings.renderingActive = 1;
    host::ParticleSystem& system = hostSystem(*player);
    for (const std::int32_t frame : {11, 21, 22, 23, 31}) {
        // Writes the frame before first, so a wrong sub-frame decision shows up: for frame 11 the
        // age would stay 0.10 instead of becoming 0.11.
        playerNewTime(*player, frame - 1, (frame - 1) / 30.0);
        playerNewTime(*player, frame, frame / 30.0);
        float age = 0.0f;
        host::ParticleSystem::read(*system.buffer(LWPSB_AGE), 0, &age);
        EXPECT_FLOAT_EQ(age, static_cast<float>(frame) / 100.0f) << "frame " << frame;
        EXPECT_EQ(hostPositions(*player)[0], Vector3(frame, 0.0f, -frame)) << "frame " << frame;
    }
}

TEST_F(PlayerTest, RenderInitAndCleanupSwitchRenderingThroughTheHandler) {
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWCustomObjHandler handler{&inst, &item, &rend, nullptr, nullptr};
    ASSERT_EQ(setUpPlayerHandler(&handler), AFUNC_OK);
    PlayerInstance* player = addPlayer();
    // A preview is not a render: the flag stays 0, so mirroring still follows "Show LW Particles".
    EXPECT_EQ(rend.init(player, LWINIT_PREVIEW), nullptr);
    EXPECT_EQ(moduleSettings.renderingActive, 0);
    rend.init(player, LWINIT_RENDER);
    EXPECT_EQ(moduleSettings.renderingActive, 1);
    // Cleanup has to clear the flag, or interactive use afterwards would go on treating frames
    // without data as in a render.
    rend.cleanup(player);
    EXPECT_EQ(moduleSettings.renderingActive, 0);
    const LWItemID* used = item.useItems(player);
    // The list of used items ends with a null id, so the host can walk it without a count.
    EXPECT_EQ(used[0], player->itemId);
    EXPECT_EQ(used[1], nullptr);
    EXPECT_EQ(handler.flags(player), 0u);
}

// ---------------------------------------------------------------------------------------------
// Scene block

struct EncodingCase {
    const char* name;
    int ioMode;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// Runs the same round trip in both of the host's encodings, as the block must hold the same values
// in binary and in text scenes.
class PlayerScene : public PlayerTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(PlayerScene, SavedBlockReloadsTheFileThroughTheStoredPath) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* saved = addPlayer("saved");
    saved->frameOffset = 7;
    loadThroughDialog(*saved, path);
    moduleSettings.showHostParticles = 1;

    host::MemorySaveState out(GetParam().ioMode);
    savePlayerScene(*saved, out.state());
    {
        host::MemoryLoadState in(out);
        char text[300] = {};
        std::int32_t values[2] = {-1, -1};
        ASSERT_GT(in.readStr(text, sizeof text), 0);
        EXPECT_EQ(std::string(text), path);
        ASSERT_EQ(in.readI4(values, 2), 2);
        EXPECT_EQ(values[0], 7);
        EXPECT_EQ(values[1], 1);
        EXPECT_TRUE(in.atEnd());
    }

    // A fresh player in a reloaded scene: the offset is applied to the file read again, and
    // no dialog is shown.
    moduleSettings.showHostParticles = 0;
    const int dialogsBefore = ScriptedDialog::instance().calls;
    PlayerInstance* loaded = addPlayer("loaded");
    host::MemoryLoadState in(out);
    loadPlayerScene(*loaded, in.state());
    EXPECT_EQ(ScriptedDialog::instance().calls, dialogsBefore);
    EXPECT_STREQ(loaded->filePath.get(), path.c_str());
    EXPECT_EQ(loaded->frameOffset, 7);
    EXPECT_EQ(moduleSettings.showHostParticles, 1);
    ASSERT_NE(loaded->frames, nullptr);
    EXPECT_EQ(loaded->firstFrame, 7);
    EXPECT_EQ(loaded->lastFrame, 16);
    EXPECT_EQ(loaded->entry->frames, loaded->frames.get());
    // The particles are the loaded player's own.
    EXPECT_GT(loaded->frames->first().count, 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, PlayerScene,
                         ::testing::Values(EncodingCase{"binary", LWIO_BINARY},
                                           EncodingCase{"text", LWIO_ASCII}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, APlayerWithoutFileStoresNoFileAndLoadsWithoutData) {
    PlayerInstance* saved = addPlayer("saved");
    host::MemorySaveState out(LWIO_BINARY);
    savePlayerScene(*saved, out.state());
    host::MemoryLoadState check(out);
    char text[300] = {};
    ASSERT_GT(check.readStr(text, sizeof text), 0);
    // The text "no file" takes the place of a path, so the block keeps its layout and is never
    // empty.
    EXPECT_STREQ(text, "no file");

    PlayerInstance* loaded = addPlayer("loaded");
    host::MemoryLoadState in(out);
    loadPlayerScene(*loaded, in.state());
    EXPECT_EQ(loaded->frames, nullptr);
    // The marker is recognised on loading and not kept as a path, so saving this player again
    // would write the marker and not a file name.
    EXPECT_EQ(loaded->filePath, nullptr);
    EXPECT_TRUE(errors().empty());
    EXPECT_STREQ(describePlayer(*loaded), "Veltra Player. NO Data.");
}

TEST_F(PlayerTest, AStoredFileThatIsGoneLeavesNoDataAndNoMessage) {
    const std::string path = bake("gone.vlp", 0, 3);
    PlayerInstance* saved = addPlayer("saved");
    loadThroughDialog(*saved, path);
    host::MemorySaveState out(LWIO_BINARY);
    savePlayerScene(*saved, out.state());
    // Removed after the block is written and before it is read, as when a scene outlives its
    // particle file.
    std::filesystem::remove(path);

    PlayerInstance* loaded = addPlayer("loaded");
    host::MemoryLoadState in(out);
    loadPlayerScene(*loaded, in.state());
    EXPECT_EQ(loaded->frames, nullptr);
    // The entry is checked along with the player, since emitters and other users look frames up
    // through the registry.
    EXPECT_EQ(loaded->entry->frames, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PlayerTest, SceneLoadRefreshesAnOpenPlayerPanel) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    // Only the path is set, nothing is loaded: the block then names a real file while the player
    // is still without frames, so the pushed range can come only from the scene load.
    player->filePath = duplicateText(path.c_str());
    host::MemorySaveState out(LWIO_BINARY);
    savePlayerScene(*player, out.state());

    struct Seen {
        std::vector<std::pair<unsigned, int>> formSets;
        int refreshes = 0;
    };
    static Seen seen;
    // The variable is static, so that the capture-free callbacks below can reach it, and would
    // keep its counts if the test were repeated in one process.
    seen = Seen{};
    LWXPanelFuncs panels{};
    panels.formSet = [](LWXPanelID, unsigned cid, const void* v) {
        seen.formSets.emplace_back(cid, *static_cast<const int*>(v));
    };
    panels.viewRefresh = [](LWXPanelID) { ++seen.refreshes; };
    hostServices.panelFuncs = &panels;
    // A stored panel id is what makes the load treat the panel as open; the value itself is only
    // handed to the two callbacks above.
    playbackState.playerPanel = reinterpret_cast<LWXPanelID>(0x55);

    host::MemoryLoadState in(out);
    loadPlayerScene(*player, in.state());
    // The start frame goes to 0x8005 and the end frame to 0x8006, followed by a single refresh for
    // both.
    EXPECT_EQ(seen.formSets, (std::vector<std::pair<unsigned, int>>{{0x8005, 0}, {0x8006, 9}}));
    EXPECT_EQ(seen.refreshes, 1);

    // Without an open panel nothing is pushed.
    playbackState.playerPanel = nullptr;
    host::MemoryLoadState again(out);
    loadPlayerScene(*player, again.state());
    EXPECT_EQ(seen.refreshes, 1);
    hostServices.panelFuncs = nullptr;
}

// The flag is one setting for the whole module, yet each player's block carries it, so reading
// several blocks leaves the value of the last one.
TEST_F(PlayerTest, TheLastPlayerBlockReadSetsShowLWParticles) {
    PlayerInstance* a = addPlayer("a");
    PlayerInstance* b = addPlayer("b");
    host::MemorySaveState on(LWIO_BINARY);
    moduleSettings.showHostParticles = 1;
    savePlayerScene(*a, on.state());
    host::MemorySaveState off(LWIO_BINARY);
    moduleSettings.showHostParticles = 0;
    savePlayerScene(*b, off.state());

    host::MemoryLoadState first(off);
    host::MemoryLoadState second(on);
    // Read in the opposite order to the saving, off and then on, so the final 1 comes from the
    // order of reading and not from the 0 that was set last.
    loadPlayerScene(*a, first.state());
    loadPlayerScene(*b, second.state());
    EXPECT_EQ(moduleSettings.showHostParticles, 1);
}

// ---------------------------------------------------------------------------------------------
// Copy, requests, ids

TEST_F(PlayerTest, CopyTakesOffsetAndTextsButNoFramesAndAsksForTheFile) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* from = addPlayer("from");
    from->frameOffset = 12;
    loadThroughDialog(*from, path);
    // Called for its side effect: it stores the text in the player, which the copy then takes
    // over.
    describePlayer(*from);
    PlayerInstance* to = addPlayer("to");
    const std::string otherPath = bake("other.vlp", 0, 2);
    loadThroughDialog(*to, otherPath);
    // The target needs frames of its own first, otherwise finding none after the copy would prove
    // nothing.
    ASSERT_NE(to->frames, nullptr);

    copyPlayer(*to, *from);
    EXPECT_EQ(to->frameOffset, 12);
    EXPECT_STREQ(to->filePath.get(), path.c_str());
    EXPECT_NE(to->filePath.get(), from->filePath.get());  // a copy, not the same text
    // The source's text, 12 + 9 = 21, is copied as it stands, although the target holds no frames
    // until its file is loaded.
    EXPECT_STREQ(to->description.get(), "Veltra Player. Loaded Frames: 21");
    EXPECT_EQ(to->frames, nullptr);
    EXPECT_EQ(to->entry->frames, nullptr);
    EXPECT_NE(from->frames, nullptr);  // the source keeps its own
    // Since the frames are not copied, the user is asked once to load the file.
    EXPECT_EQ(errors(), std::vector<std::string>{"Please load appropriate file with particles data"});
}

TEST_F(PlayerTest, CopyRequestsRecordTheSourceAndPasteIntoTheTarget) {
    PlayerInstance* source = addPlayer("source");
    source->frameOffset = 3;
    PlayerInstance* target = addPlayer("target");
    LWItemID copyFrom = source->itemId;
    LWItemID pasteTo = nullptr;

    // Each player is offered each request and takes only the one that names its own item; a
    // request for another item must pass through untouched.
    servePlayerCopyRequests(*target, copyFrom, pasteTo);
    EXPECT_EQ(playbackState.playerCopySource, nullptr);  // another item's request
    servePlayerCopyRequests(*source, copyFrom, pasteTo);
    EXPECT_EQ(playbackState.playerCopySource, source);
    // The request is passed by reference and cleared by the player that served it, so it is not
    // served again at the next call.
    EXPECT_EQ(copyFrom, nullptr);

    pasteTo = target->itemId;
    servePlayerCopyRequests(*target, copyFrom, pasteTo);
    EXPECT_EQ(target->frameOffset, 3);
    EXPECT_EQ(pasteTo, nullptr);

    // Destroying the source forgets it: a later paste changes nothing but is still cleared.
    destroy(source);
    EXPECT_EQ(playbackState.playerCopySource, nullptr);
    // A value that differs from the source's 3, so a paste from the destroyed player would be
    // noticed.
    target->frameOffset = 8;
    pasteTo = target->itemId;
    servePlayerCopyRequests(*target, copyFrom, pasteTo);
    EXPECT_EQ(target->frameOffset, 8);
    // The request is cleared even without a source; otherwise it would stay pending and paste from
    // whichever player is recorded next.
    EXPECT_EQ(pasteTo, nullptr);
}

TEST_F(PlayerTest, TheNewTimeCallbackServesTheControlCentresRequests) {
    LWInstanceFuncs inst{};
    LWRenderFuncs rend{};
    LWCustomObjHandler handler{&inst, nullptr, &rend, nullptr, nullptr};
    ASSERT_EQ(setUpPlayerHandler(&handler), AFUNC_OK);
    PlayerInstance* source = addPlayer("source");
    source->frameOffset = 6;
    PlayerInstance* target = addPlayer("target");

    controlRequests.copyFromItem = source->itemId;
    // The target is called first on purpose: it must leave the request for the source, whose own
    // call then records and clears it.
    rend.newTime(target, 1, 1.0 / 30.0);
    rend.newTime(source, 1, 1.0 / 30.0);
    EXPECT_EQ(playbackState.playerCopySource, source);
    EXPECT_EQ(controlRequests.copyFromItem, nullptr);

    controlRequests.pasteToItem = target->itemId;
    rend.newTime(target, 1, 1.0 / 30.0);
    EXPECT_EQ(target->frameOffset, 6);
    EXPECT_EQ(controlRequests.pasteToItem, nullptr);
}

TEST_F(PlayerTest, ChangedItemIdsFollowTheFirstMatchingPair) {
    PlayerInstance* player = addPlayer();
    LWItemID old = player->itemId;
    LWItemID renamed = reinterpret_cast<LWItemID>(0x9001);
    LWItemID later = reinterpret_cast<LWItemID>(0x9002);
    // Pairs of old and new id, ended by a null. The first pair concerns another item, the second
    // matches, and the third, with the same old id, must not override it.
    const LWItemID pairs[] = {reinterpret_cast<LWItemID>(0x42), later, old, renamed, old, later, nullptr};
    changePlayerItemIds(*player, pairs);
    EXPECT_EQ(player->itemId, renamed);
    // The registry looks players up by item id, so the entry has to change together with the
    // player.
    EXPECT_EQ(player->entry->itemId, renamed);
    // Give the host its item back before the player is destroyed.
    const LWItemID back[] = {renamed, old, nullptr};
    changePlayerItemIds(*player, back);
    EXPECT_EQ(player->itemId, old);
}

// The host renumbers the player's item (an item before it was removed): the loaded frames
// follow, drawn, handed to the host and described as before.
TEST_F(PlayerTest, RenumberedPlayerKeepsShowingItsFrames) {
    const std::string path = bake("chain.vlp", 0, 9);
    PlayerInstance* player = addPlayer();
    loadThroughDialog(*player, path);
    moduleSettings.showHostParticles = 1;
    const LWItemID old = player->itemId;
    const LWItemID renamed = host::Scene::idOf(scene.addItem("spare"));  // an id the host knows
    const LWItemID pairs[] = {old, renamed, nullptr};
    // The loaded blocks carry the item id too. If only the player were renumbered, the lookup by
    // item would find no particles in any frame.
    changePlayerItemIds(*player, pairs);

    playerNewTime(*player, 4, 4.0 / 30.0);
    EXPECT_EQ(hostIds(*player), (std::vector<std::int32_t>{500, 501, 502}));
    RecordingAccess rec(LWVIEW_XY);
    drawPlayer(*player, rec.access());
    EXPECT_EQ(rec.of(DrawCall::point).size(), 3u);
    // The text is checked as well, because it must not fall back to "NO Data." when the id
    // changes.
    EXPECT_STREQ(describePlayer(*player), "Veltra Player. Loaded Frames: 9");

    const LWItemID back[] = {renamed, old, nullptr};  // the host's item again before teardown
    changePlayerItemIds(*player, back);
}

// ---------------------------------------------------------------------------------------------
// Registry and lifetime

TEST_F(PlayerTest, EntriesStayInOrderOfCreationWhenOneGoes) {
    PlayerInstance* a = addPlayer("a");
    PlayerInstance* b = addPlayer("b");
    PlayerInstance* c = addPlayer("c");
    // Walks the registry from its head and returns the item ids in list order, so that each step
    // below can compare the whole order at once.
    auto items = [] {
        std::vector<LWItemID> out;
        for (const PlayerEntry* e = playbackState.playerEntries.get(); e; e = e->next.get())
            out.push_back(e->itemId);
        return out;
    };
    EXPECT_EQ(items(), (std::vector<LWItemID>{a->itemId, b->itemId, c->itemId}));
    // Kept before the destroy, since b may not be read afterwards.
    const LWItemID bItem = b->itemId;
    // Takes the middle entry out: a has to be linked to c, as the entries own their successors and
    // a lost link would release the rest of the list.
    destroy(b);
    EXPECT_EQ(items(), (std::vector<LWItemID>{a->itemId, c->itemId}));
    EXPECT_EQ(playerFramesOf(bItem), nullptr);
    PlayerInstance* d = addPlayer("d");
    EXPECT_EQ(items(), (std::vector<LWItemID>{a->itemId, c->itemId, d->itemId}));
    // Now the head goes, so the list's start itself has to move on to c.
    destroy(a);
    EXPECT_EQ(items(), (std::vector<LWItemID>{c->itemId, d->itemId}));
}

TEST_F(PlayerTest, DestroyingTheLastInstanceReleasesTheSharedStores) {
    const std::string path = bake("chain.vlp", 0, 3);
    PlayerInstance* a = addPlayer("a");
    PlayerInstance* b = addPlayer("b");
    loadThroughDialog(*a, path);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 2);
    // Stands for a simulation left in the shared store; it has to last exactly as long as some
    // instance is alive.
    simulationStore.frameChain = std::make_unique<FrameNode>(0);
    const std::size_t systems = services->particleSystemCount();

    destroy(a);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);
    // Each player owns one host system and releases it with itself, whether or not it is the last
    // instance.
    EXPECT_EQ(services->particleSystemCount(), systems - 1);
    EXPECT_NE(simulationStore.frameChain, nullptr);
    EXPECT_NE(progressMonitor(), nullptr);

    // The count falls to 0, and only then are the shared frame chain and the progress monitor
    // released.
    destroy(b);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    EXPECT_EQ(progressMonitor(), nullptr);
    EXPECT_EQ(playbackState.playerEntries, nullptr);
}

TEST_F(PlayerTest, AnEmitterStillAliveKeepsTheChain) {
    // Raised before the player is created, so the count goes from 1 to 2 and back to 1 and does
    // not reach the 0 that releases the chain.
    moduleSettings.liveInstanceCount = 1;  // an emitter elsewhere in the scene
    PlayerInstance* player = addPlayer();
    simulationStore.frameChain = std::make_unique<FrameNode>(0);
    destroy(player);
    EXPECT_NE(simulationStore.frameChain, nullptr);
    // The emitter exists only as this number, so the count is put back by hand and later tests
    // start from zero.
    moduleSettings.liveInstanceCount = 0;
}

TEST_F(PlayerTest, TheRegistryOfManyPlayersIsReleasedWithoutDeepRecursion) {
    // A long list built by hand, as many creates would build it.
    std::unique_ptr<PlayerEntry>* link = &playbackState.playerEntries;
    // The link moves to the new entry's own next pointer each time, so appending does not have to
    // walk the list again.
    for (int i = 0; i < 1'000'000; ++i) {
        *link = std::make_unique<PlayerEntry>();
        link = &(*link)->next;
    }
    // Each entry owns the next, so plain member destruction would nest a million calls deep and
    // overflow the stack; the release has to unlink the entries one after another.
    EXPECT_TRUE(testing::finishesOnASmallStack([] { playbackState.playerEntries.reset(); }));
}

}  // namespace
}  // namespace veltra
