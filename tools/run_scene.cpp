#include "tools/run_scene.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/driver.h"
#include "host/module_loader.h"
#include "host/panels.h"
#include "host/scene_file.h"
#include "host/scene_servers.h"
#include "host/standin_host.h"
#include "host/viewport.h"

namespace veltra::tools {
namespace {

using nlohmann::json;
using host::SceneFileError;
namespace fs = std::filesystem;

// A fault of the run that is reported as it stands ("file: place: fault" for the scene's).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message) { throw RunError(message); }

// Ctrl-C while the frames are played: the run stops after the frame being computed, writes the
// pictures of the frames it reached and says so. A second Ctrl-C ends the process as usual.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onInterrupt(int) {
    gInterrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}
struct InterruptScope {
    InterruptScope() {
        gInterrupted = 0;
        previous = std::signal(SIGINT, onInterrupt);
        if (previous == SIG_IGN) std::signal(SIGINT, SIG_IGN);  // a run started with Ctrl-C ignored keeps it so
    }
    ~InterruptScope() { std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous); }
    void (*previous)(int) = SIG_DFL;
};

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

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) out.push_back(trim(part));
    return out;
}

// Which frames get pictures: "last", "all", "none" or a list of frames and ranges.
struct PictureFrames {
    enum class Kind { Last, All, None, List } kind = Kind::Last;
    std::vector<FrameRange> list;

    std::vector<int> resolve(const FrameRange& run) const {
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
};

// Parses a pictures text; answers an empty text or the fault.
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
            if (!parseFrameRange(part, r)) return "\"" + part + "\" is not a frame or a range A:B";
            out.list.push_back(r);
        }
        if (out.list.empty()) return "expected last, all, none or a list of frames such as 10,20,30:40";
    }
    return {};
}

// Parses a list of view names; answers an empty text or the fault.
std::string parseViews(const std::vector<std::string>& names, std::vector<host::ViewKind>& out) {
    static const std::map<std::string, host::ViewKind> kNames = {{"front", host::ViewKind::Front},
                                                                 {"top", host::ViewKind::Top},
                                                                 {"side", host::ViewKind::Side},
                                                                 {"perspective", host::ViewKind::Perspective}};
    out.clear();
    if (names.size() == 1 && names[0] == "none") return {};
    for (const std::string& n : names) {
        auto it = kNames.find(n);
        if (it == kNames.end()) return "\"" + n + "\" is not a view (front, top, side, perspective or none)";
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

// Everything the run produces, resolved from the command line, then the scene's "outputs", then
// the defaults.
struct Plan {
    FrameRange frames;
    PictureFrames pictures;
    std::vector<host::ViewKind> views{host::kAllViews.begin(), host::kAllViews.end()};
    bool sheet = true;
    int size = 512;
    fs::path out;
};

Plan makePlan(const RunOptions& options, const host::LoadedScene& loaded) {
    const std::string file = loaded.file.string();
    auto sceneFault = [&](const std::string& place, const std::string& fault) -> RunError {
        return RunError(file + ": " + place + ": " + fault);
    };
    Plan plan;
    plan.frames = {loaded.scene->previewStart, loaded.scene->previewEnd};

    const json& outputs = loaded.outputs;
    if (!outputs.is_null() && !outputs.is_object()) throw sceneFault("outputs", "expected an object");
    if (outputs.is_object()) {
        for (const auto& [key, unused] : outputs.items())
            if (key != "frames" && key != "pictures")
                throw sceneFault("outputs." + key, "unknown output (known: frames, pictures)");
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
            if (plan.frames.last < plan.frames.first)
                throw sceneFault("outputs.frames", "the last frame comes before the first");
        }
        if (outputs.contains("pictures")) {
            const json& p = outputs["pictures"];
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

    if (options.frames) plan.frames = *options.frames;
    if (options.pictures)
        if (std::string f = parsePictures(*options.pictures, plan.pictures); !f.empty()) fail("--pictures: " + f);
    if (options.views)
        if (std::string f = parseViews(splitList(*options.views), plan.views); !f.empty()) fail("--views: " + f);
    if (options.sheet) plan.sheet = *options.sheet;
    if (options.size) plan.size = *options.size;
    if (plan.frames.last < plan.frames.first) fail("--frames: the last frame comes before the first");
    plan.out = options.out.empty() ? defaultOutputFolder(options.scene) : options.out;
    return plan;
}

fs::path executableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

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

int run(const RunOptions& options) {
    const auto started = std::chrono::steady_clock::now();

    // The scene first: a fault in it is reported before anything is loaded or written.
    host::LoadedScene loaded = host::loadSceneFile(options.scene);
    Plan plan = makePlan(options, loaded);

    const fs::path modulePath = options.module.empty() ? executableFolder() / "veltra.p" : options.module;
    if (!fs::exists(modulePath))
        fail("the module " + modulePath.string() + " does not exist (build it with cmake --build, or give --module PATH)");
    std::string error;

    host::Scene& scene = *loaded.scene;
    // The preview range covers the run, so that emitters on Auto Range compute every frame
    // asked for; a run inside the range still starts its simulation where the scene does.
    scene.previewStart = std::min(scene.previewStart, plan.frames.first);
    scene.previewEnd = std::max(scene.previewEnd, plan.frames.last);
    // The presets shelf lives beside the pictures; it is only made when a preset is added.
    auto standin = std::make_unique<host::StandinHost>(scene, plan.out / "presets");
    if (options.quiet) standin->services.setProgressStream(nullptr);
    std::unique_ptr<host::Module> module = host::Module::load(modulePath, &error);
    if (!module) fail("cannot use the module: " + error);

    host::ViewSet views;
    auto driver = std::make_unique<host::Driver>(*module, standin->services);
    driver->setDrawAccessFactory(host::recordInto(views));
    // Instances go before the module and the panels' notifications while the module is loaded.
    struct Teardown {
        std::unique_ptr<host::StandinHost>& standin;
        std::unique_ptr<host::Driver>& driver;
        std::unique_ptr<host::Module>& module;
        ~Teardown() {
            standin->panels.destroyAll();
            driver.reset();
            module.reset();
            standin.reset();
        }
    } teardown{standin, driver, module};

    const std::vector<host::SceneServer> servers = host::attachSceneServers(loaded, *driver);
    host::applySceneSettings(loaded, *driver, standin->panels, servers);

    // The host announces the current time to new instances first (the emitter and the collision
    // object let that first notice pass).
    scene.setFrame(scene.previewStart);
    driver->announceTime(scene.frame(), scene.time());
    const auto computeStart = std::chrono::steady_clock::now();
    std::vector<std::string> faults;
    auto announce = [&](int frame) {
        views.clear();
        for (std::string& f : driver->goToFrame(frame)) faults.push_back(std::move(f));
    };
    bool cancelled = false;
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
        const int first = scene.previewStart;
        if (bar) {
            monitor->setup(bar, "Playing Frames", 0, nullptr);
            monitor->init(bar, static_cast<unsigned>(plan.frames.last - first + 1), "");
        }
        {
            InterruptScope interrupt;
            for (int frame = first; frame <= plan.frames.last && !cancelled; ++frame) {
                announce(frame);
                const std::string text = "Frame: " + std::to_string(frame);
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
            plan.frames.first = std::min(plan.frames.first, plan.frames.last);
        }
    }
    const double computeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - computeStart).count();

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
        if (a.handler && a.handler->inst.descln && std::string(a.handler->inst.descln(a.instance)) == "Veltra DISABLED!")
            disabled = true;
    }

    // Pictures: the last frame is drawn already; the others come from the cached frames.
    std::vector<fs::path> written;
    const std::vector<int> pictureFrames = plan.pictures.resolve(plan.frames);
    host::RasterOptions raster;
    raster.width = raster.height = plan.size;
    raster.pointSize = std::max(2, plan.size / 160);
    auto writePicture = [&](const fs::path& file, const host::RgbImage& image) {
        std::error_code ec;
        fs::create_directories(plan.out, ec);
        if (ec) fail("cannot make the folder " + plan.out.string() + ": " + ec.message());
        if (std::string f = host::writePng(file.string(), image); !f.empty()) fail(f);
        written.push_back(file);
    };
    std::vector<int> order = pictureFrames;
    if (std::find(order.begin(), order.end(), plan.frames.last) != order.end()) {
        order.erase(std::find(order.begin(), order.end(), plan.frames.last));
        order.insert(order.begin(), plan.frames.last);
    }
    for (int frame : order) {
        if (frame != scene.frame()) announce(frame);
        raster.caption = "FRAME " + std::to_string(frame);
        const std::string tag = frameTag(frame);
        if (plan.sheet) writePicture(plan.out / (tag + ".png"), host::rasteriseSheet(scene, scene.time(), views, raster));
        for (host::ViewKind v : plan.views)
            writePicture(plan.out / (tag + "_" + viewFileName(v) + ".png"),
                         host::rasteriseView(scene, scene.time(), v, views.of(v).primitives(), raster));
    }
    std::sort(written.begin(), written.end());

    const double totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.quiet) {
        std::ostringstream out;
        out << "Scene " << loaded.file.string() << ": frames " << plan.frames.first << " to " << plan.frames.last
            << ", computed in " << seconds(computeSeconds) << " (" << seconds(totalSeconds) << " in all)\n";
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
        if (cancelled) out << "  Cancelled: the frames after " << plan.frames.last << " were not computed\n";
        if (disabled)
            out << "  Veltra is switched off, so nothing was computed: add \"settings\": {\"Enable Veltra\": true} to the scene\n";
        for (const std::string& f : faults) out << "  " << f << "\n";
        if (written.empty()) {
            out << "No pictures written.\n";
        } else {
            out << "Wrote " << written.size() << (written.size() == 1 ? " picture" : " pictures") << " to "
                << plan.out.string() << "/:\n";
            std::string line = " ";
            for (const fs::path& p : written) {
                if (line.size() + p.filename().string().size() > 96) {
                    out << line << "\n";
                    line = " ";
                }
                line += " " + p.filename().string();
            }
            out << line << "\n";
        }
        std::cout << out.str() << std::flush;
    } else {
        for (const host::SceneServer& s : servers)
            if (!s.attached) std::cerr << "veltra-host: " << s.item->name << ": " << s.name << " left out: " << s.refusal << "\n";
    }
    return cancelled ? 130 : 0;  // 130: the shell's status of a run stopped by Ctrl-C
}

}  // namespace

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
        const fs::path folder = fs::absolute(scene).parent_path().filename();
        if (!folder.empty()) name = folder.string();
    }
    return fs::path("veltra-out") / name;
}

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
