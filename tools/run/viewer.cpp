// viewer.html: the run in one page that opens in any current browser from disk, with the scene's
// meshes and every frame's particles as the host's particle systems hold them.

#include "tools/run/run.h"

#include <algorithm>
#include <cstdio>

#include "host/exports/viewer_page.h"
#include "host/services/driver.h"
#include "host/services/services.h"
#include "host/services/standin_host.h"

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
    content.source = run.options.scene.string();
    content.fps = run.scene.fps;
    std::vector<const host::Item*> sources;  // every emitter and player, in the scene's order
    for (const host::SceneServer& s : run.servers)
        if (s.attached && (s.name == "VeltraGenerator" || s.name == "VeltraPlayer") &&
            std::find(sources.begin(), sources.end(), s.item) == sources.end()) {
            sources.push_back(s.item);
            content.emitters.push_back(s.item->name);
        }
    if (run.disabled) content.emptyReason = "Veltra is switched off in this scene, so nothing was computed.";
    else if (sources.empty()) content.emptyReason = "The scene has no emitter.";

    std::vector<int> frames;
    for (int f = run.plan.frames.first; f <= run.plan.frames.last; ++f) frames.push_back(f);
    // The module hands the host its particles while the host renders. A long range shows the
    // host's progress bar; Ctrl-C here still finishes the page (the file being written is
    // finished, the outputs after it are left out).
    const auto* monitor = static_cast<const LWLMonFuncs*>(run.standin.services.lookup(LWLMONFUNCS_GLOBAL));
    LWLMonID bar = monitor ? monitor->create() : nullptr;
    if (bar) {
        monitor->setup(bar, "Writing viewer.html", 0, nullptr);
        monitor->init(bar, static_cast<unsigned>(frames.size()), "");
    }
    for (std::string& f : run.driver.init(LWINIT_RENDER)) run.faults.push_back(std::move(f));
    for (int frame : frames) {
        if (run.interrupted()) break;
        run.announce(frame);
        content.frames.push_back(host::hostParticles(run.standin.services, sources, frame));
        if (bar) monitor->step(bar, 1, ("Frame: " + std::to_string(frame)).c_str());
    }
    run.driver.cleanup();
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
    const std::string f = writeWhole(file, [&](const std::filesystem::path& temp) {
        return host::writeViewerPage(temp, content, options, &report);
    });
    if (!f.empty()) fail(f);
    std::string line = "Viewer: " + file.filename().string() + " (" + std::to_string(report.frames) + " frames, " +
                       std::to_string(report.shown) + " particle positions";
    if (report.thinned)
        line += ", thinned from " + std::to_string(report.total) + " to fit its limit of " + std::to_string(options.maxParticles);
    if (report.dropped) line += ", " + std::to_string(report.dropped) + " left out as not finite";
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(report.bytes) / 1e6);
    run.outputsWritten.push_back(line + ", " + size + "): open it in a browser");
}

}  // namespace veltra::tools
