#pragma once
// The servers a scene file puts on its objects, attached and set up the way an artist would:
// each server applied to its item, then its panel opened and every setting typed into the
// control of that label.
//
//   "servers": [
//     {"server": "VeltraGenerator",            the server's name ("name" is read as well)
//      "class": "CustomObjHandler",             optional; the default
//      "settings": {"Birth Rate": 20,           a number, "on"/"off" or true/false, a text
//                   "Heat Power": 0.5,          (a popup entry by name, "50%"), or [x, y, z];
//                   "Wind": [0.01, 0, 0],       a plain number on a percent control is the
//                   "Particle/Life Span":        fraction (0.5 is 50%)
//                       {"keys": [[0, 70], [60, 40]]}},   keys over time on an animatable
//                                                          control: [frame, value] or
//                                                          {"frame"|"time": .., "value": ..}
//      "gradient": [{"age": 0, "color": [1, 0.9, 0.6]}, ...],   emitters: the colour gradient
//      "block": "..."}                          a scene block saved by the host, loaded first
//   ]
//
// A label shared by several controls of one panel is qualified by its group ("Vortex/Life
// Span"). The top-level "settings" of a scene hold the module-wide switches ("Enable Veltra",
// "Show Vortexes", ...): each is typed into every panel of the scene that has a control of that
// label, before the objects' own settings, so a per-item label given there acts as the scene's
// default for every server that has it. A switch no server's panel shows is typed into the
// control centre's, which shows every module-wide switch.
//
// Settings are applied with the panels' enable rules off: the file's key order is not the order
// an artist would click in, so a control greyed by another setting still takes its value.
// Gradient keys are placed through the gradient preview (a click in its top band adds a key)
// and edited with "Age" and "Color", so their ages are kept to the Age slider's step of 1/1000.
//
// Faults of the scene (an unknown server, a label no panel has, a value that does not fit the
// control) throw SceneFileError naming the file, the place (objects[0].servers[1].settings["Birth
// Rate"]) and the fault. A server the module refuses (its activation or create fails) is not a
// fault of the file: it is reported in SceneServer::refusal and the scene runs on without it.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/driver.h"
#include "host/panels/panels.h"
#include "host/scene/scene_file.h"

namespace veltra::host {

// One server entry of the scene, once attached (or refused).
struct SceneServer {
    Item* item = nullptr;
    std::string place;      // "objects[0].servers[1]"
    std::string className;  // "CustomObjHandler"
    std::string name;       // "VeltraGenerator"
    bool attached = false;
    std::string refusal;    // why the module refused it (when not attached)
    std::size_t index = 0;  // its place in the item's server list while attached
    nlohmann::json settings;  // the entry's "settings"; null when none
    nlohmann::json gradient;  // the entry's "gradient"; null when none
};

// Checks every object's "servers" list, then attaches each server in file order and loads the
// "block" of those that carry one. Throws SceneFileError for a fault of the file (before
// anything is attached when the list itself is malformed); a block the module refuses is a
// fault too.
std::vector<SceneServer> attachSceneServers(const LoadedScene& loaded, Driver& driver);

// Opens the panel of every attached server, applies the scene's top-level "settings", then each
// server's "settings" and "gradient", and closes the panels again. Throws SceneFileError for a
// fault of the file.
void applySceneSettings(const LoadedScene& loaded, Driver& driver, PanelService& panels,
                        const std::vector<SceneServer>& servers);

// Applies one "settings" object to a panel; `place` names the object in messages and `server`
// the panel's server ("VeltraCollision"; empty: the panel's title does).
void applyPanelSettings(Panel& panel, Services& services, const nlohmann::json& settings, const std::string& file,
                        const std::string& place, const std::string& server);

}  // namespace veltra::host
