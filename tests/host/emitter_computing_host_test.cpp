#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

// The emitter of the real veltra.p computing frames on demand as the host moves through time:
// the first new time after creation, the "Computing Frames" window, cancelling and resuming,
// the frame range, a second emitter on the same chain, and the copy into the host's particles.
namespace veltra::host {
namespace {

using testing::DrivenScene;

// One plane emitter, lifted off the origin so that a position handed on twice (or not at all)
// shows, switched on through its panel. The scene's preview range is 0..60 and the emitter
// follows it (Auto Range is on by default).
struct OneEmitter : DrivenScene {
    Item* plane = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        plane = &addMeshItem("Plane", makePlane(2, 2, 2, 2), {0.5, 1.0, -0.25});
        ASSERT_EQ(attach(*plane, "VeltraGenerator"), 0u);
        enableVeltra(*plane);
    }
    const std::vector<MonitorRecord>& monitors() const { return host->services.monitors(); }
    // The emitter's first new time after creation is ignored: spend it on frame 0, so that the
    // next frame shown is the one computed.
    void settle() { showFrame(0); }
};

TEST_F(OneEmitter, TheFirstNewTimeAfterCreationIsIgnored) {
    // The first new time (frame 30) is not stored: the emitter still stands at frame 0 and
    // computes only its first frame, with no window.
    showFrame(30);
    EXPECT_TRUE(monitors().empty());
    const std::vector<Vec3> first = particlePoints(*plane);
    EXPECT_FALSE(first.empty());
    // The next one is taken: frames 1..30 are computed under the window.
    showFrame(30);
    ASSERT_EQ(monitors().size(), 1u);
    EXPECT_EQ(monitors()[0].total, 30u);
    EXPECT_EQ(monitors()[0].steps, 30);
    // What the first evaluation drew was frame 0 (now cached, drawn again without computing).
    showFrame(0);
    EXPECT_EQ(monitors().size(), 1u);
    EXPECT_EQ(particlePoints(*plane), first);
}

// From a chain that ends at frame 30, a run of more than five frames opens the window with one
// step per frame; three frames are computed silently.
struct ComputingRun {
    int target;
    bool window;
};
std::string nameOf(const ComputingRun& r) {
    return "To" + std::to_string(r.target) + (r.window ? "WithWindow" : "Silently");
}
void PrintTo(const ComputingRun& r, std::ostream* os) { *os << nameOf(r); }
struct ComputingFromThirty : OneEmitter, ::testing::WithParamInterface<ComputingRun> {};

TEST_P(ComputingFromThirty, OpensTheWindowOnlyForMoreThanFiveFrames) {
    settle();
    showFrame(30);
    ASSERT_EQ(monitors().size(), 1u);
    const std::vector<Vec3> at30 = particlePoints(*plane);

    const ComputingRun run = GetParam();
    showFrame(run.target);
    if (run.window) {
        ASSERT_EQ(monitors().size(), 2u);
        const MonitorRecord& m = monitors()[1];
        EXPECT_EQ(m.title, "Computing Frames");
        EXPECT_EQ(m.total, static_cast<unsigned>(run.target - 30));
        EXPECT_EQ(m.steps, run.target - 30);
        EXPECT_EQ(m.text, "Frame: " + std::to_string(run.target));
        EXPECT_TRUE(m.done);
        EXPECT_TRUE(m.destroyed);
        EXPECT_FALSE(m.cancelled);
    } else {
        EXPECT_EQ(monitors().size(), 1u);
    }
    // Ten frames of birth at ten a frame and nothing dies within the 70-frame life: the
    // emitter grew, and a frame in between is cached (drawn with no new window).
    EXPECT_GT(particlePoints(*plane).size(), at30.size());
    const std::size_t windows = monitors().size();
    showFrame(run.target - 1);
    EXPECT_EQ(monitors().size(), windows);
    EXPECT_FALSE(particlePoints(*plane).empty());
    showFrame(30);
    EXPECT_EQ(particlePoints(*plane), at30);
}

INSTANTIATE_TEST_SUITE_P(Runs, ComputingFromThirty,
                         ::testing::Values(ComputingRun{40, true}, ComputingRun{33, false}, ComputingRun{36, true},
                                           ComputingRun{35, false}),
                         [](const ::testing::TestParamInfo<ComputingRun>& info) { return nameOf(info.param); });

TEST_F(OneEmitter, ACancelledRunKeepsItsFramesAndResumesAfterTheFrameChanges) {
    settle();
    host->services.cancelAtStep(20);
    showFrame(40);
    ASSERT_EQ(monitors().size(), 1u);
    EXPECT_TRUE(monitors()[0].cancelled);
    EXPECT_EQ(monitors()[0].steps, 20);
    EXPECT_EQ(monitors()[0].text, "Frame: 20");
    // The cancelled evaluation drew the last frame computed: frame 20.
    const std::vector<Vec3> shownAtCancel = particlePoints(*plane);
    EXPECT_FALSE(shownAtCancel.empty());

    // Same frame again: nothing is computed and nothing drawn.
    host->services.cancelAtStep(0);
    showFrame(40);
    EXPECT_EQ(monitors().size(), 1u);
    EXPECT_TRUE(particlePoints(*plane).empty());

    // The frame changes: computing carries on from frame 20 (19 frames to 39).
    showFrame(39);
    ASSERT_EQ(monitors().size(), 2u);
    EXPECT_EQ(monitors()[1].total, 19u);
    EXPECT_EQ(monitors()[1].steps, 19);
    EXPECT_FALSE(particlePoints(*plane).empty());
    showFrame(20);
    EXPECT_EQ(particlePoints(*plane), shownAtCancel);
    EXPECT_EQ(monitors().size(), 2u);
}

TEST_F(OneEmitter, FramesOutsideTheRangeDrawNothing) {
    settle();
    showFrame(10);
    EXPECT_FALSE(particlePoints(*plane).empty());
    // The preview range (Auto Range) is 0..60: 61 lies outside.
    showFrame(61);
    EXPECT_EQ(recordedCount(), 0u);
    EXPECT_EQ(monitors().size(), 1u);  // only the run to 10
    // Auto Range off: the frames keep the range last taken from the preview (0..60) until edited.
    Panel& panel = panelOf(*plane);
    panel.set("Auto Range", "off");
    EXPECT_EQ(panel.read("End Frame").integer, 60);
    showFrame(61);
    EXPECT_EQ(recordedCount(), 0u);
    panel.set("End Frame", "70");
    showFrame(61);
    EXPECT_FALSE(particlePoints(*plane).empty());
    panel.set("Start Frame", "15");
    showFrame(14);
    EXPECT_EQ(recordedCount(), 0u);
    showFrame(15);
    EXPECT_FALSE(particlePoints(*plane).empty());
    // Back on, the range follows the host's preview range at every check.
    panel.set("Auto Range", "on");
    scene.previewEnd = 100;
    showFrame(80);
    EXPECT_FALSE(particlePoints(*plane).empty());
    scene.previewEnd = 79;
    showFrame(80);
    EXPECT_EQ(recordedCount(), 0u);
}

TEST_F(OneEmitter, ASecondEmitterJoinsTheChainFromItsHead) {
    settle();
    showFrame(10);
    const std::vector<Vec3> firstAt10 = particlePoints(*plane);
    ASSERT_EQ(monitors().size(), 1u);

    Item& box = addMeshItem("Box", makeBox({1, 1, 1}, 1, 1, 1), {3, 0, 0});
    ASSERT_EQ(attach(box, "VeltraGenerator"), 0u);
    showFrame(10);  // the box's first new time is ignored: it computes its first frame only
    EXPECT_EQ(monitors().size(), 1u);
    showFrame(10);  // now from the chain's head (frame 0) to 10 on the existing frame nodes
    ASSERT_EQ(monitors().size(), 2u);
    EXPECT_EQ(monitors()[1].total, 10u);
    EXPECT_EQ(monitors()[1].steps, 10);
    // The first emitter's frames stay as they were; the box's particles are its own.
    EXPECT_EQ(particlePoints(*plane), firstAt10);
    const std::vector<Vec3> boxAt10 = particlePoints(box);
    ASSERT_FALSE(boxAt10.empty());
    for (const Vec3& p : boxAt10) EXPECT_GT(p.x, 2.0) << "born on the box around x = 3";
    // Both are cached now: going back computes nothing for either.
    showFrame(5);
    EXPECT_EQ(monitors().size(), 2u);
    EXPECT_FALSE(particlePoints(box).empty());
}

// A frame once computed stays as it was: a new Birth Rate shows only in frames computed later.
TEST_F(OneEmitter, ChangedSettingsApplyOnlyToFramesComputedLater) {
    settle();
    showFrame(10);
    const std::size_t at10 = particlePoints(*plane).size();
    showFrame(9);
    const std::size_t at9 = particlePoints(*plane).size();
    EXPECT_EQ(at10 - at9, 10u);  // ten born a frame, none dies this young
    panelOf(*plane).set("Birth Rate", "50");
    showFrame(10);
    EXPECT_EQ(particlePoints(*plane).size(), at10);
    showFrame(11);
    EXPECT_EQ(particlePoints(*plane).size(), at10 + 50);
}

// A frame before the chain's first frame is never computed: the emitter shows the last frame
// it computed instead.
TEST_F(OneEmitter, AFrameBeforeTheChainsHeadShowsTheLastComputedFrame) {
    Panel& panel = panelOf(*plane);
    panel.set("Auto Range", "off");
    panel.set("Start Frame", "10");
    showFrame(10);
    showFrame(10);  // the chain starts at the emitter's start frame
    showFrame(20);
    const std::vector<Vec3> at20 = particlePoints(*plane);
    ASSERT_FALSE(at20.empty());
    const std::size_t windows = monitors().size();
    panel.set("Start Frame", "0");
    showFrame(5);
    EXPECT_EQ(monitors().size(), windows);
    EXPECT_EQ(particlePoints(*plane), at20);
}

// "Show LW Particles" copies the shown frame into the item's host particle system: particles
// are added as they are born, updated as they move and removed when the frame has fewer.
TEST_F(OneEmitter, ShowLWParticlesMirrorsTheShownFrameIntoTheHostSystem) {
    settle();
    ParticleSystem& ps = particlesOf(*plane);
    showFrame(5);
    EXPECT_EQ(ps.count(), 0);  // mirroring is off by default
    panelOf(*plane).set("Show LW Particles", "on");

    auto expectMirrorsDrawing = [&](int frame) {
        const std::vector<Vec3> drawn = particlePoints(*plane);
        ASSERT_EQ(ps.count(), static_cast<int>(drawn.size())) << "frame " << frame;
        const std::vector<Vec3> mirrored = hostPositions(ps);
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            // Emitter particles are in world space: handed on as they are drawn, as floats.
            EXPECT_EQ(mirrored[i].x, static_cast<float>(drawn[i].x)) << "frame " << frame << " particle " << i;
            EXPECT_EQ(mirrored[i].y, static_cast<float>(drawn[i].y)) << "frame " << frame << " particle " << i;
            EXPECT_EQ(mirrored[i].z, static_cast<float>(drawn[i].z)) << "frame " << frame << " particle " << i;
        }
    };
    showFrame(12);
    expectMirrorsDrawing(12);
    const std::vector<int> idsAt12 = hostIds(ps);
    const int countAt12 = ps.count();
    ASSERT_GT(countAt12, 0);

    // Forward: the particles of frame 12 keep their host slots (updated), newborns are added.
    showFrame(20);
    expectMirrorsDrawing(20);
    EXPECT_GT(ps.count(), countAt12);
    const std::vector<int> idsAt20 = hostIds(ps);
    EXPECT_EQ(std::vector<int>(idsAt20.begin(), idsAt20.begin() + countAt12), idsAt12);

    // Back to a cached frame: the new time alone mirrors it, the particles born since are removed.
    driver->announceTime(12, scene.timeOfFrame(12));
    EXPECT_EQ(hostIds(ps), idsAt12);
    showFrame(12);
    expectMirrorsDrawing(12);
}

// While rendering, the host particles are filled whether or not "Show LW Particles" is on, and
// a sub-frame time (motion blur) places each particle between its two frames.
TEST_F(OneEmitter, RenderingFillsTheHostParticlesAndInterpolatesSubFrameTimes) {
    settle();
    showFrame(12);
    ParticleSystem& ps = particlesOf(*plane);
    EXPECT_EQ(ps.count(), 0);

    ASSERT_TRUE(driver->init(LWINIT_RENDER).empty());
    auto byId = [&]() {
        std::map<int, Vec3> out;
        const std::vector<int> ids = hostIds(ps);
        const std::vector<Vec3> at = hostPositions(ps);
        for (std::size_t i = 0; i < ids.size(); ++i) out[ids[i]] = at[i];
        return out;
    };
    driver->announceTime(11, scene.timeOfFrame(11));
    const std::map<int, Vec3> at11 = byId();
    driver->announceTime(12, scene.timeOfFrame(12));
    const std::map<int, Vec3> at12 = byId();
    ASSERT_EQ(at12.size(), at11.size() + 10);  // ten born in frame 12
    // A quarter of a frame before frame 12: three quarters of the way from frame 11.
    driver->announceTime(12, scene.timeOfFrame(11.75));
    const std::map<int, Vec3> between = byId();
    ASSERT_EQ(between.size(), at12.size());
    std::size_t moving = 0;
    for (const auto& [id, p11] : at11) {
        const Vec3 p12 = at12.at(id), p = between.at(id);
        const Vec3 expected = p11 + (p12 - p11) * 0.75;
        EXPECT_NEAR(p.x, expected.x, 1e-5) << id;
        EXPECT_NEAR(p.y, expected.y, 1e-5) << id;
        EXPECT_NEAR(p.z, expected.z, 1e-5) << id;
        moving += !(p11 == p12);
    }
    EXPECT_GT(moving, at11.size() / 2);
    driver->cleanup();
    // After rendering, with "Show LW Particles" off, the host particles are cleared.
    EXPECT_EQ(ps.count(), 0);
}

}  // namespace
}  // namespace veltra::host
