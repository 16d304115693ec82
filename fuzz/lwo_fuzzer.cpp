// Fuzzes the mesh import of LightWave objects (LWO2): the input is the file's bytes. Faults
// must come as SceneFileError naming the file; a mesh read must refer only to its own points.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/scene/lwo_reader.h"
#include "host/scene/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    veltra::host::Mesh mesh;
    try {
        mesh = veltra::host::readLwo(bytes, "fuzz.lwo");
    } catch (const veltra::host::SceneFileError& e) {
        if (std::string(e.what()).find("fuzz.lwo") == std::string::npos) __builtin_trap();
        return 0;
    }
    for (const auto& polygon : mesh.polygons)
        for (auto v : polygon.vertices)
            if (v < 0 || static_cast<std::size_t>(v) >= mesh.points.size()) __builtin_trap();
    for (const auto& map : mesh.weightMaps)
        if (map.values.size() > mesh.points.size()) __builtin_trap();
    return 0;
}
