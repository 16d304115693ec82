#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/scene/scene_save.h"
#include "tests/host/host_fixture.h"

// Particle-movement files through the real veltra.p: "Bake Particles" on the emitter's panel
// writes a .vlp file, a player on another item reads it with "Load Particle" and replays it
// at its item's place, shifted in time by its frame offset.
namespace veltra::host {
namespace {

using testing::DrivenScene;
namespace fs = std::filesystem;

constexpr int kLastBaked = 20;  // frames 0..20 are computed and baked
constexpr int kOffset = 10;     // the player's "Start Frame Offset"
const Vec3 kPlayerAt{2, 0, -1};

struct BakedScene : DrivenScene {
    Item* emitter = nullptr;
    Item* player = nullptr;
    fs::path vlp;
    std::map<int, std::vector<Vec3>> emitted;  // the emitter's drawn particles by frame

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(folder);
        vlp = folder / "smoke.vlp";
        emitter = &addMeshItem("Emitter", makePlane(1, 1, 1, 1));
        ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
        enableVeltra(*emitter);
        showFrame(0);
        for (int f = 0; f <= kLastBaked; ++f) {
            showFrame(f);
            emitted[f] = particlePoints(*emitter);
        }
        player = &addNull("Replay", kPlayerAt);
    }
    void bake() {
        host->files.queueFile(vlp.string());
        panelOf(*emitter).press("Bake Particles");
    }
    void loadIntoPlayer() {
        if (player->servers.empty()) attach(*player, "VeltraPlayer");
        Panel& p = panelOf(*player);
        p.set("Start Frame Offset", std::to_string(kOffset));
        host->files.queueFile(vlp.string());
        p.press("Load Particle");
    }
    // Every point the player drew (its particles carry their own colours).
    std::vector<Vec3> playerPoints() const {
        std::vector<Vec3> out;
        for (const RecordedPrimitive& p : views.of(ViewKind::Front).primitives())
            if (p.kind == RecordedPrimitive::Kind::Point && p.item == Scene::idOf(*player)) out.push_back(p.a);
        return out;
    }
    // A value narrowed to single precision, as the file stores it. Through a volatile: g++ 12
    // at -O2 vectorises (double)(float)x + c over neighbouring components and drops the
    // narrowing.
    static double asStored(double v) {
        volatile float f = static_cast<float>(v);
        return f;
    }
    // Where a baked particle is replayed: stored as a float, moved to the player's item.
    static Vec3 replayed(const Vec3& p) {
        return {asStored(p.x) + kPlayerAt.x, asStored(p.y) + kPlayerAt.y, asStored(p.z) + kPlayerAt.z};
    }
    const char* describe() const {
        const AttachedServer& s = player->servers.at(0);
        return Driver::handler(s)->inst.descln(s.instance);
    }
};

TEST_F(BakedScene, BakeParticlesWritesTheComputedFramesToAVlpFile) {
    bake();
    ASSERT_FALSE(host->files.requests().empty());
    const FileRequestRecord& dialog = host->files.requests().back();
    EXPECT_EQ(dialog.reqType, FREQ_SAVE);
    EXPECT_EQ(dialog.title, "Save Particle Movements");
    EXPECT_EQ(dialog.result, 1);
    ASSERT_TRUE(fs::exists(vlp));
    EXPECT_GT(fs::file_size(vlp), 0u);
    EXPECT_TRUE(host->services.messages().empty()) << host->services.messages()[0].line1;
    // A progress window over the 21 frames written.
    ASSERT_FALSE(host->services.monitors().empty());
    EXPECT_EQ(host->services.monitors().back().title, "Writting Particles Data to the File");
    EXPECT_EQ(host->services.monitors().back().total, static_cast<unsigned>(kLastBaked + 1));
    // Nothing is left under a temporary name.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().extension(), ".vlp") << entry.path();
}

TEST_F(BakedScene, APlayerReplaysTheBakeAtItsItemShiftedByItsOffset) {
    bake();
    loadIntoPlayer();
    EXPECT_EQ(std::string(describe()), "Veltra Player. Loaded Frames: " + std::to_string(kLastBaked + kOffset));
    Panel& p = panelOf(*player);
    p.open();
    EXPECT_EQ(p.read("Start Frame").integer, kOffset);
    EXPECT_EQ(p.read("End Frame").integer, kLastBaked + kOffset);

    for (int stored : {0, 7, kLastBaked}) {
        showFrame(stored + kOffset);
        const std::vector<Vec3> drawn = playerPoints();
        const std::vector<Vec3>& source = emitted.at(stored);
        ASSERT_EQ(drawn.size(), source.size()) << "stored frame " << stored;
        ASSERT_FALSE(drawn.empty());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i], replayed(source[i])) << "stored frame " << stored << " particle " << i;
        }
    }
    // Before the offset and after the last stored frame, the player draws nothing.
    showFrame(kOffset - 1);
    EXPECT_TRUE(playerPoints().empty());
    showFrame(kLastBaked + kOffset + 1);
    EXPECT_TRUE(playerPoints().empty());
}

TEST_F(BakedScene, APlayerMirrorsItsFrameIntoItsHostParticles) {
    bake();
    loadIntoPlayer();
    panelOf(*player).set("Show LW Particles", "on");
    ParticleSystem& ps = particlesOf(*player);
    showFrame(kOffset + 5);
    const std::vector<Vec3>& source = emitted.at(5);
    ASSERT_EQ(ps.count(), static_cast<int>(source.size()));
    const std::vector<Vec3> mirrored = hostPositions(ps);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const Vec3 r = replayed(source[i]);
        EXPECT_EQ(mirrored[i], (Vec3{asStored(r.x), asStored(r.y), asStored(r.z)})) << i;
    }
    // Interactively, a frame without data leaves the host particles as they were.
    showFrame(kOffset - 3);
    EXPECT_EQ(ps.count(), static_cast<int>(source.size()));
    // While rendering such a frame empties them.
    ASSERT_TRUE(driver->init(LWINIT_RENDER).empty());
    showFrame(kOffset - 3);
    EXPECT_EQ(ps.count(), 0);
    driver->cleanup();
}

// A saved scene keeps the player's file and offset; loading it reads the file again.
TEST_F(BakedScene, ASavedSceneReloadsThePlayersFile) {
    bake();
    loadIntoPlayer();
    showFrame(kOffset + 4);
    const std::vector<Vec3> before = playerPoints();
    ASSERT_FALSE(before.empty());

    const fs::path file = folder / "replay.json";
    ASSERT_EQ(saveSceneFile(file, scene, *driver), "");
    host->panels.destroyAll();
    driver.reset();
    LoadedScene loaded = loadSceneFile(file);
    host->services.setScene(*loaded.scene);
    driver = std::make_unique<Driver>(*module, host->services);
    driver->setDrawAccessFactory(recordInto(views));
    const auto faults = restoreServers(loaded, *driver);
    ASSERT_TRUE(faults.empty()) << faults.front();
    player = loaded.scene->findItemByName("Replay");
    ASSERT_EQ(player->servers.size(), 1u);
    EXPECT_EQ(std::string(describe()), "Veltra Player. Loaded Frames: " + std::to_string(kLastBaked + kOffset));
    showFrame(kOffset + 4);
    EXPECT_EQ(playerPoints(), before);
    host->panels.destroyAll();
    driver.reset();
    host->services.setScene(scene);
}

}  // namespace
}  // namespace veltra::host
