#pragma once
// Saved scenes: our JSON scene file (host/scene/scene_file.h, version 1) written from the scene model,
// with every attached server listed on its object and, for each server with an instance, its
// scene block as the text its save wrote through a text save state:
//
//   "servers": [{"class": "CustomObjHandler", "name": "VeltraGenerator",
//                "block": "\"1, 1, 20, 1469\"\n..."}]
//
// The file is self-contained: meshes are written as points and polygons (with their types and
// weight maps), motion keys by time (rotations in radians), so a saved scene reads back to the
// same scene, bit for bit, whatever files it was first built from. Loading it is loadSceneFile
// and then restoreServers, which attaches each listed server again and loads its block: the
// session carries on where it was saved.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/driver.h"
#include "host/scene/scene_file.h"

namespace veltra::host {

// What the caller keeps in a scene besides the scene model (from LoadedScene).
struct SceneExtras {
    nlohmann::json settings;  // top-level "settings"; null: left out
    nlohmann::json outputs;   // top-level "outputs"; null: left out
    nlohmann::json extra;     // other top-level keys, an object or null
};

// The scene as a document. A server whose save fails is reported in *problems (with its item)
// and written without a block.
nlohmann::json sceneDocument(const Scene& scene, const Driver& driver, const SceneExtras& extras,
                             std::vector<std::string>* problems);

// Writes the document to the file through a temporary name renamed over it. Answers an empty
// text on success; otherwise why not, naming the file — and then nothing is written, also when
// only one server's block could not be saved.
std::string saveSceneFile(const std::filesystem::path& file, const Scene& scene, const Driver& driver,
                          const SceneExtras& extras = {});

// One server a loaded scene listed, once attached.
struct RestoredServer {
    Item* item = nullptr;
    std::size_t index = 0;    // in the item's server list
    nlohmann::json entry;     // the scene's entry (its other keys are the caller's: "settings", ...)
    bool loadedBlock = false;
};

// Attaches every server the loaded scene lists on its objects (a "class" of "CustomObjHandler"
// when none is given) and loads the "block" of those that carry one. Answers the faults, each
// naming the file and the place (objects[1].servers[0]) and what the module answered; the
// servers that could be attached are attached whatever the others did.
std::vector<std::string> restoreServers(const LoadedScene& loaded, Driver& driver,
                                        std::vector<RestoredServer>* restored = nullptr);

}  // namespace veltra::host
