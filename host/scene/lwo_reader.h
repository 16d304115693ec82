#pragma once
// A reader for LightWave object files (LWO2), used in place of the general importer for .lwo
// files because it keeps what the module relies on and the importer drops: points in file order
// (also points no polygon uses), the polygon types (face, patch, curve, ...) and the weight
// maps. Vertex order is kept as stored, which gives outward normals with (C - B) x (A - B).
// Layers are joined into one mesh, each layer's points after the previous layer's.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/model/scene.h"

namespace veltra::host {

// Throws SceneFileError (scene_file.h) naming the file and the fault.
Mesh readLwoFile(const std::filesystem::path& file);
Mesh readLwo(const std::vector<std::uint8_t>& bytes, const std::string& name);

}  // namespace veltra::host
