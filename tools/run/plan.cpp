#include "tools/run/plan.h"

#include "tools/run/output_folder.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "host/scene/output_names.h"
#include "host/model/scene.h"
#include "host/scene/scene_file.h"
#include "tools/run/run.h"

namespace veltra::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        const long v = std::stol(text, &used);
        if (used != text.size() || v < -kLargestFrame || v > kLargestFrame) return false;
        value = static_cast<int>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Parses a list of view names; answers an empty text or the fault.
std::string parseViews(const std::vector<std::string>& names, std::vector<host::ViewKind>& out) {
    static const std::map<std::string, host::ViewKind> kNames = {{"front", host::ViewKind::Front},
                                                                 {"top", host::ViewKind::Top},
                                                                 {"side", host::ViewKind::Side},
                                                                 {"perspective", host::ViewKind::Perspective}};
    out.clear();
    // "none" counts only when it stands alone and leaves the list empty; beside other names it is
    // looked up like them and refused.
    if (names.size() == 1 && names[0] == "none") return {};
    for (const std::string& n : names) {
        auto it = kNames.find(n);
        if (it == kNames.end()) return "\"" + n + "\" is not a view (front, top, side, perspective or none)";
        // A repeated view is dropped and the first mention keeps its place, so "top,front,top"
        // gives top, front.
        if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
    }
    return {};
}

// The scene's "outputs.pictures": true, false or {"frames", "views", "sheet", "size"}.
void readPictures(const json& p, Plan& plan, const SceneFault& sceneFault) {
    if (p.is_boolean()) {
        // true changes nothing, so the default choice of frames stays.
        if (!p.get<bool>()) plan.pictures.kind = PictureFrames::Kind::None;
        return;
    }
    if (!p.is_object()) throw sceneFault("outputs.pictures", "expected true, false or an object");
    for (const auto& [key, v] : p.items()) {
        const std::string place = "outputs.pictures." + key;
        if (key == "frames") {
            if (!v.is_string() && !v.is_array())
                throw sceneFault(place, "expected \"last\", \"all\", \"none\" or a list of frames");
            readFrames(v, plan.pictures, place, sceneFault);
        } else if (key == "views") {
            if (!v.is_array()) throw sceneFault(place, "expected a list of views");
            std::vector<std::string> names;
            for (const json& e : v) {
                if (!e.is_string()) throw sceneFault(place, "expected view names");
                names.push_back(e.get<std::string>());
            }
            if (std::string f = parseViews(names, plan.views); !f.empty()) throw sceneFault(place, f);
        } else if (key == "sheet") {
            if (!v.is_boolean()) throw sceneFault(place, "expected true or false");
            plan.sheet = v.get<bool>();
        } else if (key == "size") {
            if (!v.is_number_integer() || v.get<int>() < 64 || v.get<int>() > 4096)
                throw sceneFault(place, "expected the pixels of one view, 64..4096");
            plan.size = v.get<int>();
        } else {
            throw sceneFault(place, "unknown key (known: frames, views, sheet, size)");
        }
    }
}

}  // namespace

void fail(const std::string& message) { throw RunError(message); }

// The set sorts the frames and merges overlaps. Listed ranges are clipped to the run: with a run
// of 1:60, the list 50:70,55 gives 50 to 60 once each, and a range wholly outside adds nothing.
// The result can therefore be empty even for a list that parsed well.
std::vector<int> PictureFrames::resolve(const FrameRange& run) const {
    std::set<int> frames;
    switch (kind) {
        case Kind::Last: frames.insert(run.last); break;
        case Kind::All:
            for (int f = run.first; f <= run.last; ++f) frames.insert(f);
            break;
        case Kind::None: break;
        case Kind::List:
            for (const FrameRange& r : list)
                for (int f = std::max(r.first, run.first); f <= std::min(r.last, run.last); ++f) frames.insert(f);
            break;
    }
    return {frames.begin(), frames.end()};
}

// Strips spaces and tabs only; a text of nothing else becomes empty. For "  a b " the first kept
// index is 2 and the last 4, so three characters are taken and the inner space stays.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// An empty part between commas is kept, so "a,,b" gives three entries, but getline yields nothing
// after a final comma: "a,b," gives two. An empty text gives none.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) out.push_back(trim(part));
    return out;
}

std::string parsePictures(const std::string& text, PictureFrames& out) {
    const std::string t = trim(text);
    if (t == "last") out.kind = PictureFrames::Kind::Last;
    else if (t == "all") out.kind = PictureFrames::Kind::All;
    else if (t == "none") out.kind = PictureFrames::Kind::None;
    else {
        out.kind = PictureFrames::Kind::List;
        out.list.clear();
        for (const std::string& part : splitList(t)) {
            FrameRange r;
            if (!parseFrameRange(part, r)) return framesFault(part);
            out.list.push_back(r);
        }
        if (out.list.empty()) return "expected last, all, none or a list of frames such as 10,20,30:40";
    }
    return {};
}

std::string textOf(const json& v, const std::string& place, const SceneFault& fault) {
    if (!v.is_string() || v.get<std::string>().empty()) throw fault(place, "expected a name");
    return v.get<std::string>();
}

host::Vec3 vectorOf(const json& v, const std::string& place, const SceneFault& fault) {
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
        throw fault(place, "expected [x, y, z]");
    return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
}

bool switchValue(const json& v, const std::string& place, const SceneFault& fault) {
    if (!v.is_boolean()) throw fault(place, "expected true or false");
    return v.get<bool>();
}

void readFrames(const json& v, PictureFrames& out, const std::string& place, const SceneFault& fault) {
    std::string text;
    if (v.is_string()) text = v.get<std::string>();
    else if (v.is_number_integer()) text = v.dump();
    else if (v.is_array()) {
        for (const json& f : v) {
            if (!f.is_number_integer() && !f.is_string()) throw fault(place, "expected frames and \"A:B\" ranges");
            if (!text.empty()) text += ',';
            text += f.is_string() ? f.get<std::string>() : f.dump();
        }
    } else throw fault(place, "expected \"last\", \"all\" or a list of frames");
    if (std::string f = parsePictures(text, out); !f.empty()) throw fault(place, f);
}

void readFileOutput(const json& v, FileOutput& out, const std::string& place, const std::string& ext,
                    const SceneFault& fault) {
    if (v.is_boolean()) {
        out.on = v.get<bool>();
        return;
    }
    if (!v.is_object()) throw fault(place, "expected true, false or {\"emitter\": ..., \"file\": ...}");
    // Giving an object switches the output on by itself; an "on": false inside it is read in the
    // loop below and wins.
    out.on = true;
    for (const auto& [key, e] : v.items()) {
        if (key == "emitter") out.emitter = textOf(e, place + ".emitter", fault);
        else if (key == "file") {
            out.file = textOf(e, place + ".file", fault);
            // Written into the output folder and nowhere else: a plain file name.
            if (std::string why = host::OutputNames::plainNameFault(out.file); !why.empty()) throw fault(place + ".file", why);
            // The comparison is case-sensitive, so ".VLP" does not pass for ".vlp".
            if (fs::path(out.file).extension() != ext) throw fault(place + ".file", "expected a " + ext + " file name");
        } else if (key == "on") out.on = switchValue(e, place + ".on", fault);
        else throw fault(place + "." + key, "unknown key (known: emitter, file, on)");
    }
    // Checked after the loop so that the order of the keys does not matter. Without an emitter the
    // output covers every emitter, and one file name cannot serve them all.
    if (!out.file.empty() && out.emitter.empty())
        throw fault(place + ".file", "a file name needs the \"emitter\" it is written from");
}

Plan makePlan(const RunOptions& options, const host::LoadedScene& loaded) {
    const std::string file = loaded.file.string();
    const SceneFault sceneFault = [&](const std::string& place, const std::string& fault) -> RunError {
        return RunError(file + ": " + place + ": " + fault);
    };
    Plan plan;
    plan.frames = {loaded.scene->previewStart, loaded.scene->previewEnd};

    auto stageOf = [](const std::string& name) -> const Stage* {
        for (const Stage& s : stages())
            if (name == s.name) return &s;
        return nullptr;
    };

    const json& outputs = loaded.outputs;
    if (!outputs.is_null() && !outputs.is_object()) throw sceneFault("outputs", "expected an object");
    if (outputs.is_object()) {
        for (const auto& [key, v] : outputs.items()) {
            const std::string place = "outputs." + key;
            if (key == "frames" || key == "pictures") continue;
            const Stage* stage = stageOf(key);
            if (key == "sheet") plan.sheet = switchValue(v, place, sceneFault);
            else if (key == "keepGoing") plan.keepGoing = switchValue(v, place, sceneFault);
            else if (key == "up") {
                if (!v.is_string()) throw sceneFault(place, "expected \"y\" or \"z\"");
                if (std::string f = parseUpAxis(v.get<std::string>(), plan.up); !f.empty()) throw sceneFault(place, f);
            }
            else if (stage && stage->read) stage->read(v, place, plan, *loaded.scene, sceneFault);
            else if (stage && stage->switchOf) *stage->switchOf(plan) = switchValue(v, place, sceneFault);
            else {
                std::string known = "frames, pictures, sheet, keepGoing, up";
                for (const std::string& name : outputNames()) known += ", " + name;
                throw sceneFault(place, "unknown output (known: " + known + ")");
            }
        }
        if (outputs.contains("frames")) {
            const json& f = outputs["frames"];
            auto frame = [](const json& n) {
                return n.is_number_integer() && n.get<long long>() >= -kLargestFrame && n.get<long long>() <= kLargestFrame;
            };
            if (f.is_string()) {
                if (!parseFrameRange(f.get<std::string>(), plan.frames))
                    throw sceneFault("outputs.frames", "expected \"A:B\" or [A, B]: " + framesFault(f.get<std::string>()));
            } else if (f.is_array() && f.size() == 2 && frame(f[0]) && frame(f[1])) {
                plan.frames = {f[0].get<int>(), f[1].get<int>()};
            } else if (f.is_array() && f.size() == 2 && f[0].is_number_integer() && f[1].is_number_integer()) {
                throw sceneFault("outputs.frames", "frames are whole numbers from " + std::to_string(-kLargestFrame) +
                                                       " to " + std::to_string(kLargestFrame));
            } else {
                throw sceneFault("outputs.frames", "expected \"A:B\" or [A, B]");
            }
            if (plan.frames.last < plan.frames.first)
                throw sceneFault("outputs.frames", "the last frame comes before the first");
        }
        if (outputs.contains("pictures")) readPictures(outputs["pictures"], plan, sceneFault);
    }

    if (options.frames) plan.frames = *options.frames;
    if (options.pictures)
        if (std::string f = parsePictures(*options.pictures, plan.pictures); !f.empty()) fail("--pictures: " + f);
    if (options.views)
        if (std::string f = parseViews(splitList(*options.views), plan.views); !f.empty()) fail("--views: " + f);
    if (options.sheet) plan.sheet = *options.sheet;
    if (options.size) plan.size = *options.size;
    if (options.renderFrames)
        if (std::string f = parsePictures(*options.renderFrames, plan.render.frames); !f.empty())
            fail("--render-frames: " + f);
    if (options.vdbFrames)
        if (std::string f = parsePictures(*options.vdbFrames, plan.vdb.frames); !f.empty()) fail("--vdb-frames: " + f);
    if (options.pointsFrames)
        if (std::string f = parsePictures(*options.pointsFrames, plan.points.frames); !f.empty())
            fail("--points-frames: " + f);
    if (options.up)
        if (std::string f = parseUpAxis(*options.up, plan.up); !f.empty()) fail("--up: " + f);
    if (options.voxelSize || options.radius || options.grids) {
        if (options.voxelSize) plan.volume.voxelSize = *options.voxelSize;
        if (options.radius) plan.volume.radius = *options.radius;
        if (options.grids) plan.volume.grids = splitList(*options.grids);
        // The scene's settings were checked where they stand; these are the command line's over them.
        if (std::string f = checkVolumeOptions(plan.volume, options.voxelSize.has_value(), options.radius.has_value(),
                                                  options.grids.has_value()); !f.empty()) fail(f);
    }
    for (const std::string& name : options.on) {
        const Stage* stage = stageOf(name);
        if (!stage || !stage->switchOf) fail("--only: \"" + name + "\" is not an output");
        if (name == "replay" && plan.replays.empty())
            fail("--only: replay needs the scene's outputs.replay.player");
        *stage->switchOf(plan) = true;
    }
    for (const std::string& name : options.off) {
        const Stage* stage = stageOf(name);
        if (!stage || !stage->switchOf) fail("\"" + name + "\" is not an output");
        *stage->switchOf(plan) = false;
    }
    if (plan.frames.last < plan.frames.first) fail("--frames: the last frame comes before the first");
    for (const auto& [output, name, flag] : {std::tuple{&plan.vdb, "vdb", &options.vdbFrames},
                                             std::tuple{&plan.points, "points", &options.pointsFrames}})
        if (output->on && output->frames.resolve(plan.frames).empty())
            fail((flag->has_value() ? std::string("--") + name + "-frames" : file + ": outputs." + name + ".frames") +
                 ": no frame of the run is asked for");
    plan.out = options.out.empty() ? defaultOutputFolder(options.scene) : options.out;
    return plan;
}

std::string framesFault(const std::string& text) {
    return "\"" + text + "\" is not A:B (A <= B) or a single frame, each a whole number from " +
           std::to_string(-kLargestFrame) + " to " + std::to_string(kLargestFrame);
}

// A single number is a range of one frame: "30" gives 30 to 30. The split is at the first colon,
// so "1:2:3" fails because "2:3" is not a whole number. The caller's range is written only on
// success and never comes out reversed.
bool parseFrameRange(const std::string& text, FrameRange& range) {
    const std::string t = trim(text);
    const auto colon = t.find(':');
    FrameRange r;
    if (colon == std::string::npos) {
        if (!parseInt(t, r.first)) return false;
        r.last = r.first;
    } else if (!parseInt(trim(t.substr(0, colon)), r.first) || !parseInt(trim(t.substr(colon + 1)), r.last)) {
        return false;
    }
    if (r.last < r.first) return false;
    range = r;
    return true;
}

fs::path defaultOutputFolder(const fs::path& scene) {
    std::string name = scene.stem().string();
    if (name == "scene" && scene.has_parent_path()) {
        // The folder's own name, "../scene.json" too: the name of the folder ".." is.
        std::error_code ec;
        const fs::path folder = fs::weakly_canonical(fs::absolute(scene), ec).parent_path().filename();
        if (!ec && !folder.empty()) name = folder.string();
    }
    return defaultFolderFor(name);
}

}  // namespace veltra::tools
