#include "host/scene/scene_save.h"

#include "host/services/output_file.h"

#include <fstream>
#include <system_error>

namespace veltra::host {
namespace {
using json = nlohmann::json;

const char* polygonTypeName(PolygonType t) {
    switch (t) {
    case PolygonType::Face: return "face";
    case PolygonType::Patch: return "patch";
    case PolygonType::Curve: return "curve";
    case PolygonType::Bone: return "bone";
    case PolygonType::Metaball: return "metaball";
    case PolygonType::Text: return "text";
    }
    // Reached only by a value outside the listed enumerators, which is then written as a face.
    return "face";
}

json vec(const Vec3& v) { return json::array({v.x, v.y, v.z}); }

// Polygons refer to points by index, so both lists keep the mesh's order. A face becomes a bare
// list such as [0, 1, 2]; other types need the object form to carry their type name.
json meshDocument(const Mesh& mesh) {
    json points = json::array();
    for (const Vec3& p : mesh.points) points.push_back(vec(p));
    json polygons = json::array();
    for (const Polygon& p : mesh.polygons) {
        if (p.type == PolygonType::Face) polygons.push_back(p.vertices);
        else polygons.push_back({{"type", polygonTypeName(p.type)}, {"vertices", p.vertices}});
    }
    return {{"points", points}, {"polygons", polygons}};
}

// Keys are stored by time, not by frame, so their placing does not depend on the fps written
// beside them.
json channelDocument(const MotionChannel& channel, bool rotation) {
    json keys = json::array();
    // Rotations are written in radians, the scene model's own unit: a degree value would not
    // map back to the same bits.
    for (const MotionKey& k : channel.keys())
        keys.push_back({{"time", k.time}, {rotation ? "radians" : "value", vec(k.value)}});
    return keys;
}

}  // namespace

// With a null `problems`, a server whose block cannot be saved is still listed, just without its
// block, and the caller is not told.
json sceneDocument(const Scene& scene, const Driver& driver, const SceneExtras& extras,
                   std::vector<std::string>* problems) {
    json root = json::object();
    // Unknown keys go in first so that the ones written below win: an "fps" among the extras is
    // replaced by the scene's own value.
    if (extras.extra.is_object())
        for (auto it = extras.extra.begin(); it != extras.extra.end(); ++it) root[it.key()] = it.value();
    root["version"] = kSceneFileVersion;
    root["fps"] = scene.fps;
    root["preview"] = {{"start", scene.previewStart}, {"end", scene.previewEnd}};
    root["frame"] = scene.frame();
    json objects = json::array();
    for (const auto& itemPtr : scene.items()) {
        const Item& item = *itemPtr;
        if (item.type != ItemType::Object) continue;  // the scene file holds object items only
        json o = {{"name", item.name}};
        // An object without a mesh gets no "mesh" key, which reads back as a null object.
        if (item.mesh) {
            o["mesh"] = meshDocument(*item.mesh);
            json maps = json::array();
            for (const WeightMap& w : item.mesh->weightMaps) {
                json values = json::array();
                // A point without a value must still take a slot, since weights match points by
                // position: 0.5, none, 1 becomes [0.5, null, 1.0].
                for (const auto& v : w.values) values.push_back(v ? json(static_cast<double>(*v)) : json(nullptr));
                maps.push_back({{"name", w.name}, {"values", values}});
            }
            if (!maps.empty()) o["weightMaps"] = maps;
        }
        json motion = json::object();
        if (!item.motion.position.keys().empty()) motion["position"] = channelDocument(item.motion.position, false);
        if (!item.motion.rotation.keys().empty()) motion["rotation"] = channelDocument(item.motion.rotation, true);
        if (!item.motion.scale.keys().empty()) motion["scale"] = channelDocument(item.motion.scale, false);
        if (!motion.empty()) o["motion"] = motion;
        json servers = json::array();
        for (const AttachedServer& s : item.servers) {
            json e = {{"class", s.className}, {"name", s.name}};
            // A server with no instance has no state to ask for, so only its class and name are
            // kept.
            if (s.instance) {
                std::string block, error;
                if (driver.saveBlock(s, block, &error)) e["block"] = block;
                else if (problems) problems->push_back("\"" + item.name + "\": " + error);
            }
            servers.push_back(e);
        }
        if (!servers.empty()) o["servers"] = servers;
        objects.push_back(o);
    }
    root["objects"] = objects;
    if (!extras.settings.is_null()) root["settings"] = extras.settings;
    if (!extras.outputs.is_null()) root["outputs"] = extras.outputs;
    return root;
}

std::string saveSceneFile(const std::filesystem::path& file, const Scene& scene, const Driver& driver,
                          const SceneExtras& extras) {
    std::vector<std::string> problems;
    const json doc = sceneDocument(scene, driver, extras, &problems);
    if (!problems.empty()) {
        std::string out = "cannot save " + file.string() + ":";
        for (const std::string& p : problems) out += " " + p + ";";
        out.pop_back();
        return out;
    }
    return writeWholeFile(file, doc.dump(1) + '\n');
}

// A fault does not end the run: it is added to the returned list and the next entry is tried, so
// an empty list means everything was restored. `restored` may be null.
std::vector<std::string> restoreServers(const LoadedScene& loaded, Driver& driver, std::vector<RestoredServer>* restored) {
    std::vector<std::string> faults;
    const std::string file = loaded.file.string();
    for (std::size_t i = 0; i < loaded.objects.size(); ++i) {
        const SceneObjectEntry& object = loaded.objects[i];
        // Faults give the place in the reader's style, for example objects[1].servers[0].block.
        const std::string opath = "objects[" + std::to_string(i) + "].servers";
        auto fault = [&](const std::string& place, const std::string& what) { faults.push_back(file + ": " + place + ": " + what); };
        if (object.servers.is_null()) continue;
        if (!object.servers.is_array()) {
            fault(opath, "expected a list of servers");
            continue;
        }
        for (std::size_t j = 0; j < object.servers.size(); ++j) {
            const json& e = object.servers[j];
            const std::string place = opath + "[" + std::to_string(j) + "]";
            if (!e.is_object()) {
                fault(place, "expected an object with a server \"name\"");
                continue;
            }
            const auto name = e.find("name");
            if (name == e.end() || !name->is_string() || name->get<std::string>().empty()) {
                fault(place + ".name", "expected the server's name");
                continue;
            }
            // An entry without "class" is taken as a custom object handler.
            std::string className = LWCUSTOMOBJ_HCLASS;
            if (auto c = e.find("class"); c != e.end()) {
                if (!c->is_string()) {
                    fault(place + ".class", "expected a text");
                    continue;
                }
                className = c->get<std::string>();
            }
            // Checked before attaching, so an entry with a malformed block leaves no server on the
            // object.
            const auto block = e.find("block");
            if (block != e.end() && !block->is_string()) {
                fault(place + ".block", "expected the text of a scene block");
                continue;
            }
            DriverResult r = driver.attach(*object.item, className, name->get<std::string>());
            if (!r.ok) {
                fault(place, r.message);
                continue;
            }
            // The flag stays false when the entry has no block, so false alone does not mean a
            // failure.
            RestoredServer out{object.item, r.index, e, false};
            if (block != e.end()) {
                std::string error;
                out.loadedBlock = driver.loadBlock(*r.server, block->get<std::string>(), &error);
                // The server stays attached and is still reported in `restored` when its block is
                // refused; the flag and the fault tell the caller.
                if (!out.loadedBlock) fault(place + ".block", error);
            }
            if (restored) restored->push_back(std::move(out));
        }
    }
    return faults;
}

}  // namespace veltra::host
