// saved-scene.json: the scene with every server's block, its "settings" and "outputs" (frames
// set to the run's range) and a "savedBy" mark. The scene's "actions" are left out: their effect
// is in the blocks. Running it restores the servers from their blocks and carries on. The scene
// is taken as the run left it, before a later stage (the render's volume item) adds to it.

#include "host/panels/panels.h"
#include "host/scene/scene_save.h"
#include "host/services/driver.h"
#include "host/services/output_file.h"
#include "host/panels/standin_host.h"
#include "tools/run/run.h"

namespace veltra::tools {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A scene block stores every plain number as a 32-bit float, so a "Collision bounce" of 0.8 would
// read back as 0.800000011920929 and the saved scene would compute other bits. Each server's
// entry therefore also carries its plain numbers as "settings", read from its panel as the run
// left them (doubles survive JSON exactly), and the gradient it was given; a run of the saved
// scene types them in after loading the block. Envelopes need nothing: the host saves them
// exactly inside the block.
void keepExactNumbers(Run& run, json& document) {
    for (const host::SceneServer& s : run.servers) {
        if (!s.attached) continue;
        json* entry = nullptr;
        for (json& object : document["objects"])
            if (object.value("name", "") == s.item->name && object.contains("servers") && s.index < object["servers"].size())
                entry = &object["servers"][s.index];
        if (!entry) continue;
        if (!s.gradient.is_null()) (*entry)["gradient"] = s.gradient;
        const host::InterfaceResult ui = run.driver.openInterface(*s.item, s.index);
        host::Panel* panel = ui.result.ok ? run.standin.panels.panel(ui.panel) : nullptr;
        if (!panel) continue;
        json numbers = json::object();
        for (const host::Panel::Control& c : panel->controls()) {
            const std::string type = panel->dataType(c.cid);
            if (panel->isHidden(c.cid) || (type != "float" && type != "percent" && type != "distance")) continue;
            const host::PanelValue v = panel->read(c.cid);
            if (v.kind == host::PanelValue::Kind::Number) numbers[panel->pathOf(c.cid)] = v.number[0];
        }
        if (run.standin.panels.panel(ui.panel)) run.standin.panels.destroy(ui.panel);
        if (!numbers.empty()) (*entry)["settings"] = numbers;
    }
}

}  // namespace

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
    keepExactNumbers(run, run.savedDocument);
    // A run of the saved scene computes the same range.
    if (!run.savedDocument["outputs"].is_object()) run.savedDocument["outputs"] = json::object();
    run.savedDocument["outputs"]["frames"] = std::to_string(run.plan.frames.first) + ":" + std::to_string(run.plan.frames.last);
}

void writeSavedScene(Run& run) {
    if (!run.saveProblems.empty()) fail("cannot save the scene: " + run.saveProblems.front());
    run.makeFolder();
    const fs::path file = run.plan.out / "saved-scene.json";
    const std::string f = host::writeWholeFile(file, run.savedDocument.dump(1) + '\n');
    if (!f.empty()) fail(f);
    run.outputsWritten.push_back("Saved scene: " + file.filename().string() + " (veltra-host run " + file.string() +
                                 " carries on from it)");
}

}  // namespace veltra::tools
