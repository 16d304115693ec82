// saved-scene.json: the scene with every server's block, its "settings" and "outputs" (frames
// set to the run's range) and a "savedBy" mark. The scene's "actions" are left out: their effect
// is in the blocks. Running it restores the servers from their blocks and carries on. The scene
// is taken as the run left it, before a later stage (the render's volume item) adds to it.

#include <fstream>

#include "host/scene/scene_save.h"
#include "tools/run/run.h"

namespace veltra::tools {

using nlohmann::json;
namespace fs = std::filesystem;

void keepSavedScene(Run& run) {
    host::SceneExtras extras;
    extras.settings = run.loaded.settings;
    extras.outputs = run.loaded.outputs;
    extras.extra = run.loaded.extra.is_object() ? run.loaded.extra : json::object();
    // The actions acted already: their effect is in the servers' blocks.
    extras.extra.erase("actions");
    extras.extra["savedBy"] = {{"program", "veltra-host"}, {"from", fs::absolute(run.loaded.file).string()},
                               {"frames", {run.plan.frames.first, run.plan.frames.last}}};
    run.savedDocument = host::sceneDocument(run.scene, run.driver, extras, &run.saveProblems);
    // A run of the saved scene computes the same range.
    if (!run.savedDocument["outputs"].is_object()) run.savedDocument["outputs"] = json::object();
    run.savedDocument["outputs"]["frames"] = std::to_string(run.plan.frames.first) + ":" + std::to_string(run.plan.frames.last);
}

void writeSavedScene(Run& run) {
    if (!run.saveProblems.empty()) fail("cannot save the scene: " + run.saveProblems.front());
    run.makeFolder();
    const fs::path file = run.plan.out / "saved-scene.json";
    const std::string f = writeWhole(file, [&](const fs::path& temp) -> std::string {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << run.savedDocument.dump(1) << '\n';
        out.close();
        return out ? std::string() : "cannot write " + file.string();
    });
    if (!f.empty()) fail(f);
    run.outputsWritten.push_back("Saved scene: " + file.filename().string() + " (veltra-host run " + file.string() +
                                 " carries on from it)");
}

}  // namespace veltra::tools
