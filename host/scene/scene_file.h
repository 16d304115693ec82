#pragma once
// The stand-in host's scene file: JSON, version 1.
//
//   {
//     "version": 1,                        required; newer versions are refused
//     "fps": 30,                           frames per second (default 30)
//     "preview": {"start": 0, "end": 60},  preview range in frames (default 0..60)
//     "frame": 0,                          current frame (default: preview start)
//     "objects": [                         object items in host order
//       { "name": "Ground",                required, unique, a name itemNameFault takes
//         "mesh": ...,                     absent or null: a null object
//         "motion": {"position": [keys], "rotation": [keys], "scale": [keys]},
//         "weightMaps": [ {"name": "Heat", "values": [0.5, null, ...]}
//                       | {"name": "Heat", "ramp": {"axis": "y", "start": 0, "end": 1}}
//                       | {"name": "Heat", "constant": 0.5} ],
//         "servers": [...]                 kept for the caller
//       } ],
//     "settings": ..., "outputs": ...      kept for the caller (any unknown top-level key is)
//   }
//
// A mesh is one of
//   {"primitive": "plane" | "grid", "size": [x, z], "segments": [x, z]}
//   {"primitive": "box", "size": [x, y, z], "segments": [x, y, z]}
//   {"primitive": "disc", "radius": r, "sides": n}
//   {"primitive": "sphere", "radius": r, "sides": n, "rings": n}
//   {"file": "mesh.obj"}                   relative to the scene file; LightWave .lwo files are
//                                          read by our own reader (weight maps, polygon types and
//                                          point order kept), every other format through assimp
//   {"points": [[x, y, z], ...], "polygons": [[0, 1, 2], {"type": "curve", "vertices": [...]}]}
// each with an optional "center": [x, y, z] that moves every point.
//
// A motion key is {"frame": f, "value": [x, y, z]} or {"time": seconds, "value": [...]};
// rotation values are heading, pitch, bank in degrees; a rotation key may give
// {"frame" | "time": ..., "radians": [h, p, b]} in place of "value" (saved scenes do, so a
// rotation reads back bit for bit). Keys are interpolated linearly.
//
// A ramp weight is 0 at `start` and 1 at `end` along the axis (local coordinates), clamped.
// "values" lists one weight per point (null: the point has no value). A .lwo mesh keeps the
// file's point order and carries its own weight maps (a map given here with the same name is
// refused); meshes imported through assimp keep the point order assimp gives (the order in
// which faces first use each point; points no face uses are dropped).
//
// Every fault names the file, the place as a path such as objects[1].mesh.primitive, the line
// where it is known, and the fault. A scene is built in full before it is handed over.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/model/scene.h"

namespace veltra::host {

inline constexpr int kSceneFileVersion = 1;
// Bounds on a scene file, far beyond any scene: its bytes (meshes of that size come as mesh
// files), and how deep arrays and objects nest in it (a scene's own keys go 9 deep; a value kept
// for the saved scene is written back with one more indent per level, and every stage that
// walks it would recurse that deep).
inline constexpr std::size_t kLargestSceneText = 256000000;
inline constexpr int kDeepestNesting = 32;

class SceneFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the caller keeps besides the scene: the entries reserved for later work.
struct SceneObjectEntry {
    Item* item = nullptr;
    nlohmann::json servers;  // the object's "servers" value, null when absent
    nlohmann::json extra;    // the object's keys this reader does not know, as an object
};

struct LoadedScene {
    std::filesystem::path file;
    std::unique_ptr<Scene> scene;
    std::vector<SceneObjectEntry> objects;  // one per object item, in host order
    nlohmann::json settings;                // top-level "settings", null when absent
    nlohmann::json outputs;                 // top-level "outputs", null when absent
    nlohmann::json extra;                   // other unknown top-level keys, as an object
    std::vector<std::filesystem::path> meshFiles;  // the mesh files the objects were read from
};

// Reads a scene file; throws SceneFileError with the whole message on any fault.
LoadedScene loadSceneFile(const std::filesystem::path& file);
// Reads a scene held in memory; `name` stands for the file in messages and `baseDir` resolves
// mesh files.
LoadedScene loadSceneText(const std::string& text, const std::string& name,
                          const std::filesystem::path& baseDir = {});
// Non-throwing form: the scene, or nullopt with the message in *error.
std::optional<LoadedScene> tryLoadSceneFile(const std::filesystem::path& file, std::string* error);

// Imports a mesh file: .lwo through our LWO2 reader, others through assimp (all of its meshes
// joined into one, points shared where the file shares them). Throws SceneFileError naming the
// file on failure.
Mesh importMeshFile(const std::filesystem::path& file);

}  // namespace veltra::host
