#pragma once
// The real veltra.p driven through the stand-in host: a scene, every host service, and the
// loaded module. Each test case runs in its own process, so the module's state is fresh.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/services/driver.h"
#include "host/services/module_loader.h"
#include "host/scene/primitives.h"
#include "host/pictures/viewport.h"
#include "host/panels/standin_host.h"

namespace veltra::host::testing {

inline std::filesystem::path modulePath() { return std::filesystem::path(VELTRA_BINARY_DIR) / "veltra.p"; }

// A folder of its own for each test case, removed afterwards.
inline std::filesystem::path scratchFolder(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           ("veltra_" + what + "_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
}

// Records every service name the module asks for, then answers as the host does.
struct LookupLog {
    static std::vector<std::string>& names() {
        static std::vector<std::string> n;
        return n;
    }
    static void* lookup(const char* name, int use) {
        names().push_back(name ? name : "(null)");
        return Services::globalFunc()(name, use);
    }
};

struct ModuleHost : ::testing::Test {
    Scene scene;
    std::filesystem::path folder = scratchFolder("host");
    std::unique_ptr<StandinHost> host;
    std::unique_ptr<Module> module;

    void SetUp() override {
        std::filesystem::remove_all(folder);
        host = std::make_unique<StandinHost>(scene, folder / "shelf");
        host->services.setEchoMessages(false);
        host->services.setProgressStream(nullptr);
        std::string error;
        module = Module::load(modulePath(), &error);
        ASSERT_TRUE(module) << error;
        LookupLog::names().clear();
    }
    void TearDown() override {
        if (host) host->panels.destroyAll();  // while the module can still hear about it
        module.reset();
        host.reset();
        std::filesystem::remove_all(folder);
    }
};

// A scene driven frame by frame through the real module: a driver recording every view, helpers
// to attach servers, reach their panels and read what the module drew or handed to the host.
// Scenes of each test shape derive from it and add their items in SetUp.
struct DrivenScene : ModuleHost {
    std::unique_ptr<Driver> driver;
    ViewSet views;

    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        driver = std::make_unique<Driver>(*module, host->services);
        driver->setDrawAccessFactory(recordInto(views));
    }
    void TearDown() override {
        // Panels first: their destroy notifications read the instances they edit.
        if (host) host->panels.destroyAll();
        driver.reset();
        ModuleHost::TearDown();
    }

    Item& addMeshItem(const std::string& name, Mesh mesh, Vec3 position = {}) {
        Item& item = scene.addItem(name);
        item.mesh = std::make_unique<Mesh>(std::move(mesh));
        if (position != Vec3{}) item.motion.position.setKey(0.0, position);
        return item;
    }
    Item& addNull(const std::string& name, Vec3 position = {}, Vec3 scale = {1, 1, 1}) {
        Item& item = scene.addItem(name);
        item.motion.position.setKey(0.0, position);
        item.motion.scale.setKey(0.0, scale);
        return item;
    }

    // Attaches a custom object and answers its place in the item's list; a refusal fails the test.
    std::size_t attach(Item& item, const std::string& server) {
        const DriverResult r = driver->attach(item, LWCUSTOMOBJ_HCLASS, server);
        EXPECT_TRUE(r.ok) << server << " on " << item.name << ": " << r.message;
        return r.index;
    }
    // The server's panel, built by its interface activation (once per server: later calls answer
    // the same panel while it lives).
    Panel& panelOf(Item& item, std::size_t index = 0) {
        const AttachedServer& s = item.servers.at(index);
        if (ServerHandler* h = Driver::handler(s); h && h->hasInterface) {
            for (Panel* p : host->panels.panels())
                if (p->instance() == s.instance) return *p;
        }
        const InterfaceResult r = driver->openInterface(item, index);
        if (!r.result.ok || !host->panels.panel(r.panel))
            throw std::runtime_error("no panel for " + s.name + " on " + item.name + ": " + r.result.message);
        return *host->panels.panel(r.panel);
    }
    // "Enable Veltra" is module-wide; it is switched through an emitter's panel as an artist does.
    void enableVeltra(Item& emitter) { panelOf(emitter).set("Enable Veltra", "on"); }

    // Goes to the frame with fresh recordings: afterwards the views hold exactly that frame's drawing.
    std::vector<std::string> showFrame(int frame) {
        views.clear();
        return driver->goToFrame(frame);
    }

    // What the item drew in one view: points that are not vortex centres (those are red at half
    // alpha), in drawing order.
    std::vector<Vec3> particlePoints(const Item& item, ViewKind view = ViewKind::Front) const {
        std::vector<Vec3> out;
        for (const RecordedPrimitive& p : views.of(view).primitives())
            if (p.kind == RecordedPrimitive::Kind::Point && p.item == Scene::idOf(item) && !isVortexColour(p))
                out.push_back(p.a);
        return out;
    }
    std::vector<RecordedPrimitive> circles(ViewKind view) const {
        std::vector<RecordedPrimitive> out;
        for (const RecordedPrimitive& p : views.of(view).primitives())
            if (p.kind == RecordedPrimitive::Kind::Circle) out.push_back(p);
        return out;
    }
    std::size_t recordedCount() const {
        std::size_t n = 0;
        for (ViewKind k : kAllViews) n += views.of(k).primitives().size();
        return n;
    }
    static bool isVortexColour(const RecordedPrimitive& p) {
        return p.rgba[0] == 1.0f && p.rgba[1] == 0.0f && p.rgba[2] == 0.0f && p.rgba[3] == 0.5f;
    }

    // The item's host particle system (the one its emitter or player attached).
    ParticleSystem& particlesOf(const Item& item) {
        const auto systems = host->services.particleSystemsOf(Scene::idOf(item));
        if (systems.size() != 1u) throw std::runtime_error(item.name + " has no single particle system");
        return *systems[0];
    }
    static std::vector<Vec3> hostPositions(ParticleSystem& ps) {
        std::vector<Vec3> out;
        ParticleBuffer* b = ps.buffer(LWPSB_POS);
        for (int i = 0; b && i < ps.count(); ++i) {
            float xyz[3] = {0, 0, 0};
            ParticleSystem::read(*b, i, xyz);
            out.push_back({xyz[0], xyz[1], xyz[2]});
        }
        return out;
    }
    static std::vector<int> hostIds(ParticleSystem& ps) {
        std::vector<int> out;
        ParticleBuffer* b = ps.buffer(LWPSB_ID);
        for (int i = 0; b && i < ps.count(); ++i) {
            std::int32_t id = 0;
            ParticleSystem::read(*b, i, &id);
            out.push_back(id);
        }
        return out;
    }

    // The value of an envelope control at the scene's current time.
    double envelopeValue(Panel& panel, const std::string& label) const {
        const PanelValue v = panel.read(label);
        const Envelope* e = v.kind == PanelValue::Kind::Envelope ? host->services.envelope(v.envelope) : nullptr;
        if (!e) throw std::runtime_error(label + " is not an envelope");
        double out[3] = {0, 0, 0};
        e->value(scene.time(), out);
        return out[0];
    }
};

}  // namespace veltra::host::testing
