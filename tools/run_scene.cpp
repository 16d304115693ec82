/*
 * Plays a scene's frames through the Veltra module and writes pictures, a contact sheet, an
 * animation, bakes, replays, exports, opacity renders and a saved scene. runScene is the way in:
 * it calls run and turns an exception into a message and status 1. run first has makePlan merge
 * the defaults, the scene's "outputs" and the command line into a Plan, then gets the servers,
 * computes the frames and goes through the output blocks in a fixed order. Those blocks share the
 * scene's current frame and the recorded views, which the announce lambda changes together; the
 * sheet, replay and render blocks therefore go back to the last frame when they are done. File
 * faults end the run through fail, while Ctrl-C only sets a flag that the loops look at between
 * steps.
 */
#include "tools/run_scene.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/pictures/contact_sheet.h"
#include "host/services/driver.h"
#include "host/pictures/gif_writer.h"
#include "host/services/module_loader.h"
#include "host/panels/panels.h"
#include "host/pictures/renderer.h"
#include "host/scene/scene_actions.h"
#include "host/scene/scene_file.h"
#include "host/scene/scene_save.h"
#include "host/scene/scene_servers.h"
#include "host/services/standin_host.h"
#include "host/services/texture_layers.h"
#include "host/services/texture_services.h"
#include "host/pictures/viewport.h"


namespace veltra::tools {
namespace {

using nlohmann::json;
using host::SceneFileError;
namespace fs = std::filesystem;

// A fault of the run that is reported as it stands ("file: place: fault" for the scene's).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws the RunError that runScene prints as it stands, so the message has to name its file or
// option itself. Being noreturn, it can close a check after which a pointer is used without a
// further test.
[[noreturn]] void fail(const std::string& message) { throw RunError(message); }

// Ctrl-C while the frames are played: the run stops after the frame being computed, writes the
// pictures of the frames it reached and says so. A second Ctrl-C ends the process as usual.
volatile std::sig_atomic_t gInterrupted = 0;
// Does no more than a signal handler may: it sets a sig_atomic_t and calls signal for the very
// signal being handled. The stopping itself is left to the loops that read the flag. Putting the
// default action back here is what lets a second Ctrl-C end a run stuck in a long frame.
extern "C" void onInterrupt(int) {
    gInterrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}
// Installs the handler for the length of a block and puts the former one back at its end. The
// constructor also clears the flag, so whoever needs to know about an interrupt from an earlier
// scope must have copied it out by then; run does so with its cancelled variable.
struct InterruptScope {
    InterruptScope() {
        gInterrupted = 0;
        previous = std::signal(SIGINT, onInterrupt);
        if (previous == SIG_IGN) std::signal(SIGINT, SIG_IGN);  // a run started with Ctrl-C ignored keeps it so
    }
    // SIG_ERR says that installing the handler failed, and it is not a handler that could be put
    // back, so the default action stands in for it.
    ~InterruptScope() { std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous); }
    void (*previous)(int) = SIG_DFL;
};

// Reads a whole number within plus or minus 1000000 and leaves value alone on failure. stol stops
// at the first character it cannot use, so "12x" gives used 2 against a size of 3 and is refused.
// Text without digits and numbers too big for a long come back as exceptions. The limit keeps the
// cast to int exact and leaves room for sums of frame numbers.
bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        const long v = std::stol(text, &used);
        if (used != text.size() || v < -1000000 || v > 1000000) return false;
        value = static_cast<int>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Cuts spaces and tabs from both ends and keeps those inside. Blank text gives an empty result
// through the early return, without which the length below would be worked out from npos. For "  a
// b " b is 2, the last kept position is 4 and the length is 3.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Splits at commas and trims each part. An empty part in the middle is kept, so "10,,20" gives
// three parts and the caller's parser refuses the blank one. A trailing comma adds no part, and
// empty text gives an empty list.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) out.push_back(trim(part));
    return out;
}

// Which frames get pictures: "last", "all", "none" or a list of frames and ranges.
struct PictureFrames {
    // The list counts only for Kind::List; the other kinds ignore what is in it. The default,
    // Last, is what a scene without "pictures" or render "frames" gets.
    enum class Kind { Last, All, None, List } kind = Kind::Last;
    std::vector<FrameRange> list;

    // Turns the choice into frame numbers for the range given. The set sorts them and drops
    // duplicates, so overlapping ranges yield a frame once. The result can be empty, for None or
    // for a list that lies wholly outside the range, and callers have to cope with that.
    std::vector<int> resolve(const FrameRange& run) const {
        std::set<int> frames;
        switch (kind) {
            case Kind::Last: frames.insert(run.last); break;
            case Kind::All:
                for (int f = run.first; f <= run.last; ++f) frames.insert(f);
                break;
            case Kind::None: break;
            case Kind::List:
                // Each listed range is clipped to the run, and what lies outside is dropped
                // without a fault. With a run of 0:20 the list 10,15:30 gives 10 and 15 to 20; an
                // entry 40 gives a loop from 40 to 20, which does nothing.
                for (const FrameRange& r : list)
                    for (int f = std::max(r.first, run.first); f <= std::min(r.last, run.last); ++f) frames.insert(f);
                break;
        }
        return {frames.begin(), frames.end()};
    }
};

// Parses a pictures text; answers an empty text or the fault.
std::string parsePictures(const std::string& text, PictureFrames& out) {
    // The three words are matched after trimming and with their case as written. Other text is
    // read as a list, so a misspelt word is reported as a part that is not a frame or a range.
    const std::string t = trim(text);
    if (t == "last") out.kind = PictureFrames::Kind::Last;
    else if (t == "all") out.kind = PictureFrames::Kind::All;
    else if (t == "none") out.kind = PictureFrames::Kind::None;
    else {
        out.kind = PictureFrames::Kind::List;
        // The list is emptied first because the same object can be filled twice: from the scene's
        // "outputs" and then from the command line, whose list replaces the scene's and is not
        // added to it.
        out.list.clear();
        for (const std::string& part : splitList(t)) {
            FrameRange r;
            if (!parseFrameRange(part, r)) return "\"" + part + "\" is not a frame or a range A:B";
            out.list.push_back(r);
        }
        // Reached with no entries only when the text itself was blank, as splitList then returns
        // no parts and the loop has nothing to refuse.
        if (out.list.empty()) return "expected last, all, none or a list of frames such as 10,20,30:40";
    }
    return {};
}

// Parses a list of view names; answers an empty text or the fault.
std::string parseViews(const std::vector<std::string>& names, std::vector<host::ViewKind>& out) {
    // The names in this table are the same ones viewFileName puts into the picture names, so a new
    // view has to be added in both places.
    static const std::map<std::string, host::ViewKind> kNames = {{"front", host::ViewKind::Front},
                                                                 {"top", host::ViewKind::Top},
                                                                 {"side", host::ViewKind::Side},
                                                                 {"perspective", host::ViewKind::Perspective}};
    out.clear();
    // "none" counts only when it stands alone; next to other names it is looked up like them and
    // refused. An empty list of names has the same result: no view is drawn singly, while the
    // sheet has its own switch and is not affected.
    if (names.size() == 1 && names[0] == "none") return {};
    for (const std::string& n : names) {
        auto it = kNames.find(n);
        if (it == kNames.end()) return "\"" + n + "\" is not a view (front, top, side, perspective or none)";
        // A view named twice is kept once, at its first place, so its picture is not drawn and
        // listed twice.
        if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
    }
    return {};
}

const char* viewFileName(host::ViewKind v) {
    switch (v) {
        case host::ViewKind::Front: return "front";
        case host::ViewKind::Top: return "top";
        case host::ViewKind::Side: return "side";
        case host::ViewKind::Perspective: return "perspective";
    }
    return "view";
}

// One emitter's file output ("bake", "pfx"): every emitter to <item>.<ext>, or the one named.
struct FileOutput {
    // An output is switched on or off apart from its emitter and file names, so names given in the
    // scene survive "on": false and still count when the command line switches the output on
    // again.
    bool on = true;
    std::string emitter;  // empty: every emitter
    std::string file;     // empty: <emitter item>.<ext>; relative names go into the output folder
};

// The replay of a bake on a player item.
struct ReplayOutput {
    // Kept so that faults found long after parsing, when the servers exist or the bake is done,
    // can still point at the entry in the scene file.
    std::string place;  // "outputs.replay" or "outputs.replay[1]"
    std::string player;
    std::string emitter;  // whose bake; empty: the first emitter baked
    int offset = 0;
};

// Opacity renders: a "VeltraOpacity" layer on an object, rendered through a camera.
struct RenderOutput {
    // The frames here are resolved against the whole computed range, from the preview start to the
    // last frame, and not against the range the pictures use. A render of a frame before the first
    // picture frame is therefore possible.
    bool on = true;
    PictureFrames frames;  // default: the last frame
    std::string object;    // empty: a box around the data object's gas
    std::string data;      // the "Data Object": empty: the first emitter
    std::optional<double> range;  // "Particle Range" (scene units)
    bool hasCamera = false;
    host::Camera camera;
    int width = 256, height = 256;
};

// Everything the run produces, resolved from the command line, then the scene's "outputs", then
// the defaults.
struct Plan {
    // Both ends belong to the range. After a cancelled run the last one is moved back to the frame
    // reached, so code after the computation must read it from here and not from the options.
    FrameRange frames;
    PictureFrames pictures;
    std::vector<host::ViewKind> views{host::kAllViews.begin(), host::kAllViews.end()};
    bool sheet = true;
    int size = 512;
    bool contactSheet = true;
    bool animation = true;
    FileOutput bake;
    bool replayOn = false;  // only when the scene names a player
    std::vector<ReplayOutput> replays;
    FileOutput pfx;
    RenderOutput render;
    bool saveScene = true;
    fs::path out;

    // Maps the names used by --only and its counterpart to the plan's own switches. The pointer
    // leads into this Plan and is good only as long as the object stays where it is. Null means
    // the name is no switch, as for "frames", "pictures" and "sheet", and the callers report it.
    bool* switchOf(const std::string& name) {
        if (name == "contactSheet") return &contactSheet;
        if (name == "animation") return &animation;
        if (name == "bake") return &bake.on;
        if (name == "replay") return &replayOn;
        if (name == "pfx") return &pfx.on;
        if (name == "render") return &render.on;
        if (name == "saveScene") return &saveScene;
        return nullptr;
    }
};

using SceneFault = std::function<RunError(const std::string& place, const std::string& fault)>;

// Empty text is refused because the output structs use an empty string for "not given": an
// "emitter" of "" would otherwise quietly mean the default.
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

// "bake" / "pfx": true, false or {"emitter": "Burner", "file": "fire.vlp"}.
void readFileOutput(const json& v, FileOutput& out, const std::string& place, const std::string& ext,
                    const SceneFault& fault) {
    if (v.is_boolean()) {
        out.on = v.get<bool>();
        return;
    }
    if (!v.is_object()) throw fault(place, "expected true, false or {\"emitter\": ..., \"file\": ...}");
    // Set before the keys are read, so that naming an emitter or file is enough to ask for the
    // output, while an "on" key still has the last word wherever it stands in the object.
    out.on = true;
    for (const auto& [key, e] : v.items()) {
        if (key == "emitter") out.emitter = textOf(e, place + ".emitter", fault);
        else if (key == "file") {
            out.file = textOf(e, place + ".file", fault);
            if (fs::path(out.file).extension() != ext) throw fault(place + ".file", "expected a " + ext + " file name");
        } else if (key == "on") out.on = switchValue(e, place + ".on", fault);
        else throw fault(place + "." + key, "unknown key (known: emitter, file, on)");
    }
    // Tested after the loop because the keys can come in either order. Without an emitter the
    // output goes through each VeltraGenerator in turn, and one fixed file name would make them
    // overwrite each other.
    if (!out.file.empty() && out.emitter.empty())
        throw fault(place + ".file", "a file name needs the \"emitter\" it is written from");
}

// Builds the plan in layers, each overriding the one before: the member defaults, the scene's
// preview range, the scene's "outputs", then the command line. Scene faults are thrown with file
// and place, option faults with the option's name. It writes nothing and needs only the loaded
// scene, so run can call it before the module is touched.
Plan makePlan(const RunOptions& options, const host::LoadedScene& loaded) {
    const std::string file = loaded.file.string();
    // Returns the error instead of throwing it, so the throw stands at the place of the fault and
    // the readers that take a SceneFault can use it the same way.
    const SceneFault sceneFault = [&](const std::string& place, const std::string& fault) -> RunError {
        return RunError(file + ": " + place + ": " + fault);
    };
    Plan plan;
    plan.frames = {loaded.scene->previewStart, loaded.scene->previewEnd};

    const json& outputs = loaded.outputs;
    if (!outputs.is_null() && !outputs.is_object()) throw sceneFault("outputs", "expected an object");
    if (outputs.is_object()) {
        for (const auto& [key, v] : outputs.items()) {
            const std::string place = "outputs." + key;
            // These two are read after the loop. They are named here only so that the last branch
            // does not refuse them as unknown outputs.
            if (key == "frames" || key == "pictures") continue;
            if (key == "sheet") plan.sheet = switchValue(v, place, sceneFault);
            else if (key == "contactSheet") plan.contactSheet = switchValue(v, place, sceneFault);
            else if (key == "animation") plan.animation = switchValue(v, place, sceneFault);
            else if (key == "saveScene") plan.saveScene = switchValue(v, place, sceneFault);
            else if (key == "bake") readFileOutput(v, plan.bake, place, ".vlp", sceneFault);
            else if (key == "pfx") readFileOutput(v, plan.pfx, place, ".pfx", sceneFault);
            else if (key == "replay") {
                // With false the list of replays stays empty as well, so a later --only replay is
                // refused: there would be no player to load the bake into.
                if (v.is_boolean() && !v.get<bool>()) continue;
                if (!v.is_object() && !v.is_array())
                    throw sceneFault(place, "expected {\"player\": \"Item\", \"offset\": 10}, a list of them, or false");
                // A single object is wrapped into a list of one, so that both spellings go through
                // the same loop. The place keeps the spelling used: "outputs.replay" for the
                // object, "outputs.replay[0]" for the first entry of a list.
                const json entries = v.is_array() ? v : json::array({v});
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    ReplayOutput r;
                    r.place = v.is_array() ? place + "[" + std::to_string(i) + "]" : place;
                    if (!entries[i].is_object()) throw sceneFault(r.place, "expected {\"player\": \"Item\", \"offset\": 10}");
                    for (const auto& [k, e] : entries[i].items()) {
                        const std::string at = r.place + "." + k;
                        if (k == "player") r.player = textOf(e, at, sceneFault);
                        else if (k == "emitter") r.emitter = textOf(e, at, sceneFault);
                        else if (k == "offset") {
                            if (!e.is_number_integer() || e.get<long>() < -100000 || e.get<long>() > 100000)
                                throw sceneFault(at, "expected a whole number of frames");
                            r.offset = e.get<int>();
                        } else throw sceneFault(at, "unknown key (known: player, emitter, offset)");
                    }
                    if (r.player.empty()) throw sceneFault(r.place + ".player", "expected the player item's name");
                    // The replay block later uses the result of findItemByName without testing it,
                    // and relies on this check.
                    if (!loaded.scene->findItemByName(r.player))
                        throw sceneFault(r.place + ".player", "the scene has no object \"" + r.player + "\"");
                    plan.replays.push_back(std::move(r));
                }
                // An empty list is accepted and simply means no replay.
                plan.replayOn = !plan.replays.empty();
            } else if (key == "render") {
                if (v.is_boolean()) {
                    plan.render.on = v.get<bool>();
                    continue;
                }
                if (!v.is_object()) throw sceneFault(place, "expected true, false or an object");
                RenderOutput& r = plan.render;
                for (const auto& [k, e] : v.items()) {
                    const std::string at = place + "." + k;
                    if (k == "frames") {
                        // A string, a single number and a list are all brought into the text form
                        // that parsePictures reads, so the rules for ranges live in one place.
                        // [10, "20:30"] becomes "10,20:30".
                        std::string text;
                        if (e.is_string()) text = e.get<std::string>();
                        else if (e.is_number_integer()) text = e.dump();
                        else if (e.is_array()) {
                            for (const json& f : e) {
                                if (!f.is_number_integer() && !f.is_string())
                                    throw sceneFault(at, "expected frames and \"A:B\" ranges");
                                text += (text.empty() ? "" : ",") + (f.is_string() ? f.get<std::string>() : f.dump());
                            }
                        } else throw sceneFault(at, "expected \"last\", \"all\" or a list of frames");
                        if (std::string f = parsePictures(text, r.frames); !f.empty()) throw sceneFault(at, f);
                    } else if (k == "object") r.object = textOf(e, at, sceneFault);
                    else if (k == "data") r.data = textOf(e, at, sceneFault);
                    else if (k == "range") {
                        if (!e.is_number() || !(e.get<double>() > 0.0)) throw sceneFault(at, "expected a distance above 0");
                        r.range = e.get<double>();
                    } else if (k == "size") {
                        if (!e.is_array() || e.size() != 2 || !e[0].is_number_integer() || !e[1].is_number_integer() ||
                            e[0].get<int>() < 16 || e[1].get<int>() < 16 || e[0].get<int>() > 4096 || e[1].get<int>() > 4096)
                            throw sceneFault(at, "expected [width, height], 16..4096 pixels each");
                        r.width = e[0].get<int>();
                        r.height = e[1].get<int>();
                    } else if (k == "camera") {
                        if (!e.is_object()) throw sceneFault(at, "expected {\"position\": [x, y, z], \"lookAt\": [x, y, z], \"fov\": 45}");
                        r.hasCamera = true;
                        for (const auto& [c, ce] : e.items()) {
                            if (c == "position") r.camera.position = vectorOf(ce, at + ".position", sceneFault);
                            else if (c == "lookAt") r.camera.lookAt = vectorOf(ce, at + ".lookAt", sceneFault);
                            else if (c == "up") r.camera.up = vectorOf(ce, at + ".up", sceneFault);
                            else if (c == "fov") {
                                // Both limits are themselves refused: 1 and 170 degrees are out,
                                // anything strictly between them is taken.
                                if (!ce.is_number() || ce.get<double>() <= 1.0 || ce.get<double>() >= 170.0)
                                    throw sceneFault(at + ".fov", "expected a vertical field of view in degrees, 1..170");
                                r.camera.fovDegrees = ce.get<double>();
                            } else throw sceneFault(at + "." + c, "unknown key (known: position, lookAt, up, fov)");
                        }
                        // Needs the whole object, so it follows the loop. hasCamera is set as soon
                        // as the key is seen, and the framing camera is then not used, so half a
                        // camera cannot be filled up from it.
                        if (!e.contains("position") || !e.contains("lookAt"))
                            throw sceneFault(at, "a camera needs its \"position\" and \"lookAt\"");
                    } else throw sceneFault(at, "unknown key (known: frames, object, data, range, size, camera)");
                }
                // The render object has no "on" key: giving the object at all switches the render
                // on, and only the plain false or the command line switches it off.
                r.on = true;
                // Empty names are let through since they stand for the defaults, a box around the
                // gas and the first emitter. A name that is given must exist, because the render
                // block looks it up again and uses the item directly.
                for (const std::string* name : {&r.object, &r.data})
                    if (!name->empty() && !loaded.scene->findItemByName(*name))
                        throw sceneFault(place + (name == &r.object ? ".object" : ".data"),
                                         "the scene has no object \"" + *name + "\"");
            } else {
                throw sceneFault(place, "unknown output (known: frames, pictures, sheet, contactSheet, animation, bake, "
                                        "replay, pfx, render, saveScene)");
            }
        }
        if (outputs.contains("frames")) {
            const json& f = outputs["frames"];
            if (f.is_string()) {
                if (!parseFrameRange(f.get<std::string>(), plan.frames))
                    throw sceneFault("outputs.frames", "expected \"A:B\" or [A, B]");
            } else if (f.is_array() && f.size() == 2 && f[0].is_number_integer() && f[1].is_number_integer()) {
                plan.frames = {f[0].get<int>(), f[1].get<int>()};
            } else {
                throw sceneFault("outputs.frames", "expected \"A:B\" or [A, B]");
            }
            // Matters for the [A, B] form, as in [20, 10]. The text form cannot get here reversed,
            // since parseFrameRange already refuses "20:10".
            if (plan.frames.last < plan.frames.first)
                throw sceneFault("outputs.frames", "the last frame comes before the first");
        }
        if (outputs.contains("pictures")) {
            const json& p = outputs["pictures"];
            // true leaves the defaults as they are: the last frame, each view and the sheet. Only
            // false changes anything, and it does so through the frames, which then resolve to
            // none.
            if (p.is_boolean()) {
                if (!p.get<bool>()) plan.pictures.kind = PictureFrames::Kind::None;
            } else if (p.is_object()) {
                for (const auto& [key, v] : p.items()) {
                    const std::string place = "outputs.pictures." + key;
                    if (key == "frames") {
                        std::string text;
                        if (v.is_string()) text = v.get<std::string>();
                        else if (v.is_array()) {
                            for (const json& e : v) {
                                if (!e.is_number_integer() && !e.is_string())
                                    throw sceneFault(place, "expected frames and \"A:B\" ranges");
                                text += (text.empty() ? "" : ",") + (e.is_string() ? e.get<std::string>() : e.dump());
                            }
                        } else throw sceneFault(place, "expected \"last\", \"all\", \"none\" or a list of frames");
                        if (std::string f = parsePictures(text, plan.pictures); !f.empty()) throw sceneFault(place, f);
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
                        // The same switch can also be given as "outputs.sheet". This block runs
                        // after the loop over the other outputs, so the value given here wins when
                        // both are present.
                        plan.sheet = v.get<bool>();
                    } else if (key == "size") {
                        if (!v.is_number_integer() || v.get<int>() < 64 || v.get<int>() > 4096)
                            throw sceneFault(place, "expected the pixels of one view, 64..4096");
                        plan.size = v.get<int>();
                    } else {
                        throw sceneFault(place, "unknown key (known: frames, views, sheet, size)");
                    }
                }
            } else {
                throw sceneFault("outputs.pictures", "expected true, false or an object");
            }
        }
    }

    // From here on the command line overrides the scene. The range is replaced whole, and its
    // order is tested further down because the options are not checked here.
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
    // The names to switch on are handled before those to switch off, so an output named in both
    // lists ends up off.
    for (const std::string& name : options.on) {
        bool* s = plan.switchOf(name);
        if (!s) fail("--only: \"" + name + "\" is not an output");
        // Switching replay on is not enough by itself: the player's name can only come from the
        // scene, so without an entry there the run stops here.
        if (name == "replay" && plan.replays.empty())
            fail("--only: replay needs the scene's outputs.replay.player");
        *s = true;
    }
    for (const std::string& name : options.off) {
        bool* s = plan.switchOf(name);
        if (!s) fail("\"" + name + "\" is not an output");
        *s = false;
    }
    if (plan.frames.last < plan.frames.first) fail("--frames: the last frame comes before the first");
    plan.out = options.out.empty() ? defaultOutputFolder(options.scene) : options.out;
    return plan;
}

// Linux links /proc/self/exe to the running program. If the link cannot be read, the current
// folder is used, which finds the module when the program is started from the build folder.
fs::path executableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// veltra.p beside veltra-host (the build folder), else where cmake --install puts it.
fs::path defaultModulePath() {
    // For a program in prefix/bin the second place tried is prefix/lib/veltra/veltra.p. When
    // neither exists the first path is returned all the same, so that run can name it in its
    // message.
    const fs::path folder = executableFolder();
    if (fs::exists(folder / "veltra.p")) return folder / "veltra.p";
    const fs::path installed = folder.parent_path() / "lib" / "veltra" / "veltra.p";
    return fs::exists(installed) ? installed : folder / "veltra.p";
}

// Four digits with leading zeros make the names sort in frame order up to 9999: 7 gives frame_0007
// and 120 gives frame_0120. A larger number is written in full and not cut.
std::string frameTag(int frame) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame_%04d", frame);
    return buf;
}

// Particles an emitter drew in a view: the points recorded for its item.
std::size_t pointsOf(const host::ViewRecorder& view, host::ItemId item) {
    std::size_t n = 0;
    for (const host::RecordedPrimitive& p : view.primitives())
        if (p.kind == host::RecordedPrimitive::Kind::Point && p.item == item) ++n;
    return n;
}

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

// A file written whole or not at all: `write` fills the temporary name, which is then renamed
// over the file. Answers an empty text or the fault, naming the file.
std::string writeWhole(const fs::path& file, const std::function<std::string(const fs::path& temp)>& write) {
    // The temporary file stands beside the final one, so the rename stays within one folder and
    // replaces an older file in a single step. Until then the older file is untouched.
    const fs::path temp = file.string() + ".part";
    std::error_code ec;
    // Clears what a broken-off run may have left. Otherwise the existence test below could take
    // that old file for the one this call was to write.
    fs::remove(temp, ec);
    std::string fault = write(temp);
    // Catches a writer that reports no fault and yet made no file, which a button pressed in a
    // panel can do.
    if (fault.empty() && !fs::exists(temp)) fault = "nothing was written to " + file.string();
    if (fault.empty()) {
        fs::rename(temp, file, ec);
        if (ec) fault = "cannot write " + file.string() + ": " + ec.message();
    }
    if (!fault.empty()) fs::remove(temp, ec);
    return fault;
}

// The index of the item's first live server of that name, or -1.
long serverIndex(const host::Item& item, const std::string& name) {
    // Slots without an instance are passed over, so the index returned belongs to a server that
    // can be used. It is signed to make room for -1, and callers test it before turning it into an
    // unsigned index.
    for (std::size_t i = 0; i < item.servers.size(); ++i)
        if (item.servers[i].instance && item.servers[i].name == name) return static_cast<long>(i);
    return -1;
}

// Extends the box by a point.
void extend(host::Box& box, bool& any, const host::Vec3& p) {
    // The first point replaces the box instead of widening it. Starting from a zero box would pull
    // the origin into a cloud that lies far away from it.
    if (!any) {
        box = {p, p};
        any = true;
        return;
    }
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

// A camera in front of the box (looking along +z, as the front view does), a little above its
// middle, far enough that the whole box fits the picture with a margin.
host::Camera framingCamera(const host::Box& box, int width, int height) {
    // For a cube from -1 to 1 and a square picture, fit is 1.15, the tangent of 20 degrees about
    // 0.364 and the distance 1.15 / 0.364 + 1, about 4.16. The camera then stands at z -4.16 and y
    // 0.62, looking at the origin. A box of no size would put the camera on its own target, so the
    // gas's box is widened before it comes here.
    host::Camera c;
    c.width = width;
    c.height = height;
    c.fovDegrees = 40.0;
    const host::Vec3 centre = (box.min + box.max) * 0.5;
    const double halfH = (box.max.y - box.min.y) * 0.5, halfW = (box.max.x - box.min.x) * 0.5;
    const double halfD = (box.max.z - box.min.z) * 0.5;
    const double tanHalf = std::tan(c.fovDegrees * 0.5 * 3.14159265358979323846 / 180.0);
    const double aspect = static_cast<double>(width) / height;
    // The field of view is vertical, so the width is divided by the aspect to get the height that
    // would show it. In a 2:1 picture a half width of 4 counts as a half height of 2. The factor
    // 1.15 is the margin.
    const double fit = std::max(halfH, halfW / aspect) * 1.15;
    // The half depth is added so that the box's near face, and not its middle, lies at the
    // distance where the height fits.
    const double distance = fit / tanHalf + halfD;
    c.lookAt = centre;
    c.position = {centre.x, centre.y + distance * 0.15, box.min.z - (distance - halfD)};
    return c;
}

// Returns 0, or 130 when Ctrl-C or the progress window cut the run short; faults leave by
// exception. The order of the local variables matters, because the scene, the views and the module
// must outlive the servers and panels that work with them.
int run(const RunOptions& options) {
    const auto started = std::chrono::steady_clock::now();

    // The scene first: a fault in it is reported before anything is loaded or written.
    host::LoadedScene loaded = host::loadSceneFile(options.scene);
    const std::string sceneName = loaded.file.string();
    // A scene this program saved carries every server's block: it is restored as it was and
    // carries on from there.
    const bool savedScene = loaded.extra.is_object() && loaded.extra.contains("savedBy");
    Plan plan = makePlan(options, loaded);

    const fs::path modulePath = options.module.empty() ? defaultModulePath() : options.module;
    if (!fs::exists(modulePath))
        fail("the module " + modulePath.string() + " does not exist (build it with cmake --build, or give --module PATH)");
    std::string error;

    // Stays null when the scene has no actions, which runActions takes as nothing to do.
    const json actions = loaded.extra.is_object() && loaded.extra.contains("actions") ? loaded.extra["actions"] : json();

    // The scene belongs to loaded. The host, the driver and the item pointers collected below all
    // refer into it, so loaded has to stay in place for the whole run.
    host::Scene& scene = *loaded.scene;
    // The preview range covers the run, so that emitters on Auto Range compute every frame
    // asked for; a run inside the range still starts its simulation where the scene does.
    scene.previewStart = std::min(scene.previewStart, plan.frames.first);
    // A preview of 0:60 with frames 50:80 asked for becomes 0:80. The simulation still begins at
    // 0, and the frames before 50 are computed though no picture of them is asked for.
    scene.previewEnd = std::max(scene.previewEnd, plan.frames.last);
    // The presets shelf lives beside the pictures; it is only made when a preset is added.
    auto standin = std::make_unique<host::StandinHost>(scene, plan.out / "presets");
    if (options.quiet) standin->services.setProgressStream(nullptr);
    std::unique_ptr<host::Module> module = host::Module::load(modulePath, &error);
    if (!module) fail("cannot use the module: " + error);

    host::ViewSet views;
    auto driver = std::make_unique<host::Driver>(*module, standin->services);
    driver->setDrawAccessFactory(host::recordInto(views));
    // The texture services and layers of the opacity renders; made before any server is
    // activated, so that the texture finds them whenever it is first asked for.
    auto textures = std::make_unique<host::TextureServices>(
        standin->services, host::moduleTextureServers(*module, standin->globalFunc()));
    auto layers = std::make_unique<host::SurfaceTextures>(host::moduleTextureServers(*module, standin->globalFunc()));
    // Instances go before the module and the panels' notifications while the module is loaded.
    struct Teardown {
        // Holds references to the owning pointers and is declared after them, so its destructor
        // runs before theirs on a return as well as on a throw. It empties the owners in the order
        // they need, and their own destructors then find nothing left to do.
        std::unique_ptr<host::StandinHost>& standin;
        std::unique_ptr<host::Driver>& driver;
        std::unique_ptr<host::SurfaceTextures>& layers;
        std::unique_ptr<host::TextureServices>& textures;
        std::unique_ptr<host::Module>& module;
        ~Teardown() {
            standin->panels.destroyAll();
            layers.reset();
            if (textures) textures->destroyAll();
            textures.reset();
            driver.reset();
            module.reset();
            standin.reset();
        }
    } teardown{standin, driver, layers, textures, module};

    std::vector<host::SceneServer> servers;
    if (savedScene) {
        std::vector<host::RestoredServer> restored;
        const std::vector<std::string> faults = host::restoreServers(loaded, *driver, &restored);
        // A saved scene has to come back complete, so the first fault ends the run. A fresh scene
        // is treated more gently: a refused server stays in the list with attached false, and the
        // summary names it.
        if (!faults.empty()) fail(faults.front());
        for (const host::RestoredServer& r : restored) {
            host::SceneServer s;
            s.item = r.item;
            s.index = r.index;
            s.attached = true;
            s.name = r.item->servers.at(r.index).name;
            s.className = r.item->servers.at(r.index).className;
            if (r.entry.contains("settings")) s.settings = r.entry["settings"];
            if (r.entry.contains("gradient")) s.gradient = r.entry["gradient"];
            servers.push_back(std::move(s));
        }
        // Restored servers do not bring their place in the file along, so it is rebuilt by walking
        // the file and the list side by side. k only moves forward, on a match of the item, which
        // works because the list follows the file's order.
        for (std::size_t i = 0, k = 0; i < loaded.objects.size(); ++i)
            for (std::size_t j = 0; loaded.objects[i].servers.is_array() && j < loaded.objects[i].servers.size(); ++j)
                if (k < servers.size() && servers[k].item == loaded.objects[i].item)
                    servers[k++].place = "objects[" + std::to_string(i) + "].servers[" + std::to_string(j) + "]";
    } else {
        servers = host::attachSceneServers(loaded, *driver);
    }
    host::applySceneSettings(loaded, *driver, standin->panels, servers);
    // The emitters the outputs name, checked before anything is computed or written.
    std::vector<std::pair<const std::string*, std::string>> named = {{&plan.bake.emitter, "outputs.bake.emitter"},
                                                                      {&plan.pfx.emitter, "outputs.pfx.emitter"}};
    // The list holds pointers to the plan's own strings, so plan.replays must not grow while it is
    // in use.
    for (const ReplayOutput& r : plan.replays) named.emplace_back(&r.emitter, r.place + ".emitter");
    for (const auto& [name, place] : named) {
        if (name->empty()) continue;
        const host::Item* item = scene.findItemByName(*name);
        if (!item) fail(sceneName + ": " + place + ": the scene has no object \"" + *name + "\"");
        if (serverIndex(*item, "VeltraGenerator") < 0)
            fail(sceneName + ": " + place + ": \"" + *name + "\" has no VeltraGenerator");
    }

    // The host announces the current time to new instances first (the emitter and the collision
    // object let that first notice pass).
    scene.setFrame(scene.previewStart);
    driver->announceTime(scene.frame(), scene.time());

    std::vector<std::string> actionReport;
    // Runs the scene's actions meant for the moment named by when, "beforeRun" or "afterRun". A
    // fault in one ends the whole run; the lines in actionReport are printed in the summary.
    auto runActions = [&](const char* when) {
        if (actions.is_null()) return;
        host::SceneActionContext context{*driver, *standin, scene, loaded.file, plan.out};
        std::string fault;
        if (!host::runSceneActions(actions, when, context, &fault, &actionReport)) fail(fault);
    };
    runActions("beforeRun");

    const auto computeStart = std::chrono::steady_clock::now();
    std::vector<std::string> faults;
    // Moves the scene to a frame and leaves that frame's drawing in views. The clearing comes
    // first because the recorder would otherwise still hold the points of the frame before, which
    // would then be drawn and counted too. Faults of the servers are collected for the summary and
    // do not stop the run.
    auto announce = [&](int frame) {
        views.clear();
        for (std::string& f : driver->goToFrame(frame)) faults.push_back(std::move(f));
    };
    bool cancelled = false;
    // No InterruptScope is set up on this path, so Ctrl-C keeps its usual effect while the module
    // computes, and cancelled stays false.
    if (options.catchUp) {
        // Straight to the last frame, as scrubbing does: every emitter computes the missing
        // frames in one go, in the module's own "Computing Frames" window, with the settings,
        // motion and vortex controllers of that frame.
        announce(plan.frames.last);
    } else {
        // Played frame by frame from the start of the preview range, as the host's play button
        // does: each frame is computed at its own time, so keys, moving emitters and moving
        // vortex controllers act when they should. The host's progress window counts the frames.
        const LWLMonFuncs* monitor = static_cast<const LWLMonFuncs*>(standin->services.lookup(LWLMONFUNCS_GLOBAL));
        LWLMonID bar = monitor ? monitor->create() : nullptr;
        // Starts at the preview start even when the first frame asked for is later, since the
        // simulation needs the frames before it.
        const int first = scene.previewStart;
        if (bar) {
            monitor->setup(bar, "Playing Frames", 0, nullptr);
            monitor->init(bar, static_cast<unsigned>(plan.frames.last - first + 1), "");
        }
        {
            // Lives in a block of its own so that the former handler is back before the actions
            // after the run.
            InterruptScope interrupt;
            for (int frame = first; frame <= plan.frames.last && !cancelled; ++frame) {
                announce(frame);
                const std::string text = "Frame: " + std::to_string(frame);
                // Looked at after the frame has been announced, so the frame reached is complete
                // and can be pictured. A non-zero answer from step is the progress window's
                // cancel, and it is treated just like Ctrl-C.
                if ((bar && monitor->step(bar, 1, text.c_str())) || gInterrupted) cancelled = true;
            }
        }
        if (bar) {
            monitor->done(bar);
            monitor->destroy(bar);
        }
        if (cancelled) {
            // The run ends at the frame reached; pictures are of the frames up to it.
            plan.frames.last = scene.frame();
            // A run of 50:80 stopped at frame 30 has not reached its first picture frame. The
            // range then becomes 30:30, so there is still one frame to show and the range is not
            // reversed.
            plan.frames.first = std::min(plan.frames.first, plan.frames.last);
        }
    }
    const double computeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - computeStart).count();
    // Actions after the run expect its last frame, which a cancelled run did not reach, so they
    // are left out.
    if (!cancelled) runActions("afterRun");
    // The actions may have moved the time. What follows counts particles and draws the last frame
    // from views, so that frame has to be the one recorded.
    if (scene.frame() != plan.frames.last) announce(plan.frames.last);

    struct EmitterCount {
        std::string item;
        std::size_t particles = 0;
        int startFrame = 0;  // where its simulation starts ("Start Frame", or the preview start on Auto Range)
    };
    std::vector<EmitterCount> emitters;
    bool disabled = false;
    for (const host::SceneServer& s : servers) {
        if (!s.attached || s.name != "VeltraGenerator") continue;
        EmitterCount count{s.item->name, pointsOf(views.front, host::Scene::idOf(*s.item)), scene.previewStart};
        // The start frame is only readable through the emitter's panel, so the panel is opened,
        // read and closed again. If it does not open or has no such control, the preview start
        // filled in above stands.
        const host::InterfaceResult ui = driver->openInterface(*s.item, s.index);
        if (host::Panel* panel = ui.result.ok ? standin->panels.panel(ui.panel) : nullptr) {
            try {
                count.startFrame = panel->read("Start Frame").integer;
            } catch (const host::PanelError&) {
            }
            standin->panels.destroy(ui.panel);
        }
        emitters.push_back(count);
        const host::AttachedServer& a = s.item->servers.at(s.index);
        // The server's description line is how the switched-off state shows itself. The text must
        // match exactly, and one such emitter is enough to leave out the outputs that need
        // computed gas.
        if (a.handler && a.handler->inst.descln && std::string(a.handler->inst.descln(a.instance)) == "Veltra DISABLED!")
            disabled = true;
    }

    // Ctrl-C while the outputs are written: the file being written is finished, the outputs
    // after it are left out and the summary says so.
    InterruptScope outputsInterrupt;
    bool outputsCancelled = false;
    // Asked before a block or file is begun. The new scope has cleared the flag, so a Ctrl-C
    // during the computation does not stop the pictures from being written; only a further one
    // does. Once false, the answer stays false.
    auto carryOn = [&] {
        if (gInterrupted) outputsCancelled = true;
        return !outputsCancelled;
    };

    // What was written, by kind, for the summary.
    std::vector<fs::path> written;
    std::vector<std::string> outputsWritten;  // "Bake: Burner.vlp (13 frames)"
    std::vector<std::string> skipped;         // outputs that could not be made, and why
    std::error_code folderError;
    // Called just before something is written, so a run that writes nothing leaves no empty folder
    // behind. A folder that exists already is no fault.
    auto makeFolder = [&] {
        fs::create_directories(plan.out, folderError);
        if (folderError) fail("cannot make the folder " + plan.out.string() + ": " + folderError.message());
    };
    auto writeImage = [&](const fs::path& file, const host::RgbImage& image) {
        makeFolder();
        const std::string f = writeWhole(file, [&](const fs::path& temp) { return host::writePng(temp.string(), image); });
        if (!f.empty()) fail(f);
    };

    // ---- viewport pictures: the last frame is drawn already; the others come from the cache ----
    const std::vector<int> pictureFrames = plan.pictures.resolve(plan.frames);
    host::RasterOptions raster;
    raster.width = raster.height = plan.size;
    // The points grow with the picture and never fall below 2 pixels: a size of 512 gives 3, 64
    // gives 0 and is raised to 2.
    raster.pointSize = std::max(2, plan.size / 160);
    std::vector<int> order = pictureFrames;
    // Puts the last frame at the front, so 10, 20, 30 becomes 30, 10, 20. The scene already stands
    // there with its drawing recorded, and the test in the loop then saves one announcement.
    if (std::find(order.begin(), order.end(), plan.frames.last) != order.end()) {
        order.erase(std::find(order.begin(), order.end(), plan.frames.last));
        order.insert(order.begin(), plan.frames.last);
    }
    for (int frame : order) {
        if (!carryOn()) break;
        if (frame != scene.frame()) announce(frame);
        raster.caption = "FRAME " + std::to_string(frame);
        const std::string tag = frameTag(frame);
        if (plan.sheet) {
            writeImage(plan.out / (tag + ".png"), host::rasteriseSheet(scene, scene.time(), views, raster));
            written.push_back(plan.out / (tag + ".png"));
        }
        for (host::ViewKind v : plan.views) {
            const fs::path file = plan.out / (tag + "_" + viewFileName(v) + ".png");
            writeImage(file, host::rasteriseView(scene, scene.time(), v, views.of(v).primitives(), raster));
            written.push_back(file);
        }
    }
    // The last frame was drawn first, so the names are sorted to list them in order in the
    // summary.
    std::sort(written.begin(), written.end());

    // ---- the contact sheet and the animation of the range: the perspective view of each frame ----
    if ((plan.contactSheet || plan.animation) && carryOn()) {
        host::RasterOptions small;
        small.width = small.height = 256;
        small.pointSize = 2;
        std::vector<std::pair<int, host::RgbImage>> frames;
        std::vector<host::RgbImage> animation;
        const int count = plan.frames.last - plan.frames.first + 1;
        constexpr int kSheetCells = 24;  // a sheet of a long range holds every n-th frame
        // Rounds up, so the steps fit the cells. 60 frames give (60 + 23) / 24 = 3, which takes
        // frames 0, 3 to 57 of a range from 0, and the last frame, 59, is added by the test in the
        // loop. Up to 24 frames give a stride of 1.
        const int stride = std::max(1, (count + kSheetCells - 1) / kSheetCells);
        for (int frame = plan.frames.first; frame <= plan.frames.last; ++frame) {
            announce(frame);
            small.caption = "FRAME " + std::to_string(frame);
            host::RgbImage image =
                host::rasteriseView(scene, scene.time(), host::ViewKind::Perspective, views.of(host::ViewKind::Perspective).primitives(), small);
            // The sheet takes a copy and has to come first, because the animation then moves the
            // image away.
            if (plan.contactSheet && ((frame - plan.frames.first) % stride == 0 || frame == plan.frames.last))
                frames.emplace_back(frame, image);
            if (plan.animation) animation.push_back(std::move(image));
        }
        if (plan.contactSheet) {
            const fs::path file = plan.out / "contact_sheet.png";
            writeImage(file, host::contactSheet(frames, 6, 192));
            outputsWritten.push_back("Contact sheet: " + file.filename().string() + " (" + std::to_string(frames.size()) +
                                     " frames)");
        }
        if (plan.animation) {
            makeFolder();
            const fs::path file = plan.out / "animation.gif";
            // GIF counts the time between pictures in hundredths of a second. 24 frames a second
            // give 4.17, rounded to 4; 60 give 1.67, rounded to 2; higher rates are held at 2. A
            // scene without a positive rate is taken as 30.
            const int delay = std::max(2, static_cast<int>(std::lround(100.0 / (scene.fps > 0 ? scene.fps : 30.0))));
            const std::string f = writeWhole(file, [&](const fs::path& temp) {
                std::string why;
                return host::writeAnimatedGif(temp, animation, delay, &why) ? std::string() : "cannot write " + file.string() + ": " + why;
            });
            if (!f.empty()) fail(f);
            outputsWritten.push_back("Animation: " + file.filename().string() + " (" + std::to_string(animation.size()) +
                                     " frames)");
        }
        // The bake, the exports and the saved scene below work on the scene as it stands, which
        // has to be the end of the run again.
        announce(plan.frames.last);
    }

    // The scene as it stands after the run, taken before the renders add their volume.
    json savedDocument;
    // Filled together with the document but only looked at when it is written, so trouble with
    // saving does not keep the renders from being made.
    std::vector<std::string> saveProblems;

    // An emitter's panel, open for one button; closed again afterwards.
    auto pressOn = [&](host::Item& item, std::size_t index, const std::string& button, const fs::path& file,
                       const std::function<void(host::Panel&)>& before = {}) -> std::string {
        // Works the module as a user would: opens the item's panel, queues the file name that the
        // button's file dialog will be answered with, presses the button and closes the panel. The
        // module reports back through no return value, so success is judged by what the host saw
        // meanwhile.
        const host::InterfaceResult ui = driver->openInterface(item, index);
        host::Panel* panel = ui.result.ok ? standin->panels.panel(ui.panel) : nullptr;
        if (!panel) return item.name + ": its panel could not be opened: " + ui.result.message;
        const std::size_t messagesBefore = standin->services.messages().size();
        std::string fault;
        try {
            if (before) before(*panel);
            // Emptied before the name is queued, so that a name left from an earlier press cannot
            // be handed out in its place.
            standin->files.clearQueue();
            standin->files.queueFile(file.string());
            panel->press(button);
        } catch (const host::PanelError& e) {
            fault = item.name + ": " + e.what();
        }
        // Any message shown since the panel opened counts as a failure, and the last one is
        // quoted. If none came but the name is still in the queue, the button did not ask for a
        // file and so cannot have used it.
        if (fault.empty() && standin->services.messages().size() != messagesBefore)
            fault = item.name + ": \"" + button + "\": " + standin->services.messages().back().line1;
        else if (fault.empty() && standin->files.pending() != 0)
            fault = item.name + ": \"" + button + "\" asked for no file";
        standin->files.clearQueue();
        // The panel is looked up again because pressing the button may have closed it.
        if (standin->panels.panel(ui.panel)) standin->panels.destroy(ui.panel);
        return fault;
    };
    // Gives the item and server index for each attached generator, or only for those of the named
    // item. It goes by the servers listed at the start, so one that an action added later is not
    // found.
    auto emittersFor = [&](const FileOutput& output, const char* place) {
        std::vector<std::pair<host::Item*, std::size_t>> out;
        for (const host::SceneServer& s : servers)
            if (s.attached && s.name == "VeltraGenerator" && (output.emitter.empty() || s.item->name == output.emitter))
                out.emplace_back(s.item, s.index);
        if (!output.emitter.empty() && out.empty())
            fail(sceneName + ": outputs." + place + ".emitter: \"" + output.emitter + "\" has no VeltraGenerator");
        return out;
    };
    // Absolute, so that the names handed to the module do not depend on what it takes as its
    // current folder.
    const fs::path outAbsolute = fs::absolute(plan.out);
    auto fileFor = [&](const FileOutput& output, const host::Item& item, const char* ext) {
        const fs::path name = output.file.empty() ? fs::path(item.name + ext) : fs::path(output.file);
        return name.is_absolute() ? name : outAbsolute / name;
    };
    // Counted from the preview start, not from the first picture frame: with the preview at 0 and
    // frames 50:80 it is 81.
    const int computedFrames = plan.frames.last - scene.previewStart + 1;
    // One test for the four outputs that need gas. The render block relies on it as well, since it
    // takes the first entry of emitters without checking that there is one.
    const bool nothingComputed = disabled || emitters.empty();
    if (nothingComputed && (plan.bake.on || plan.replayOn || plan.pfx.on || plan.render.on))
        skipped.push_back(std::string("bake, replay, export and render: ") +
                          (disabled ? "Veltra is switched off" : "the scene has no emitter"));

    // ---- the .vlp bake of each emitter, and its replay on a player ----
    std::map<std::string, fs::path> baked;  // emitter item -> its .vlp
    if (plan.bake.on && !nothingComputed && carryOn()) {
        for (auto [item, index] : emittersFor(plan.bake, "bake")) {
            makeFolder();
            const fs::path file = fileFor(plan.bake, *item, ".vlp");
            const std::string f = writeWhole(file, [&](const fs::path& temp) {
                return pressOn(*item, index, "Bake Particles", temp);
            });
            if (!f.empty()) fail("cannot bake " + file.string() + ": " + f);
            // Noted only after the file is in place under its final name, so the replay below
            // never loads a bake that failed.
            baked[item->name] = file;
            outputsWritten.push_back("Bake: " + file.filename().string() + " (" + item->name + ", frames " +
                                     std::to_string(scene.previewStart) + " to " + std::to_string(plan.frames.last) + ", " +
                                     std::to_string(fs::file_size(file)) + " bytes)");
        }
    }
    if (plan.replayOn && !nothingComputed && carryOn()) {
        struct Loaded {
            host::Item* player;
            std::string file;
            int offset;
        };
        std::vector<Loaded> players;
        int firstShown = std::numeric_limits<int>::max();  // the first frame a player shows
        for (const ReplayOutput& replay : plan.replays) {
            // The map is sorted by item name, so when the scene names no emitter the bake whose
            // item's name sorts first is taken, whatever the order in the scene. With no bake at
            // all the source is empty and the test below reports it.
            const std::string source = replay.emitter.empty() ? (baked.empty() ? "" : baked.begin()->first) : replay.emitter;
            if (!baked.count(source))
                fail(sceneName + ": " + replay.place + ": " +
                     (source.empty() ? std::string("there is no bake to replay (outputs.bake is off)")
                                     : "\"" + source + "\" was not baked"));
            host::Item* player = scene.findItemByName(replay.player);
            long index = serverIndex(*player, "VeltraPlayer");
            // A named item need not be a player yet: the custom object is attached on the spot. It
            // does not join servers, so the summary mentions it only in its "Replay" line.
            if (index < 0) {
                const host::DriverResult r = driver->attach(*player, LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
                if (!r.ok) fail(sceneName + ": " + replay.place + ".player: " + r.message);
                index = static_cast<long>(r.index);
            }
            // The offset is set before the button is pressed, while the same panel is open. The
            // file goes the other way than in a bake: the queued name is the one to be read.
            const std::string f = pressOn(*player, static_cast<std::size_t>(index), "Load Particle", baked[source],
                                          [&](host::Panel& p) { p.set("Start Frame Offset", std::to_string(replay.offset)); });
            if (!f.empty()) fail("cannot replay " + baked[source].string() + ": " + f);
            players.push_back({player, baked[source].filename().string(), replay.offset});
            firstShown = std::min(firstShown, scene.previewStart + replay.offset);
        }
        // The replay's picture: the last frame of the run when a player shows a stored frame
        // there, else the last stored frame at the earliest player's shifted time.
        const int frame = plan.frames.last >= firstShown ? plan.frames.last : plan.frames.last + (firstShown - scene.previewStart);
        // With frames 0 to 60 stored and an offset of 10, playing begins at 10 and the picture is
        // of frame 60. With an offset of 100 nothing would show at 60, so the picture is taken at
        // 60 + 100 = 160, where the last stored frame plays.
        announce(frame);
        raster.caption = "REPLAY FRAME " + std::to_string(frame);
        const fs::path file = plan.out / ("replay_" + frameTag(frame) + ".png");
        writeImage(file, host::rasteriseSheet(scene, scene.time(), views, raster));
        for (const Loaded& p : players)
            outputsWritten.push_back("Replay: " + p.player->name + " plays " + p.file + " from frame " +
                                     std::to_string(scene.previewStart + p.offset) + ", " +
                                     std::to_string(pointsOf(views.front, host::Scene::idOf(*p.player))) +
                                     " particles at frame " + std::to_string(frame) + ": " + file.filename().string());
        // Comes after the lines above because announcing clears the views from which the players'
        // particles were counted.
        announce(plan.frames.last);
    }

    // ---- the .pfx export of each emitter ----
    if (plan.pfx.on && !nothingComputed && carryOn()) {
        // Takes the same way as the bake with another button and extension, and likewise leaves an
        // older export in place when the new one fails.
        for (auto [item, index] : emittersFor(plan.pfx, "pfx")) {
            makeFolder();
            const fs::path file = fileFor(plan.pfx, *item, ".pfx");
            const std::string f = writeWhole(file, [&](const fs::path& temp) { return pressOn(*item, index, "PFX Export", temp); });
            if (!f.empty()) fail("cannot export " + file.string() + ": " + f);
            outputsWritten.push_back("PFX export: " + file.filename().string() + " (" + item->name + ", " +
                                     std::to_string(fs::file_size(file)) + " bytes)");
        }
    }

    if (plan.saveScene) {
        host::SceneExtras extras;
        extras.settings = loaded.settings;
        extras.outputs = loaded.outputs;
        extras.extra = loaded.extra.is_object() ? loaded.extra : json::object();
        // The actions acted already: their effect is in the servers' blocks.
        extras.extra.erase("actions");
        // This entry is what makes a later run take the file for a saved scene and restore its
        // servers instead of attaching new ones.
        extras.extra["savedBy"] = {{"program", "veltra-host"}, {"from", fs::absolute(loaded.file).string()},
                                   {"frames", {plan.frames.first, plan.frames.last}}};
        savedDocument = host::sceneDocument(scene, *driver, extras, &saveProblems);
        // A run of the saved scene computes the same range.
        if (!savedDocument["outputs"].is_object()) savedDocument["outputs"] = json::object();
        // Written in the "A:B" form that makePlan reads back, and after a cancelled run it holds
        // the shortened range.
        savedDocument["outputs"]["frames"] = std::to_string(plan.frames.first) + ":" + std::to_string(plan.frames.last);
    }

    // ---- opacity renders ----
    if (plan.render.on && !nothingComputed && carryOn()) {
        RenderOutput& r = plan.render;
        host::Item* data = scene.findItemByName(r.data.empty() ? emitters.front().item : r.data);
        if (serverIndex(*data, "VeltraGenerator") < 0 && serverIndex(*data, "VeltraPlayer") < 0)
            fail(sceneName + ": outputs.render.data: \"" + data->name + "\" has no emitter and no player");
        // Resolved from the preview start, because those frames were computed too. "last" is still
        // the run's last frame.
        const std::vector<int> frames = r.frames.resolve({scene.previewStart, plan.frames.last});
        if (frames.empty()) fail(sceneName + ": outputs.render.frames: no frame of the run is asked for");

        // The gas's box over the frames rendered: the particles the data object draws, widened
        // by the particle range.
        // A player draws its particles moved to its item (position and scale) while the texture
        // reads them as stored: its box is taken back to the stored places.
        const bool player = serverIndex(*data, "VeltraGenerator") < 0;
        host::Box gas;
        bool any = false;
        for (int frame : frames) {
            announce(frame);
            const host::Vec3 at = data->worldPosition(scene.time()), scale = data->worldScaling(scene.time());
            auto stored = [&](const host::Vec3& p) {
                // Undoes the item's move and then its scale on one axis: at position 5 and scale 2
                // a point drawn at 9 was stored at 2. A scale of 0 cannot be undone, so only the
                // move is taken back and no division by zero occurs.
                auto back = [](double v, double o, double k) { return k != 0.0 ? (v - o) / k : v - o; };
                return host::Vec3{back(p.x, at.x, scale.x), back(p.y, at.y, scale.y), back(p.z, at.z, scale.z)};
            };
            for (const host::RecordedPrimitive& p : views.front.primitives())
                if (p.kind == host::RecordedPrimitive::Kind::Point && p.item == host::Scene::idOf(*data))
                    extend(gas, any, player ? stored(p.a) : p.a);
        }
        // With no particle drawn in the frames rendered, the box is taken from the data object's
        // frozen points at the last of them, and failing those from its position. The box thus has
        // at least one point before it is widened.
        if (!any)
            for (const host::Vec3& p : data->frozenPoints(scene.timeOfFrame(frames.back()))) extend(gas, any, p);
        if (!any) extend(gas, any, data->worldPosition(scene.timeOfFrame(frames.back())));
        const double range = r.range.value_or(0.15);
        gas.min = gas.min - host::Vec3{range, range, range};
        gas.max = gas.max + host::Vec3{range, range, range};

        // The added item is left in the scene afterwards. That is why the document to be saved was
        // made before this block.
        host::Item* object = r.object.empty() ? &scene.addItem("Veltra Gas Volume") : scene.findItemByName(r.object);
        host::TextureLayer* layer = layers->add(*object, "VeltraOpacity", &error);
        if (!layer) fail("cannot render: " + error);
        // An object without a mesh has no surface to carry the texture, so it gets the gas's box
        // as its volume. An object with a mesh is left as it is.
        if (!object->mesh) layer->volume = gas;
        {
            const LWXPanelID id = layers->openInterface(*layer, &error);
            host::Panel* panel = id ? standin->panels.panel(id) : nullptr;
            if (!panel) fail("cannot render: the opacity texture's panel could not be opened: " + error);
            try {
                panel->set("Data Object", data->name);
                char text[64];
                std::snprintf(text, sizeof text, "%.6g", range);
                panel->set("Particle Range", text);
            } catch (const host::PanelError& e) {
                fail(std::string("cannot render: ") + e.what());
            }
            if (standin->panels.panel(id)) standin->panels.destroy(id);
        }
        // The scene's camera is used as given; otherwise one is placed to fit the layer's volume,
        // or the gas's box where the layer has none. The picture size is set from the plan in both
        // cases.
        host::Camera camera = r.hasCamera ? r.camera : framingCamera(layer->volume.value_or(gas), r.width, r.height);
        camera.width = r.width;
        camera.height = r.height;
        host::Renderer renderer(scene, *layers);
        renderer.settings.opacityLength = range;
        // Lets the renderer move the time itself. It clears the views as announce does, but hands
        // the faults to the renderer, and the loop below collects the messages that renderFrame
        // gives back.
        renderer.prepareFrame = [&](int frame) {
            views.clear();
            return driver->goToFrame(frame);
        };
        for (int frame : frames) {
            if (!carryOn()) break;
            makeFolder();
            std::vector<std::string> messages;
            const host::RgbImage image = renderer.renderFrame(camera, frame, &messages);
            for (std::string& m : messages) faults.push_back(std::move(m));
            const fs::path file = plan.out / ("render_" + frameTag(frame) + ".png");
            writeImage(file, image);
            outputsWritten.push_back("Render: " + file.filename().string() + " (" + data->name + "'s gas on " + object->name +
                                     ", " + std::to_string(r.width) + "x" + std::to_string(r.height) + ")");
        }
        renderer.end();
        announce(plan.frames.last);
    }

    // ---- the saved scene ----
    if (plan.saveScene && carryOn()) {
        // Stands at the end, so the outputs above are already written when a problem with saving
        // stops the run.
        if (!saveProblems.empty()) fail("cannot save the scene: " + saveProblems.front());
        makeFolder();
        const fs::path file = plan.out / "saved-scene.json";
        const std::string f = writeWhole(file, [&](const fs::path& temp) -> std::string {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << savedDocument.dump(1) << '\n';
            // Closed before the stream is tested, because the last of the data is only written out
            // then and a full disk may show no earlier.
            out.close();
            return out ? std::string() : "cannot write " + file.string();
        });
        if (!f.empty()) fail(f);
        outputsWritten.push_back("Saved scene: " + file.filename().string() + " (veltra-host run " + file.string() +
                                 " carries on from it)");
    }

    const double totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The summary is put together in memory and printed in one piece. A quiet run prints none of
    // it and names only the servers left out, on the error stream.
    if (!options.quiet) {
        std::ostringstream out;
        out << "Scene " << sceneName << (savedScene ? " (saved, restored with its blocks)" : "") << ": frames "
            << plan.frames.first << " to " << plan.frames.last << " (" << computedFrames << " computed from frame "
            << scene.previewStart << "), computed in " << seconds(computeSeconds) << " (" << seconds(totalSeconds)
            << " in all)\n";
        for (const host::SceneServer& s : servers) {
            out << "  " << s.item->name << ": " << s.name;
            if (!s.attached) {
                out << " was refused and left out: " << s.refusal << "\n";
                continue;
            }
            auto e = std::find_if(emitters.begin(), emitters.end(), [&](const EmitterCount& c) { return c.item == s.item->name; });
            if (s.name == "VeltraGenerator" && e != emitters.end())
                out << ", simulated from frame " << e->startFrame << ", " << e->particles << " particles at frame "
                    << plan.frames.last;
            out << "\n";
        }
        for (const std::string& a : actionReport) out << "  Action: " << a << "\n";
        if (cancelled) out << "  Cancelled: the frames after " << plan.frames.last << " were not computed\n";
        if (outputsCancelled) out << "  Cancelled: the outputs after the last one listed were not written\n";
        if (disabled)
            out << "  Veltra is switched off, so nothing was computed: add \"settings\": {\"Enable Veltra\": true} to the scene\n";
        for (const std::string& f : faults) out << "  " << f << "\n";
        for (const std::string& s : skipped) out << "  Not written: " << s << "\n";
        if (written.empty() && outputsWritten.empty()) {
            out << "No pictures written.\n";
        } else {
            out << "Wrote to " << plan.out.string() << "/:\n";
            if (!written.empty()) {
                out << "  Pictures (" << written.size() << "):";
                std::string line;
                for (const fs::path& p : written) {
                    // Starts a new line when the next name would take the current one past 90
                    // characters, not counting the space between them.
                    if (line.size() + p.filename().string().size() > 90) {
                        out << line << "\n   ";
                        line.clear();
                    }
                    line += " " + p.filename().string();
                }
                out << line << "\n";
            }
            for (const std::string& o : outputsWritten) out << "  " << o << "\n";
        }
        std::cout << out.str() << std::flush;
    } else {
        for (const host::SceneServer& s : servers)
            if (!s.attached) std::cerr << "veltra-host: " << s.item->name << ": " << s.name << " left out: " << s.refusal << "\n";
    }
    return cancelled || outputsCancelled ? 130 : 0;  // 130: the shell's status of a run stopped by Ctrl-C
}

}  // namespace

// Reads "10" as 10:10 and "10:20" as it stands, with blanks allowed around the numbers. "20:10" is
// refused, and so is "1:2:3", as the part after the first colon is not a number. range is set only
// on success, so callers keep their default otherwise.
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

// fire.json goes to veltra-out/fire. As many scenes may be called scene.json, such a file takes
// its folder's name: demo/scene.json goes to veltra-out/demo. Given without a folder it stays
// veltra-out/scene. The result is relative to the current folder.
fs::path defaultOutputFolder(const fs::path& scene) {
    std::string name = scene.stem().string();
    if (name == "scene" && scene.has_parent_path()) {
        const fs::path folder = fs::absolute(scene).parent_path().filename();
        if (!folder.empty()) name = folder.string();
    }
    return fs::path("veltra-out") / name;
}

// The first two kinds of fault already say where they belong and are printed unchanged; other
// exceptions get the scene's path put in front. The general handler must stay last, since RunError
// is a std::exception too. By the time a message is printed, run has already taken down its
// servers and the module.
int runScene(const RunOptions& options) {
    try {
        return run(options);
    } catch (const SceneFileError& e) {
        std::cerr << "veltra-host: " << e.what() << "\n";
    } catch (const RunError& e) {
        std::cerr << "veltra-host: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "veltra-host: " << options.scene.string() << ": " << e.what() << "\n";
    }
    return 1;
}

}  // namespace veltra::tools
