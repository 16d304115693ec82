// viewer.html: the run in one page that opens in any current browser from disk, with the scene's
// meshes and every frame's particles as the host's particle systems hold them.

#include "tools/run/run.h"

#include <algorithm>

#include "host/exports/viewer_page.h"
#include "host/services/services.h"
#include "host/panels/standin_host.h"

namespace veltra::tools {

void readViewer(const nlohmann::json& v, const std::string& place, Plan& plan, const host::Scene&, const SceneFault& fault) {
    if (v.is_boolean()) {
        plan.viewer.on = v.get<bool>();
        return;
    }
    if (!v.is_object()) throw fault(place, "expected true, false or {\"maxParticles\": 2000000}");
    plan.viewer.on = true;
    for (const auto& [key, e] : v.items()) {
        if (key == "on") plan.viewer.on = switchValue(e, place + ".on", fault);
        else if (key == "maxParticles") {
            // Above this a page no longer opens in a browser's memory.
            constexpr long kMost = 20'000'000;
            if (!e.is_number_integer() || e.get<long>() < 1 || e.get<long>() > kMost)
                throw fault(place + ".maxParticles", "expected the particle positions one page may hold, 1.." + std::to_string(kMost));
            plan.viewer.maxParticles = e.get<std::size_t>();
        } else throw fault(place + "." + key, "unknown key (known: on, maxParticles)");
    }
}

void writeViewer(Run& run) {
    if (!host::viewerPageAvailable()) {
        run.skipped.push_back(std::string("viewer.html: ") + host::viewerPageUnavailableReason());
        return;
    }
    host::ViewerContent content;
    content.title = defaultOutputFolder(run.options.scene).filename().string();
    content.source = host::viewerSourceName(run.options.scene);
    content.fps = run.scene.fps;
    // Every emitter and player, in the scene's order: the page's sources.
    for (const host::SceneServer& s : run.servers)
        if (s.attached && (s.name == "VeltraGenerator" || s.name == "VeltraPlayer") &&
            std::find(content.emitters.begin(), content.emitters.end(), s.item->name) == content.emitters.end())
            content.emitters.push_back(s.item->name);
    if (run.disabled) content.emptyReason = "Veltra is switched off in this scene, so nothing was computed.";
    else if (content.emitters.empty()) content.emptyReason = "The scene has no emitter.";

    std::vector<int> frames;
    for (int f = run.plan.frames.first; f <= run.plan.frames.last; ++f) frames.push_back(f);
    // A long range shows the host's progress bar; Ctrl-C leaves the page out, as not every frame
    // was taken.
    const auto* monitor = static_cast<const LWLMonFuncs*>(run.standin.services.lookup(LWLMONFUNCS_GLOBAL));
    LWLMonID bar = monitor ? monitor->create() : nullptr;
    if (bar) {
        monitor->setup(bar, "Writing viewer.html", 0, nullptr);
        monitor->init(bar, static_cast<unsigned>(frames.size()), "");
    }
    for (int frame : frames) {
        if (run.interrupted()) break;
        content.frames.push_back(host::viewerFrame(frame, run.hostParticles(frame), content.emitters));
        if (bar) monitor->step(bar, 1, ("Frame: " + std::to_string(frame)).c_str());
    }
    if (bar) {
        monitor->done(bar);
        monitor->destroy(bar);
    }
    run.announce(run.plan.frames.last);
    if (run.interrupted()) return;  // not every frame was taken
    content.meshes = host::viewerMeshes(run.scene, frames);

    host::ViewerOptions options;
    if (run.plan.viewer.maxParticles) options.maxParticles = *run.plan.viewer.maxParticles;
    run.makeFolder();
    const std::filesystem::path file = run.plan.out / "viewer.html";
    host::ViewerReport report;
    const std::string f = host::writeViewerPage(file, content, options, &report);
    if (!f.empty()) fail(f);
    run.outputsWritten.push_back(host::viewerSummary(file, report, options) + ": open it in a browser");
}

}  // namespace veltra::tools
