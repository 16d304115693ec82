// A bake on a player of a scene of its own, loaded as `veltra-host convert` loads it (convert.cpp
// makes the same scene of one item and loads the bake through loadBakeOnPlayer).

#include "tools/convert/replay.h"

#include "host/panels/panels.h"
#include "host/services/driver.h"
#include "host/services/module_loader.h"
#include "host/panels/standin_host.h"
#include "tools/convert/convert.h"
#include "tools/exports.h"
#include "tools/interrupt.h"
#include "tools/run/run.h"

namespace veltra::tools {

namespace fs = std::filesystem;

fs::path checkBakeInputs(const ConvertOptions& options) {
    if (!fs::is_regular_file(options.bake)) fail(options.bake.string() + ": no such bake file");
    const fs::path modulePath = options.module.empty() ? defaultModulePath() : options.module;
    if (!fs::exists(modulePath))
        fail("the module " + modulePath.string() + " does not exist (build it with cmake --build, or give --module PATH)");
    return modulePath;
}

BakeOnPlayer loadBakeOnPlayer(const ConvertOptions& options, host::Scene& scene, host::Driver& driver,
                              host::StandinHost& standin, host::Item& item, const fs::path& loaded) {
    const host::DriverResult attached = driver.attach(item, LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
    if (!attached.ok) fail("cannot replay: " + attached.message);
    scene.setFrame(0);
    driver.announceTime(scene.frame(), scene.time());
    BakeOnPlayer out;
    std::vector<host::HostMessage> shown;
    const std::string fault = pressButton(
        driver, standin, item, attached.index, "Load Particle", loaded,
        [&](host::Panel& p) { p.set("Start Frame Offset", std::to_string(options.offset)); },
        [&](host::Panel& p) {
            out.start = p.read("Start Frame").integer;
            out.end = p.read("End Frame").integer;
        },
        &shown);
    if (!fault.empty()) fail("cannot replay " + options.bake.string() + ": " + fault);
    for (const host::HostMessage& m : shown) {
        if (m.line1.rfind("Particle file ended early or is damaged", 0) == 0) out.damage = m.line2;
        else fail("cannot replay " + options.bake.string() + ": " + m.line1 + (m.line2.empty() ? "" : " " + m.line2));
    }
    if (out.damage == "Frames read whole: 0")
        fail(options.bake.string() + ": the bake is damaged before its first frame (" + out.damage + ")");
    return out;
}

int reloadBakeOnPlayer(const ConvertOptions& options, host::Driver& driver, host::StandinHost& standin,
                       host::Item& item, const fs::path& loaded) {
    const long player = serverIndex(item, "VeltraPlayer");
    std::vector<host::HostMessage> shown;
    int end = 0;
    const std::string fault =
        player < 0 ? "the player is gone"
                   : pressButton(
                         driver, standin, item, static_cast<std::size_t>(player), "Load Particle", loaded,
                         [&](host::Panel& p) { p.set("Start Frame Offset", std::to_string(options.offset)); },
                         [&](host::Panel& p) { end = p.read("End Frame").integer; }, &shown);
    if (!fault.empty()) fail("cannot replay " + options.bake.string() + ": " + fault);
    if (!shown.empty())
        fail("cannot replay " + options.bake.string() + ": " + shown.front().line1 +
             (shown.front().line2.empty() ? "" : " " + shown.front().line2));
    return end;
}

BakeReplay::BakeReplay(const ConvertOptions& options, const fs::path& out, const fs::path& loaded) {
    const fs::path modulePath = checkBakeInputs(options);
    scene.fps = options.fps;
    item = &scene.addItem(options.bake.stem().string());
    standin = std::make_unique<host::StandinHost>(scene, out / "presets");
    if (options.quiet) standin->services.setProgressStream(nullptr);
    standin->services.setCancelFlag(interruptFlag());
    std::string error;
    module = host::Module::load(modulePath, &error);
    if (!module) fail("cannot use the module: " + error);
    // The player hands its frame over at the new time: nothing needs drawing.
    driver = std::make_unique<host::Driver>(*module, standin->services);

    BakeOnPlayer onPlayer = loadBakeOnPlayer(options, scene, *driver, *standin, *item, loaded);
    start = onPlayer.start;
    end = onPlayer.end;
    damage = std::move(onPlayer.damage);
}

BakeReplay::~BakeReplay() = default;

BakeReplay::Teardown::~Teardown() {
    if (replay.standin) replay.standin->panels.destroyAll();
    replay.driver.reset();
    replay.module.reset();
    replay.standin.reset();
}

std::vector<host::ItemParticles> BakeReplay::handOver(int frame, std::vector<std::string>& faults) {
    return hostParticlesAt(*driver, standin->services, scene, views, frame, faults, false);
}

void BakeReplay::emptySystems() {
    for (host::ParticleSystem* system : standin->services.particleSystemsOf(host::Scene::idOf(*item))) system->clear();
}

}  // namespace veltra::tools
