// The point file of what the real veltra.p hands the host: every field equals the host's particle
// system of that frame, and the velocities, in scene units per second, are the particles' own
// motion from the frame before.

#include <gtest/gtest.h>

#include <map>

#include "host/exports/host_particles.h"
#include "host/exports/point_file.h"
#include "tests/e2e/ply_reader.h"
#include "tests/host/host_fixture.h"

namespace veltra::host {
namespace {

using testing::DrivenScene;

// Holds an emitter whose frames 0 to 12 are already computed, so the tests only read them back.
struct ExportedEmitter : DrivenScene {
    Item* emitter = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(folder);
        // Velocities scale with this rate: at 24 frames per second, a particle moving 0.01 in one
        // frame has a velocity of 0.24.
        scene.fps = 24.0;
        emitter = &addMeshItem("Emitter", makePlane(1, 1, 1, 1));
        ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
        enableVeltra(*emitter);
        // Set before any frame is shown, because computed frames keep the settings they were
        // computed with.
        panelOf(*emitter).set("Birth Rate", "40");
        // The emitter ignores its first new time, which is spent on frame 0; each later step then
        // adds a single frame.
        for (int f = 0; f <= 12; ++f) showFrame(f);
    }
    // The host's particles at the frame, as a render sees them ("Show LW Particles" is off).
    std::vector<HostParticle> renderedAt(int frame) {
        // Fatal assertions need a void function, so this one uses EXPECT.
        EXPECT_TRUE(driver->init(LWINIT_RENDER).empty());
        showFrame(frame);
        // Copied out before cleanup, which clears the host particles while mirroring is off.
        std::vector<HostParticle> out = readHostParticles(particlesOf(*emitter));
        EXPECT_EQ(static_cast<int>(out.size()), particlesOf(*emitter).count());
        driver->cleanup();
        return out;
    }
};

TEST_F(ExportedEmitter, ThePointFileHoldsTheHostsParticleSystemOfTheFrame) {
    EXPECT_TRUE(driver->init(LWINIT_RENDER).empty());
    showFrame(12);
    ParticleSystem& ps = particlesOf(*emitter);
    // Keeps the loop below from passing on an empty or nearly empty system.
    ASSERT_GT(ps.count(), 20);
    const std::filesystem::path file = folder / "Emitter_0012.ply";
    ASSERT_EQ(writePointFile(file, readHostParticles(ps), "test"), "");
    const veltra::testing::PlyFile ply = veltra::testing::readPly(file.string());
    ASSERT_EQ(ply.vertexCount, static_cast<std::size_t>(ps.count()));
    const std::vector<Vec3> positions = hostPositions(ps);
    const std::vector<int> ids = hostIds(ps);
    // Points are written in the order of the host's slots, so one index serves both sides.
    for (int i = 0; i < ps.count(); ++i) {
        float velocity[3], age = 0;
        std::uint8_t rgba[4];
        ParticleSystem::read(*ps.buffer(LWPSB_VEL), i, velocity);
        ParticleSystem::read(*ps.buffer(LWPSB_AGE), i, &age);
        ParticleSystem::read(*ps.buffer(LWPSB_RGBA), i, rgba);
        const std::size_t k = static_cast<std::size_t>(i);
        // Compared without tolerance: the file has to carry the host's values unrounded.
        EXPECT_EQ(ply["x"][k], positions[k].x);
        EXPECT_EQ(ply["y"][k], positions[k].y);
        EXPECT_EQ(ply["z"][k], positions[k].z);
        EXPECT_EQ(ply["id"][k], ids[k]);
        EXPECT_EQ(ply["age"][k], age);
        EXPECT_EQ(ply["red"][k], rgba[0]);
        EXPECT_EQ(ply["green"][k], rgba[1]);
        EXPECT_EQ(ply["blue"][k], rgba[2]);
        EXPECT_EQ(ply["alpha"][k], rgba[3]);
        EXPECT_EQ(ply["vx"][k], velocity[0]);
        EXPECT_EQ(ply["vy"][k], velocity[1]);
        EXPECT_EQ(ply["vz"][k], velocity[2]);
    }
    driver->cleanup();
}

TEST_F(ExportedEmitter, VelocitiesAreEachParticlesMotionInSceneUnitsPerSecond) {
    std::map<int, HostParticle> before;
    // Keyed by id, since a particle's slot may differ between two frames.
    for (const HostParticle& p : renderedAt(11)) before[p.id] = p;
    std::size_t compared = 0;
    double fastest = 0;
    for (const HostParticle& p : renderedAt(12)) {
        auto it = before.find(p.id);
        if (it == before.end()) continue;  // born at frame 12
        const std::array<float, 3>& v = p.velocity;
        for (int k = 0; k < 3; ++k) {
            // A move from 0.50 to 0.51 gives 0.01 * 24 = 0.24 units per second. The tolerance of
            // 0.001 is about 0.00004 units per frame.
            const double moved = (static_cast<double>(p.position[k]) - it->second.position[k]) * scene.fps;
            EXPECT_NEAR(v[k], moved, 1e-3) << "particle " << p.id << " axis " << k;
            fastest = std::max(fastest, std::abs(moved));
        }
        ++compared;
    }
    // Without enough particles present in both frames, the comparison above would prove nothing.
    EXPECT_GT(compared, 20u);
    EXPECT_GT(fastest, 0.05);  // the gas does move
}

}  // namespace
}  // namespace veltra::host
