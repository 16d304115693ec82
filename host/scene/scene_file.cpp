// Reading a scene file: its JSON values given their meaning (items, meshes and primitives,
// motion keys, weight maps, servers), each fault named with its place; mesh files imported. The
// text's parsing as JSON, and the lines faults are reported at, are in scene_text.cpp.
#include "host/scene/scene_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string_view>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "host/services/item_names.h"
#include "host/scene/lwo_reader.h"
#include "host/scene/primitives.h"
#include "host/scene/scene_text.h"

namespace veltra::host {
namespace {

using nlohmann::json;


// Where a value sits in the scene file: the chain of keys and indices from the top level, spelled
// out ("objects[1].mesh.primitive") only when a fault names it, so reading a sound scene builds
// no text per value. A Path refers to its parent (and a key to the text it was given), so it is
// made for the call it is passed to, or as a local while its parent lives.
class Path {
public:
    Path() = default;  // the top level, spelled ""

    friend Path member(const Path& parent, std::string_view key) {
        Path p;
        p.parent_ = &parent;
        p.key_ = key;
        return p;
    }
    friend Path element(const Path& parent, std::size_t index) {
        Path p;
        p.parent_ = &parent;
        p.index_ = index;
        p.isIndex_ = true;
        return p;
    }
    // "key" below the top level, "parent.key" below an object, "parent[i]" for an element.
    std::string str() const {
        if (!parent_) return {};
        std::string s = parent_->str();
        if (isIndex_) {
            s += '[';
            s += std::to_string(index_);
            s += ']';
        } else {
            if (!s.empty()) s += '.';
            s += key_;
        }
        return s;
    }

private:
    const Path* parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = 0;
    bool isIndex_ = false;
};

// Carries its own article so that it fits after "found" in a message. The parser keeps signed and
// unsigned integers apart; both read as "an integer" here.
const char* typeName(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    default: return "an unreadable value";
    }
}

class Reader {
public:
    Reader(const std::string& text, std::string name, std::filesystem::path baseDir)
        : text_(text), name_(std::move(name)), baseDir_(std::move(baseDir)) {}

    [[noreturn]] void fail(const Path& path, const std::string& fault) const { fail(path.str(), fault); }
    [[noreturn]] void fail(const std::string& path, const std::string& fault) const {
        std::string where = path.empty() ? "top level" : path;
        // A missing key has no line of its own: report the nearest enclosing value's line.
        std::string probe = path;
        int line = scene_text::lineOf(text_, probe);
        while (line == 0 && !probe.empty()) {
            const auto cut = probe.find_last_of(".[");
            probe = cut == std::string::npos ? std::string() : probe.substr(0, cut);
            line = scene_text::lineOf(text_, probe);
        }
        std::string msg = name_ + ": " + where;
        if (line > 0) msg += " (line " + std::to_string(line) + ")";
        throw SceneFileError(msg + ": " + fault);
    }

    void expectObject(const json& v, const Path& path) const {
        if (!v.is_object()) fail(path, std::string("expected an object, found ") + typeName(v));
    }
    void expectArray(const json& v, const Path& path) const {
        if (!v.is_array()) fail(path, std::string("expected an array, found ") + typeName(v));
    }
    // Refuses keys outside `known` in an object this reader owns entirely.
    void onlyKeys(const json& v, const Path& path, std::initializer_list<const char*> known) const {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (std::none_of(known.begin(), known.end(), [&](const char* k) { return it.key() == k; }))
                fail(member(path, it.key()), "unknown key \"" + it.key() + "\"");
        }
    }
    const json& required(const json& obj, const Path& path, const char* key) const {
        auto it = obj.find(key);
        if (it == obj.end()) fail(member(path, key), "missing");
        return *it;
    }
    double number(const json& v, const Path& path) const {
        if (!v.is_number()) fail(path, std::string("expected a number, found ") + typeName(v));
        const double d = v.get<double>();
        if (!std::isfinite(d)) fail(path, "not a finite number");
        return d;
    }
    int integer(const json& v, const Path& path) const {
        if (!v.is_number_integer()) fail(path, std::string("expected an integer, found ") + typeName(v));
        const auto i = v.get<long long>();
        if (i < -1000000000LL || i > 1000000000LL) fail(path, "integer out of range");
        return static_cast<int>(i);
    }
    int count(const json& v, const Path& path, int minimum) const {
        const int n = integer(v, path);
        if (n < minimum || n > 100000) fail(path, "must be between " + std::to_string(minimum) + " and 100000");
        return n;
    }
    double positive(const json& v, const Path& path) const {
        const double d = number(v, path);
        if (!(d > 0)) fail(path, "must be greater than 0");
        return d;
    }
    std::string string(const json& v, const Path& path) const {
        if (!v.is_string()) fail(path, std::string("expected a string, found ") + typeName(v));
        return v.get<std::string>();
    }
    // An array of exactly n numbers, into out[0..n).
    void numbers(const json& v, const Path& path, std::size_t n, double* out) const {
        if (!v.is_array() || v.size() != n)
            fail(path, "expected an array of " + std::to_string(n) + " numbers, found " +
                           (v.is_array() ? "an array of " + std::to_string(v.size()) : std::string(typeName(v))));
        for (std::size_t i = 0; i < n; ++i) out[i] = number(v[i], element(path, i));
    }
    std::vector<double> numbers(const json& v, const Path& path, std::size_t n) const {
        std::vector<double> out(n);
        numbers(v, path, n, out.data());
        return out;
    }
    Vec3 vec3(const json& v, const Path& path) const {
        double n[3];
        numbers(v, path, 3, n);
        return {n[0], n[1], n[2]};
    }

    // Takes from `root` what the caller keeps (unknown keys, settings, outputs, each object's
    // servers) rather than copying it; the rest of `root` is left as it was.
    LoadedScene read(json& root) {
        LoadedScene out;
        out.scene = std::make_unique<Scene>();
        Scene& scene = *out.scene;
        const Path top;
        expectObject(root, top);
        const int version = integer(required(root, top, "version"), member(top, "version"));
        if (version > kSceneFileVersion)
            fail("version", "version " + std::to_string(version) + " is newer than this host reads (" +
                                std::to_string(kSceneFileVersion) + ")");
        if (version < 1) fail("version", "version " + std::to_string(version) + " is not a scene file version");

        out.extra = json::object();
        for (auto it = root.begin(); it != root.end(); ++it) {
            static const std::set<std::string> known = {"version", "fps", "preview", "frame", "objects", "settings", "outputs"};
            if (!known.count(it.key())) out.extra[it.key()] = std::move(it.value());
        }
        if (auto it = root.find("fps"); it != root.end()) scene.fps = positive(*it, member(top, "fps"));
        if (auto it = root.find("preview"); it != root.end()) {
            const Path preview = member(top, "preview");
            expectObject(*it, preview);
            onlyKeys(*it, preview, {"start", "end"});
            if (auto s = it->find("start"); s != it->end()) scene.previewStart = integer(*s, member(preview, "start"));
            if (auto e = it->find("end"); e != it->end()) scene.previewEnd = integer(*e, member(preview, "end"));
            if (scene.previewEnd < scene.previewStart) fail("preview.end", "ends before preview.start");
        }
        scene.setFrame(scene.previewStart);
        if (auto it = root.find("frame"); it != root.end()) scene.setFrame(integer(*it, member(top, "frame")));
        if (auto it = root.find("settings"); it != root.end()) out.settings = std::move(*it);
        if (auto it = root.find("outputs"); it != root.end()) out.outputs = std::move(*it);

        if (auto it = root.find("objects"); it != root.end()) {
            const Path objects = member(top, "objects");
            expectArray(*it, objects);
            for (std::size_t i = 0; i < it->size(); ++i) readObject((*it)[i], element(objects, i), out);
        }
        return out;
    }

private:
    void readObject(json& v, const Path& path, LoadedScene& out) {
        expectObject(v, path);
        const std::string name = string(required(v, path, "name"), member(path, "name"));
        if (const std::string why = itemNameFault(name); !why.empty())
            fail(member(path, "name"), "the name \"" + printable(name) + "\" " + why);
        if (out.scene->findItemByName(name)) fail(member(path, "name"), "a second object named \"" + name + "\"");
        Item& item = out.scene->addItem(name, ItemType::Object);
        SceneObjectEntry entry;
        entry.item = &item;
        entry.extra = json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            static const std::set<std::string> known = {"name", "mesh", "motion", "weightMaps", "servers"};
            if (!known.count(it.key())) entry.extra[it.key()] = std::move(it.value());
        }
        if (auto it = v.find("mesh"); it != v.end() && !it->is_null())
            item.mesh = std::make_unique<Mesh>(readMesh(*it, member(path, "mesh")));
        if (auto it = v.find("motion"); it != v.end()) readMotion(*it, member(path, "motion"), item.motion, *out.scene);
        if (auto it = v.find("weightMaps"); it != v.end()) {
            const Path mpath = member(path, "weightMaps");
            expectArray(*it, mpath);
            if (!item.mesh && !it->empty()) fail(mpath, "a null object carries no weight maps");
            for (std::size_t i = 0; i < it->size(); ++i) readWeightMap((*it)[i], element(mpath, i), *item.mesh);
        }
        if (auto it = v.find("servers"); it != v.end()) entry.servers = std::move(*it);
        out.objects.push_back(std::move(entry));
    }

    Mesh readMesh(const json& v, const Path& path) {
        expectObject(v, path);
        Mesh mesh;
        const bool hasPrimitive = v.contains("primitive"), hasFile = v.contains("file"), hasPoints = v.contains("points");
        if (hasPrimitive + hasFile + hasPoints != 1)
            fail(path, "needs exactly one of \"primitive\", \"file\" or \"points\"");
        if (hasPrimitive) {
            mesh = readPrimitive(v, path);
        } else if (hasFile) {
            onlyKeys(v, path, {"file", "center"});
            const Path fpath = member(path, "file");
            const std::string file = string(v["file"], fpath);
            std::filesystem::path full = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : baseDir_ / file;
            std::error_code statError;
            const auto status = std::filesystem::status(full, statError);
            if (status.type() == std::filesystem::file_type::not_found)
                fail(fpath, "mesh file \"" + full.string() + "\" not found");
            if (statError) fail(fpath, "cannot open mesh file \"" + full.string() + "\": " + statError.message());
            if (status.type() == std::filesystem::file_type::directory)
                fail(fpath, "\"" + full.string() + "\" is a folder, not a mesh file");
            if (status.type() != std::filesystem::file_type::regular)
                fail(fpath, "\"" + full.string() + "\" is not a regular file");
            try {
                mesh = importMeshFile(full);
                meshFiles_.push_back(full);
            } catch (const SceneFileError& e) {
                fail(fpath, e.what());
            }
        } else {
            onlyKeys(v, path, {"points", "polygons", "center"});
            const Path ppath = member(path, "points");
            const json& points = v["points"];
            expectArray(points, ppath);
            mesh.points.reserve(points.size());
            for (std::size_t i = 0; i < points.size(); ++i) mesh.points.push_back(vec3(points[i], element(ppath, i)));
            if (auto it = v.find("polygons"); it != v.end()) {
                const Path gpath = member(path, "polygons");
                expectArray(*it, gpath);
                mesh.polygons.reserve(it->size());
                for (std::size_t i = 0; i < it->size(); ++i)
                    mesh.polygons.push_back(readPolygon((*it)[i], element(gpath, i), mesh.points.size()));
            }
        }
        if (auto it = v.find("center"); it != v.end()) translateMesh(mesh, vec3(*it, member(path, "center")));
        return mesh;
    }

    Polygon readPolygon(const json& v, const Path& path, std::size_t pointCount) {
        Polygon polygon;
        const json* vertices = &v;
        const Path vertexList = member(path, "vertices");
        const Path* vpath = &path;
        if (v.is_object()) {
            onlyKeys(v, path, {"type", "vertices"});
            if (auto it = v.find("type"); it != v.end()) {
                static const std::map<std::string, PolygonType> types = {
                    {"face", PolygonType::Face},   {"patch", PolygonType::Patch}, {"curve", PolygonType::Curve},
                    {"bone", PolygonType::Bone},   {"metaball", PolygonType::Metaball}, {"text", PolygonType::Text}};
                const std::string t = string(*it, member(path, "type"));
                auto found = types.find(t);
                if (found == types.end())
                    fail(member(path, "type"), "unknown polygon type \"" + t + "\" (expected face, patch, curve, bone, metaball or text)");
                polygon.type = found->second;
            }
            vpath = &vertexList;
            vertices = &required(v, path, "vertices");
        }
        expectArray(*vertices, *vpath);
        polygon.vertices.reserve(vertices->size());
        for (std::size_t i = 0; i < vertices->size(); ++i) {
            const int index = integer((*vertices)[i], element(*vpath, i));
            if (index < 0 || static_cast<std::size_t>(index) >= pointCount)
                fail(element(*vpath, i), "point " + std::to_string(index) + " does not exist (the mesh has " +
                                            std::to_string(pointCount) + " points)");
            polygon.vertices.push_back(index);
        }
        return polygon;
    }

    Mesh readPrimitive(const json& v, const Path& path) {
        const Path ppath = member(path, "primitive");
        const std::string kind = string(v["primitive"], ppath);
        auto get = [&](const char* key) -> const json* {
            auto it = v.find(key);
            return it == v.end() ? nullptr : &*it;
        };
        if (kind == "plane" || kind == "grid") {
            onlyKeys(v, path, {"primitive", "size", "segments", "center"});
            std::vector<double> size = {1, 1};
            std::vector<int> seg = {1, 1};
            if (auto s = get("size")) size = numbers(*s, member(path, "size"), 2);
            if (auto s = get("segments")) seg = counts(*s, member(path, "segments"), 2);
            checkSizes(size, member(path, "size"));
            return makePlane(size[0], size[1], seg[0], seg[1]);
        }
        if (kind == "box") {
            onlyKeys(v, path, {"primitive", "size", "segments", "center"});
            std::vector<double> size = {1, 1, 1};
            std::vector<int> seg = {1, 1, 1};
            if (auto s = get("size")) size = numbers(*s, member(path, "size"), 3);
            if (auto s = get("segments")) seg = counts(*s, member(path, "segments"), 3);
            checkSizes(size, member(path, "size"));
            return makeBox({size[0], size[1], size[2]}, seg[0], seg[1], seg[2]);
        }
        if (kind == "disc") {
            onlyKeys(v, path, {"primitive", "radius", "sides", "center"});
            const double r = get("radius") ? positive(*get("radius"), member(path, "radius")) : 0.5;
            const int sides = get("sides") ? count(*get("sides"), member(path, "sides"), 3) : 16;
            return makeDisc(r, sides);
        }
        if (kind == "sphere") {
            onlyKeys(v, path, {"primitive", "radius", "sides", "rings", "center"});
            const double r = get("radius") ? positive(*get("radius"), member(path, "radius")) : 0.5;
            const int sides = get("sides") ? count(*get("sides"), member(path, "sides"), 3) : 16;
            const int rings = get("rings") ? count(*get("rings"), member(path, "rings"), 2) : 8;
            return makeSphere(r, sides, rings);
        }
        fail(ppath, "unknown primitive \"" + kind + "\" (expected plane, grid, box, disc or sphere)");
    }

    std::vector<int> counts(const json& v, const Path& path, std::size_t n) const {
        if (!v.is_array() || v.size() != n)
            fail(path, "expected an array of " + std::to_string(n) + " integers, found " + typeName(v));
        std::vector<int> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(count(v[i], element(path, i), 1));
        return out;
    }
    void checkSizes(const std::vector<double>& size, const Path& path) const {
        for (std::size_t i = 0; i < size.size(); ++i)
            if (!(size[i] > 0)) fail(element(path, i), "must be greater than 0");
    }

    void readMotion(const json& v, const Path& path, Motion& motion, const Scene& scene) {
        expectObject(v, path);
        onlyKeys(v, path, {"position", "rotation", "scale"});
        const double degrees = std::numbers::pi / 180.0;
        auto channel = [&](const char* key, MotionChannel& into, double factor) {
            auto it = v.find(key);
            if (it == v.end()) return;
            const Path cpath = member(path, key);
            expectArray(*it, cpath);
            for (std::size_t i = 0; i < it->size(); ++i) {
                const Path kpath = element(cpath, i);
                const json& k = (*it)[i];
                expectObject(k, kpath);
                const bool angles = factor != 1.0;
                if (angles) onlyKeys(k, kpath, {"frame", "time", "value", "radians"});
                else onlyKeys(k, kpath, {"frame", "time", "value"});
                const bool hasFrame = k.contains("frame"), hasTime = k.contains("time");
                if (hasFrame == hasTime) fail(kpath, "needs exactly one of \"frame\" or \"time\"");
                const double t = hasFrame ? scene.timeOfFrame(number(k["frame"], member(kpath, "frame")))
                                          : number(k["time"], member(kpath, "time"));
                // A rotation key gives degrees ("value") or radians ("radians"); radians are
                // taken as written, so a saved rotation reads back bit for bit.
                if (angles && k.contains("radians")) {
                    if (k.contains("value")) fail(kpath, "needs exactly one of \"value\" or \"radians\"");
                    into.setKey(t, vec3(k["radians"], member(kpath, "radians")));
                    continue;
                }
                into.setKey(t, vec3(required(k, kpath, "value"), member(kpath, "value")) * factor);
            }
        };
        channel("position", motion.position, 1.0);
        channel("rotation", motion.rotation, degrees);
        channel("scale", motion.scale, 1.0);
    }

    void readWeightMap(const json& v, const Path& path, Mesh& mesh) {
        expectObject(v, path);
        onlyKeys(v, path, {"name", "values", "ramp", "constant"});
        WeightMap map;
        map.name = string(required(v, path, "name"), member(path, "name"));
        if (map.name.empty()) fail(member(path, "name"), "must not be empty");
        if (mesh.findWeightMap(map.name)) fail(member(path, "name"), "a second weight map named \"" + map.name + "\"");
        const int sources = v.contains("values") + v.contains("ramp") + v.contains("constant");
        if (sources != 1) fail(path, "needs exactly one of \"values\", \"ramp\" or \"constant\"");
        const std::size_t n = mesh.points.size();
        if (auto it = v.find("values"); it != v.end()) {
            const Path vpath = member(path, "values");
            expectArray(*it, vpath);
            if (it->size() != n)
                fail(vpath, "has " + std::to_string(it->size()) + " values for a mesh of " + std::to_string(n) + " points");
            for (std::size_t i = 0; i < n; ++i) {
                const json& w = (*it)[i];
                if (w.is_null()) map.values.emplace_back();
                else map.values.emplace_back(static_cast<float>(number(w, element(vpath, i))));
            }
        } else if (auto it = v.find("constant"); it != v.end()) {
            const float w = static_cast<float>(number(*it, member(path, "constant")));
            map.values.assign(n, w);
        } else {
            const Path rpath = member(path, "ramp");
            const json& r = v["ramp"];
            expectObject(r, rpath);
            onlyKeys(r, rpath, {"axis", "start", "end"});
            const std::string axis = string(required(r, rpath, "axis"), member(rpath, "axis"));
            if (axis != "x" && axis != "y" && axis != "z") fail(member(rpath, "axis"), "expected \"x\", \"y\" or \"z\", found \"" + axis + "\"");
            const double start = number(required(r, rpath, "start"), member(rpath, "start"));
            const double end = number(required(r, rpath, "end"), member(rpath, "end"));
            if (start == end) fail(member(rpath, "end"), "equals start");
            for (const Vec3& p : mesh.points) {
                const double c = axis == "x" ? p.x : axis == "y" ? p.y : p.z;
                map.values.emplace_back(static_cast<float>(std::clamp((c - start) / (end - start), 0.0, 1.0)));
            }
        }
        mesh.weightMaps.push_back(std::move(map));
    }

    const std::string& text_;  // the scene's text, for the line of a fault
    std::string name_;
    std::filesystem::path baseDir_;
public:
    std::vector<std::filesystem::path> meshFiles_;  // the mesh files read, in the order read
private:
};

[[noreturn]] void refuseSize(const std::string& name, std::uintmax_t bytes) {
    throw SceneFileError(name + ": " + std::to_string(bytes / 1000000) + " MB, more than a scene file may hold (" +
                         std::to_string(kLargestSceneText / 1000000) +
                         " MB): give large meshes as mesh files (\"mesh\": {\"file\": ...})");
}

}  // namespace

Mesh importMeshFile(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (ext == ".lwo") return readLwoFile(file);
    Assimp::Importer importer;
    // Only positions matter; dropping normals and texture coordinates lets points that the file
    // shares between faces be joined back into one point.
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_NORMALS | aiComponent_TANGENTS_AND_BITANGENTS |
                                                            aiComponent_COLORS | aiComponent_TEXCOORDS);
    const aiScene* scene = importer.ReadFile(file.string(), aiProcess_RemoveComponent | aiProcess_JoinIdenticalVertices);
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        // The importer leaves its reason empty for a file it read only in part.
        std::string why = importer.GetErrorString();
        if (why.empty()) why = scene ? "the file is incomplete or damaged" : "the importer could not read it";
        throw SceneFileError("cannot read mesh file \"" + file.string() + "\": " + why);
    }
    Mesh mesh;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* am = scene->mMeshes[m];
        const int base = static_cast<int>(mesh.points.size());
        for (unsigned i = 0; i < am->mNumVertices; ++i)
            mesh.points.push_back({am->mVertices[i].x, am->mVertices[i].y, am->mVertices[i].z});
        for (unsigned f = 0; f < am->mNumFaces; ++f) {
            Polygon p;
            for (unsigned k = 0; k < am->mFaces[f].mNumIndices; ++k)
                p.vertices.push_back(base + static_cast<int>(am->mFaces[f].mIndices[k]));
            mesh.polygons.push_back(std::move(p));
        }
    }
    if (mesh.points.empty()) throw SceneFileError("mesh file \"" + file.string() + "\" holds no points");
    return mesh;
}

LoadedScene loadSceneText(const std::string& text, const std::string& name, const std::filesystem::path& baseDir) {
    if (text.size() > kLargestSceneText) refuseSize(name, text.size());
    json root = scene_text::parseSceneJson(text, name);
    Reader reader(text, name, baseDir);
    LoadedScene out = reader.read(root);
    out.file = name;
    out.meshFiles = std::move(reader.meshFiles_);
    return out;
}

LoadedScene loadSceneFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SceneFileError(file.string() + ": cannot open the scene file");
    // Refused before it is read into memory.
    std::error_code ec;
    if (const auto size = std::filesystem::file_size(file, ec); !ec && size > kLargestSceneText)
        refuseSize(file.string(), size);
    std::ostringstream text;
    text << in.rdbuf();
    LoadedScene out = loadSceneText(text.str(), file.string(), file.parent_path());
    out.file = file;
    return out;
}

// Catches std::exception, not just SceneFileError, so filesystem and memory errors also become a
// message. *error is written only on failure, and the pointer may be null.
std::optional<LoadedScene> tryLoadSceneFile(const std::filesystem::path& file, std::string* error) {
    try {
        return loadSceneFile(file);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace veltra::host
