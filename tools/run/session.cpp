// The opening of a run before any frame is computed: what the run and the Python interface's
// frames share. The refusals the run makes before computing (the frames the outputs ask for, the
// emitters they name, the memory, the output folder) are the run's own, which Scene.check runs
// through runScene itself.

#include "tools/run/session.h"

#include "host/scene/scene_actions.h"
#include "host/scene/scene_save.h"
#include "host/services/driver.h"
#include "host/services/module_loader.h"
#include "host/panels/standin_host.h"
#include "host/services/texture_layers.h"
#include "host/services/texture_services.h"
#include "tools/interrupt.h"
#include "tools/run/run.h"

namespace veltra::tools {

namespace fs = std::filesystem;

std::vector<host::SceneServer> restoredSceneServers(host::LoadedScene& loaded, host::Driver& driver) {
    std::vector<host::SceneServer> servers;
    std::vector<host::RestoredServer> restored;
    const std::vector<std::string> faults = host::restoreServers(loaded, driver, &restored);
    if (!faults.empty()) fail(faults.front());
    for (const host::RestoredServer& r : restored) {
        host::SceneServer s;
        s.item = r.item;
        s.index = r.index;
        s.attached = true;
        s.name = r.item->servers.at(r.index).name;
        s.className = r.item->servers.at(r.index).className;
        if (r.entry.contains("settings")) s.settings = r.entry["settings"];
        if (r.entry.contains("gradient")) s.gradient = r.entry["gradient"];
        servers.push_back(std::move(s));
    }
    for (std::size_t i = 0, k = 0; i < loaded.objects.size(); ++i)
        for (std::size_t j = 0; loaded.objects[i].servers.is_array() && j < loaded.objects[i].servers.size(); ++j)
            if (k < servers.size() && servers[k].item == loaded.objects[i].item)
                servers[k++].place = "objects[" + std::to_string(i) + "].servers[" + std::to_string(j) + "]";
    return servers;
}

std::string messageText(const host::HostMessage& m) {
    return m.line1 + (m.hasLine2 && !m.line2.empty() ? " (" + m.line2 + ")" : "");
}

RunSession::RunSession(const RunOptions& options) : loaded(loadRunScene(options)) {
    plan = makePlan(options, loaded);
    open(options);
}

RunSession::RunSession(const RunOptions& options, host::LoadedScene scene, Plan scenePlan)
    : loaded(std::move(scene)), plan(std::move(scenePlan)) {
    open(options);
}

void RunSession::open(const RunOptions& options) {
    sceneName = loaded.file.string();
    // A scene this program saved carries every server's block: it is restored as it was and
    // carries on from there.
    savedScene = loaded.extra.is_object() && loaded.extra.contains("savedBy");
    const fs::path modulePath = options.module.empty() ? defaultModulePath() : options.module;
    if (!fs::exists(modulePath))
        fail("the module " + modulePath.string() + " does not exist (build it with cmake --build, or give --module PATH)");
    actions = loaded.extra.is_object() && loaded.extra.contains("actions") ? loaded.extra["actions"] : nlohmann::json();

    host::Scene& scene = *loaded.scene;
    // The preview range covers the run, so that emitters on Auto Range compute every frame
    // asked for; a run inside the range still starts its simulation where the scene does.
    scene.previewStart = std::min(scene.previewStart, plan.frames.first);
    scene.previewEnd = std::max(scene.previewEnd, plan.frames.last);
    // The presets shelf lives beside the pictures; it is only made when a preset is added.
    standin = std::make_unique<host::StandinHost>(scene, plan.out / "presets");
    if (options.quiet) standin->services.setProgressStream(nullptr);
    standin->services.setCancelFlag(interruptFlag());
    if (options.progress) standin->services.setProgressListener(options.progress);
    // Files a scene names relative to itself (a saved player's bake) are found beside it.
    standin->services.setContentFolder(fs::absolute(loaded.file).parent_path());
    std::string error;
    module = host::Module::load(modulePath, &error);
    if (!module) fail("cannot use the module: " + error);
    driver = std::make_unique<host::Driver>(*module, standin->services);
    driver->setDrawAccessFactory(host::recordInto(views));
    // The texture services and layers of the opacity renders; made before any server is
    // activated, so that the texture finds them whenever it is first asked for.
    textures = std::make_unique<host::TextureServices>(standin->services,
                                                       host::moduleTextureServers(*module, standin->globalFunc()));
    layers = std::make_unique<host::SurfaceTextures>(host::moduleTextureServers(*module, standin->globalFunc()));

    if (savedScene) {
        servers = restoredSceneServers(loaded, *driver);
    } else {
        servers = host::attachSceneServers(loaded, *driver);
    }
    host::applySceneSettings(loaded, *driver, standin->panels, servers);
}

RunSession::~RunSession() = default;

RunSession::Teardown::~Teardown() {
    if (session.standin) session.standin->panels.destroyAll();
    session.layers.reset();
    if (session.textures) session.textures->destroyAll();
    session.textures.reset();
    session.driver.reset();
    session.module.reset();
    session.standin.reset();
}

void RunSession::begin() {
    // What the module said while the servers were attached (a player's bake it could not read):
    // the run's warnings.
    for (const host::HostMessage& m : standin->services.messages()) warnings.push_back(messageText(m));
    start();
}

void RunSession::start() {
    host::Scene& scene = *loaded.scene;
    // The host announces the current time to new instances first (the emitter and the collision
    // object let that first notice pass).
    scene.setFrame(scene.previewStart);
    driver->announceTime(scene.frame(), scene.time());
    runActions("beforeRun");
}

void RunSession::runActions(const char* when) {
    if (actions.is_null()) return;
    host::SceneActionContext context{*driver, *standin, *loaded.scene, loaded.file, plan.out};
    // A removed item's servers are gone: the outputs and the summary no longer list them.
    context.itemRemoved = [&](const host::Item& item) {
        std::erase_if(servers, [&](const host::SceneServer& s) { return s.item == &item; });
    };
    std::string fault;
    if (!host::runSceneActions(actions, when, context, &fault, &actionReport)) fail(fault);
}

}  // namespace veltra::tools
