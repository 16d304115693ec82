#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

// The same scene run twice through the real veltra.p, each time with a freshly loaded module
// and a fresh host, draws the same particles to the last bit: the simulation's results are
// defined down to the last random draw.
namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// What one run showed: every drawn point of every emitter at a few frames, as raw bits, and
// the host particle ids of the last frame.
struct RunRecord {
    std::vector<std::uint64_t> bits;
    std::vector<int> ids;
    std::size_t points = 0;
    std::size_t rings = 0;
};

std::uint64_t bitsOf(double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A scene that draws on every random decision: two emitters (vortices on, a weight map on the
// first), a ground that collides, a vortex controller, moving items.
RunRecord runScene(const fs::path& folder) {
    RunRecord record;
    Scene scene;
    auto host = std::make_unique<StandinHost>(scene, folder / "shelf");
    host->services.setEchoMessages(false);
    host->services.setProgressStream(nullptr);
    std::string error;
    std::unique_ptr<Module> module = Module::load(testing::modulePath(), &error);
    if (!module) {
        ADD_FAILURE() << error;
        return record;
    }
    {
        Driver driver(*module, host->services);
        ViewSet views;
        driver.setDrawAccessFactory(recordInto(views));

        Item& ground = scene.addItem("Ground");
        ground.mesh = std::make_unique<Mesh>(makePlane(8, 8, 4, 4));
        ground.motion.position.setKey(0.0, {0, -0.5, 0});
        Item& fire = scene.addItem("Fire");
        fire.mesh = std::make_unique<Mesh>(makeDisc(0.5, 12));
        WeightMap heat{"Heat", {}};
        for (std::size_t i = 0; i < fire.mesh->points.size(); ++i)
            heat.values.push_back(static_cast<float>(i % 3) / 2.0f);
        fire.mesh->weightMaps.push_back(heat);
        fire.motion.position.setKey(0.0, {0, 0, 0});
        fire.motion.position.setKey(1.0, {1, 0.5, 0});
        Item& box = scene.addItem("Box");
        box.mesh = std::make_unique<Mesh>(makeBox({0.5, 0.5, 0.5}, 1, 1, 1));
        box.motion.position.setKey(0.0, {-1.5, 0, 0.5});
        Item& swirl = scene.addItem("Swirl");
        swirl.motion.position.setKey(0.0, {0.3, 1.0, 0});
        swirl.motion.scale.setKey(0.0, {2, 2, 2});

        auto attach = [&](Item& item, const char* name) {
            const DriverResult r = driver.attach(item, LWCUSTOMOBJ_HCLASS, name);
            EXPECT_TRUE(r.ok) << name << ": " << r.message;
            return r.ok;
        };
        if (attach(ground, "VeltraCollision") && attach(fire, "VeltraGenerator") && attach(box, "VeltraGenerator") &&
            attach(swirl, "VeltraVortex")) {
            Panel* panel = host->panels.panel(driver.openInterface(fire, 0).panel);
            EXPECT_NE(panel, nullptr);
            if (panel) {
                panel->set("Enable Veltra", "on");
                panel->set("Show LW Particles", "on");
                panel->set("Vortexes probability", "60%");
                panel->set("Emission WeightMap", "Heat");
                panel->set("Wind", "0.5 -2 0");
            }
            driver.play(0, 30);
            for (int frame : {12, 30}) {
                views.clear();
                driver.goToFrame(frame);
                for (ViewKind k : kAllViews) {
                    for (const RecordedPrimitive& p : views.of(k).primitives()) {
                        for (double v : {p.a.x, p.a.y, p.a.z, p.b.x, p.b.y, p.b.z, p.radius}) record.bits.push_back(bitsOf(v));
                        if (p.kind == RecordedPrimitive::Kind::Point) ++record.points;
                        if (p.kind == RecordedPrimitive::Kind::Circle) ++record.rings;
                    }
                }
            }
            record.ids = testing::DrivenScene::hostIds(*host->services.particleSystemsOf(Scene::idOf(fire)).at(0));
        }
        host->panels.destroyAll();
    }
    module.reset();
    host.reset();
    return record;
}

TEST(Determinism, TwoLoadsOfTheModuleDrawTheSameBits) {
    const fs::path folder = testing::scratchFolder("determinism");
    const RunRecord first = runScene(folder);
    const RunRecord second = runScene(folder);
    fs::remove_all(folder);
    // The run is not trivial: particles of both emitters, emitted vortices and the controller.
    EXPECT_GT(first.points, 500u);
    EXPECT_GT(first.rings, 8u);
    ASSERT_FALSE(first.ids.empty());
    EXPECT_EQ(second.points, first.points);
    EXPECT_EQ(second.rings, first.rings);
    ASSERT_EQ(second.bits.size(), first.bits.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < first.bits.size(); ++i) differing += first.bits[i] != second.bits[i];
    EXPECT_EQ(differing, 0u) << "of " << first.bits.size() << " coordinates";
    // A fresh module numbers its particles from the start again.
    EXPECT_EQ(second.ids, first.ids);
}

}  // namespace
}  // namespace veltra::host
