#pragma once
// What a scene file asks the artist's tools to do besides its settings: the control centre's
// buttons and the emitter's preset shelf, run the way an artist would click them. The list is
// the scene's top-level "actions" (kept in LoadedScene::extra by the scene reader).
//
//   "actions": [
//     {"action": "copySettings", "kind": "emitter",   emitter, collision or player
//      "from": "Burner", "to": "Torch",
//      "includeGradient": true},                    emitters only; default true
//     {"action": "reset"},                          "Reset Simulation": the computed frames go,
//                                                   the host goes back to the preview start
//     {"action": "start"},                          "START/STOP Simulation": plays from the last
//                                                   computed frame to the end of the preview
//                                                   range under the "Playing Frames" progress
//                                                   window (a cancel there stops it), then stops
//     {"action": "savePreset", "emitter": "Burner",
//      "gradientOnly": false},                      "Add preset" / "Add Gradient to Presets"
//     {"action": "applyPreset", "emitter": "Torch",
//      "preset": 1}                                 the shelf's n-th preset (from 1, in shelf
//                                                   order) or its name ("Preset 3"); without
//                                                   "preset", the newest one
//     {"action": "removeItem", "item": "Floor"}     the host removes the item, its servers
//                                                   first; the objects after it are renumbered
//                                                   (each takes the id of the one before it)
//                                                   and every instance left hears of it
//   ]
//
// Every action may carry "when": "beforeRun" (the default: after the servers are set up, before
// the frames are computed) or "afterRun" (once the frames are computed). A full preset needs a
// computed frame of its emitter for its picture, so it is saved after the run.
//
// How the actions act:
// - copySettings chooses the kind and the source in the control centre's "Selection" and
//   "Object", presses "Copy Settings", chooses the target, sets "Include Gradient" and presses
//   "Paste Settings"; the host's new times serve both requests, as in the host. Vortex
//   controllers are refused: the control centre records their copy but offers no paste.
// - the presets go to and come from the host's shelf folder (StandinHost::shelf); a preset is
//   applied to the emitter whose "Presets" button made it the shelf's context. Applying a full
//   preset switches the simulation off, as loading a scene does; the scene asked for its
//   "Enable Veltra", so a switch that was on before the preset is switched on again.
//
// The whole list is checked before anything runs, whichever phase is asked for: an unknown
// action, key, kind or item, an item without the server of the kind, or a malformed value is a
// fault of the file. Faults name the file, the place (actions[2].from) and the fault.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/driver.h"
#include "host/model/scene.h"
#include "host/panels/standin_host.h"

namespace veltra::host {

// The driven scene the actions act on. The driver's command hook is taken over while the actions
// run and given back afterwards.
struct SceneActionContext {
    Driver& driver;
    StandinHost& host;
    Scene& scene;
    const std::filesystem::path& sceneFile;  // names the file in messages
    const std::filesystem::path& outDir;     // where the run writes; paths in the report are shown relative to it
    // Told of every item an action removed (its servers are gone), so that the caller drops
    // what it keeps of it; may be empty.
    std::function<void(const Item&)> itemRemoved = {};
};

inline constexpr const char* kBeforeRun = "beforeRun";
inline constexpr const char* kAfterRun = "afterRun";

// Runs the actions of one phase (`when`: "beforeRun", or empty for it, or "afterRun") in file
// order. Answers true when all of them ran (a null `actions` has none); false with *error set on
// the first fault, the actions after it left undone. Each action that ran adds one line to
// *report (either pointer may be null). Never throws.
bool runSceneActions(const nlohmann::json& actions, const std::string& when, SceneActionContext& context,
                     std::string* error, std::vector<std::string>* report);

}  // namespace veltra::host
