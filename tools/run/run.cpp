#include "tools/run_scene.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>

#include "host/panels/panels.h"
#include "host/services/driver.h"
#include "host/services/file_faults.h"
#include "host/services/item_names.h"
#include "host/services/output_file.h"
#include "host/services/particles.h"
#include "host/panels/standin_host.h"
#include "tools/interrupt.h"
#include "tools/run/memory_check.h"
#include "tools/run/output_folder.h"
#include "tools/run/run.h"
#include "tools/run/session.h"

namespace veltra::tools {
namespace {

using nlohmann::json;
using host::SceneFileError;
namespace fs = std::filesystem;

fs::path executableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

// veltra.p beside veltra-host (the build folder), else where cmake --install puts it.
fs::path defaultModulePath() {
    const fs::path folder = executableFolder();
    if (fs::exists(folder / "veltra.p")) return folder / "veltra.p";
    const fs::path installed = folder.parent_path() / "lib" / "veltra" / "veltra.p";
    return fs::exists(installed) ? installed : folder / "veltra.p";
}

host::LoadedScene loadRunScene(const RunOptions& options) {
    if (!options.sceneText) return host::loadSceneFile(options.scene);
    host::LoadedScene loaded =
        host::loadSceneText(*options.sceneText, options.scene.string(), options.scene.parent_path());
    loaded.file = options.scene;
    return loaded;
}

namespace {

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

// Whether a run of `plan` may write the file at `relative` in its output folder (a name of one of
// its stages, or a temporary file of one).
bool runWrites(const Plan& plan, const fs::path& relative) {
    if (relative.begin() == relative.end()) return false;
    if (*relative.begin() == "presets") return true;  // the shelf, when the scene adds a preset
    if (std::next(relative.begin()) != relative.end()) return false;
    const std::string name = relative.string(), ext = relative.extension().string();
    if (host::finalNameOf(relative) != relative) return true;
    if (name == plan.bake.file || name == plan.pfx.file) return true;
    const bool picture = ext == ".png" && (name.starts_with("frame_") || name.starts_with("replay_frame_") ||
                                           name.starts_with("render_frame_") || name == "contact_sheet.png");
    return picture || (plan.animation && name == "animation.gif") || (plan.viewer.on && name == "viewer.html") ||
           (plan.saveScene && name == "saved-scene.json") || (plan.bake.on && ext == ".vlp") ||
           (plan.pfx.on && ext == ".pfx") || (plan.vdb.on && ext == ".vdb") || (plan.points.on && ext == ".ply");
}

// Frames asked for outside the run are refused before anything runs, naming where they were
// asked for: the command line's flag, else the scene's key.
void refuseFramesOutsideTheRun(const RunOptions& options, const host::LoadedScene& loaded, const Plan& plan) {
    const int start = std::min(loaded.scene->previewStart, plan.frames.first);
    const std::string range = " (the run computes frames " + std::to_string(start) + " to " +
                              std::to_string(plan.frames.last) + ", pictures are of frames " +
                              std::to_string(plan.frames.first) + " to " + std::to_string(plan.frames.last) + ")";
    if (plan.pictures.kind == PictureFrames::Kind::List && plan.pictures.resolve(plan.frames).empty())
        fail((options.pictures ? std::string("--pictures") : loaded.file.string() + ": outputs.pictures.frames") +
             ": no frame of the run is asked for" + range);
    if (plan.render.on && plan.render.frames.resolve({start, plan.frames.last}).empty())
        fail((options.renderFrames ? std::string("--render-frames") : loaded.file.string() + ": outputs.render.frames") +
             ": no frame of the run is asked for" + range);
}

int run(const RunOptions& options) {
    const auto started = std::chrono::steady_clock::now();

    // The scene first: a fault in it is reported before anything is loaded or written.
    host::LoadedScene opened = loadRunScene(options);
    Plan planned = makePlan(options, opened);
    refuseFramesOutsideTheRun(options, opened, planned);
    RunSession session(options, std::move(opened), std::move(planned));
    host::LoadedScene& loaded = session.loaded;
    const std::string& sceneName = session.sceneName;
    const bool savedScene = session.savedScene;
    Plan& plan = session.plan;
    host::Scene& scene = *loaded.scene;
    auto& standin = session.standin;
    auto& driver = session.driver;
    auto& layers = session.layers;
    host::ViewSet& views = session.views;
    std::vector<host::SceneServer>& servers = session.servers;
    // The emitters the outputs name, checked before anything is computed or written.
    std::vector<std::pair<const std::string*, std::string>> named = {{&plan.bake.emitter, "outputs.bake.emitter"},
                                                                      {&plan.pfx.emitter, "outputs.pfx.emitter"}};
    for (const ReplayOutput& r : plan.replays) named.emplace_back(&r.emitter, r.place + ".emitter");
    for (const auto& [name, place] : named) {
        if (name->empty()) continue;
        const host::Item* item = scene.findItemByName(*name);
        if (!item) fail(sceneName + ": " + place + ": the scene has no object \"" + *name + "\"");
        if (serverIndex(*item, "VeltraGenerator") < 0)
            fail(sceneName + ": " + place + ": \"" + *name + "\" has no VeltraGenerator");
    }

    // What a stage would refuse after the frames are computed, refused now.
    if (plan.replayOn) {
        for (const ReplayOutput& r : plan.replays) {
            const std::string& source = r.emitter;
            const bool baked = plan.bake.on && (plan.bake.emitter.empty() || source.empty() || plan.bake.emitter == source);
            if (!baked)
                fail(sceneName + ": " + r.place + ": " +
                     (source.empty() || !plan.bake.on ? std::string("there is no bake to replay (outputs.bake is off)")
                                                      : "\"" + source + "\" is not baked (outputs.bake.emitter is \"" +
                                                            plan.bake.emitter + "\")"));
        }
    }
    if (plan.render.on && !plan.render.data.empty()) {
        const host::Item* data = scene.findItemByName(plan.render.data);
        const bool emits = std::any_of(servers.begin(), servers.end(), [&](const host::SceneServer& s) {
            return s.item == data && s.attached && s.name == "VeltraGenerator";
        });
        const bool plays = std::any_of(plan.replays.begin(), plan.replays.end(), [&](const ReplayOutput& r) {
            return plan.replayOn && r.player == plan.render.data;
        });
        if (data && !emits && !plays && serverIndex(*data, "VeltraPlayer") < 0)
            fail(sceneName + ": outputs.render.data: \"" + data->name + "\" has no emitter and no player");
    }
    if (std::string why = outputFolderFault(plan.out, FolderUse::alone); !why.empty())
        fail((options.out.empty() ? "the output folder " : "--out: ") + plan.out.string() + ": " + why);

    // The frames the run keeps: refused before anything is computed when they cannot fit.
    if (const MemoryEstimate m = estimateMemory(servers, *driver, *standin, scene, plan); m.bytes > 0) {
        const std::uint64_t available = availableMemory();
        if (available > 0 && m.bytes > available)
            fail(sceneName + ": the run would keep about " + byteText(m.bytes) + " of particles (" + m.why +
                 "), more than the " + byteText(available) +
                 " this machine has free: lower \"Birth Rate\", the life span or the frames computed");
    }
    if (options.checkOnly) {
        if (!options.quiet)
            std::cout << "Scene " << host::printable(sceneName) << ": checked, frames " << plan.frames.first << " to " << plan.frames.last
                      << "; nothing computed\n";
        return 0;
    }

    // The output folder, before anything is computed: no input is among the files the run
    // writes, and the run holds the folder alone until it ends.
    std::vector<fs::path> inputs = {loaded.file};
    inputs.insert(inputs.end(), loaded.meshFiles.begin(), loaded.meshFiles.end());
    inputs.insert(inputs.end(), standin->services.readFiles().begin(), standin->services.readFiles().end());
    refuseInputsAmongOutputs(inputs, plan.out, [&](const fs::path& relative) { return runWrites(plan, relative); });
    const FolderLock folderLock(plan.out, FolderUse::alone);

    // What the scene holds that will not give what it asks for: warnings in the summary, and
    // the exit status 2 unless the scene's outputs say "keepGoing". A player's bake that cannot
    // be read, or is damaged, leaves the player with nothing (or part) to show; the module says
    // nothing of a missing one, so the host names the files it could not open.
    std::vector<std::string>& warnings = session.warnings;
    for (const host::HostMessage& m : standin->services.messages()) {
        const bool refusal = std::any_of(servers.begin(), servers.end(), [&](const host::SceneServer& s) {
            return !s.attached && s.refusal.find(m.line1) != std::string::npos;
        });
        if (!refusal) warnings.push_back(messageText(m));
    }
    for (const std::string& name : standin->services.unreadFiles())
        if (name != "no file")
            warnings.push_back("the file \"" + name + "\" could not be read (looked for " +
                               standin->services.fileInContent(name.c_str()).string() + ")");
    for (const host::SceneServer& s : servers)
        if (s.attached && s.name == "VeltraGenerator" && s.item->mesh && s.item->mesh->polygons.empty())
            warnings.push_back(s.item->name + ": its mesh has points but no polygons: VeltraGenerator has nothing to emit from");
    // Several players of one bake meet the same fault: it is said once.
    for (std::size_t i = 0; i < warnings.size(); ++i)
        warnings.erase(std::remove(warnings.begin() + static_cast<long>(i) + 1, warnings.end(), warnings[i]), warnings.end());

    session.start();
    const std::vector<std::string>& actionReport = session.actionReport;

    const auto computeStart = std::chrono::steady_clock::now();
    std::vector<std::string> faults;
    auto announce = [&](int frame) {
        views.clear();
        const std::size_t shown = standin->services.messages().size();
        for (std::string& f : driver->goToFrame(frame)) faults.push_back(std::move(f));
        // The module tells of memory it could not get in its error box ("Not enough memory
        // ...") and keeps the frames computed before: every output would hold less than the
        // scene asks, and every later frame would only fail again.
        const std::vector<host::HostMessage>& messages = standin->services.messages();
        for (std::size_t i = shown; i < messages.size(); ++i)
            if (messages[i].line1.rfind("Not enough memory", 0) == 0) throw std::bad_alloc();
    };
    bool cancelled = false;
    // Cancelled inside the module's own "Computing Frames" window: which frames each emitter
    // reached is the module's to know, so nothing is written.
    bool cancelledComputing = false;
    InterruptScope interrupt;
    if (options.catchUp) {
        // Straight to the last frame, as scrubbing does: every emitter computes the missing
        // frames in one go, in the module's own "Computing Frames" window, with the settings,
        // motion and vortex controllers of that frame.
        announce(plan.frames.last);
        if (interruptRequested()) cancelled = cancelledComputing = true;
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
        for (int frame = first; frame <= plan.frames.last && !cancelled; ++frame) {
            announce(frame);
            const std::string text = "Frame: " + std::to_string(frame);
            if ((bar && monitor->step(bar, 1, text.c_str())) || interruptRequested()) cancelled = true;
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
    if (!cancelled) session.runActions("afterRun");
    if (!cancelledComputing && scene.frame() != plan.frames.last) announce(plan.frames.last);

    // Each emitter's particles at the last frame, counted as it hands them to the host while the
    // host renders: its viewport drawing also marks the vortex centres with points.
    std::map<const host::Item*, std::size_t> held;
    if (!cancelledComputing) {
        for (std::string& f : driver->init(LWINIT_RENDER)) faults.push_back(std::move(f));
        announce(plan.frames.last);
        for (const host::SceneServer& s : servers)
            for (host::ParticleSystem* system : standin->services.particleSystemsOf(host::Scene::idOf(*s.item)))
                held[s.item] += static_cast<std::size_t>(system->count());
        driver->cleanup();
        announce(plan.frames.last);
    }
    std::vector<EmitterCount> emitters;
    bool disabled = false;
    for (const host::SceneServer& s : servers) {
        if (!s.attached || s.name != "VeltraGenerator") continue;
        EmitterCount count{s.item->name, held[s.item], scene.previewStart};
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

    // The outputs are the scene's files from here on: a player loads its bake by the name
    // relative to the output folder, so the saved scene beside them still finds them when the
    // folder is moved.
    standin->services.setContentFolder(fs::absolute(plan.out));
    Run r{options, loaded, plan, sceneName, scene, *standin, *driver, views, *layers, servers};
    r.emitters = std::move(emitters);
    r.disabled = disabled;
    r.nothingComputed = disabled || r.emitters.empty();
    r.faults = std::move(faults);
    r.warnings = std::move(warnings);

    // Ctrl-C while the outputs are written: the stage being written stops at its next step and
    // keeps only what is whole, the outputs after it are left out and the summary says so.
    InterruptScope outputsInterrupt;
    if (cancelledComputing) r.outputsCancelled = true;

    // The stages in order. One that needs particles is left out (once, for all of them) when
    // nothing was computed; one that changes the scene first lets the later ones keep what they
    // need of it.
    const std::vector<Stage>& list = stages();
    std::vector<bool> kept(list.size(), false);
    auto on = [&](const Stage& s) { return !s.switchOf || *s.switchOf(plan); };
    std::string notComputed;
    std::optional<std::string> stageFault;
    bool anyNotComputed = false;
    for (const Stage& s : list) {
        if (!s.skippedAs) continue;
        notComputed += notComputed.empty() ? "" : ", ";
        anyNotComputed = anyNotComputed || on(s);
        notComputed += s.skippedAs;
    }
    if (const auto comma = notComputed.rfind(", "); comma != std::string::npos) notComputed.replace(comma, 2, " and ");
    if (r.nothingComputed && anyNotComputed)
        r.skipped.push_back(notComputed + ": " + (disabled ? "Veltra is switched off" : "the scene has no emitter"));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Stage& s = list[i];
        if (!on(s) || (s.skippedAs && r.nothingComputed)) continue;
        if (s.changesScene)
            for (std::size_t j = i + 1; j < list.size(); ++j)
                if (list[j].keep && !kept[j] && on(list[j])) {
                    list[j].keep(r);
                    kept[j] = true;
                }
        if (s.keep && !kept[i]) {
            s.keep(r);
            kept[i] = true;
        }
        if (!r.carryOn()) continue;
        // A stage that fails (a full disk, a file that cannot be written) stops the outputs;
        // the summary still says what was written before it, then the run fails with its fault.
        // A second Ctrl-C (or SIGTERM) gives up the file being written: that is a cancel, not
        // a fault. A stage that runs out of memory is left out, and said so; the stages after it
        // (smaller, mostly) still run, and the summary is printed.
        try {
            s.write(r);
        } catch (const RunError& e) {
            if (stopAtOnce()) {
                r.outputsCancelled = true;
                r.cancelledFiles.push_back(std::string("the ") + s.name + " output was not written: stopped at once");
                continue;
            }
            stageFault = e.what();
            break;
        } catch (const std::bad_alloc&) {
            r.skipped.push_back(std::string(s.name) + ": not enough memory for it on this machine");
            r.announce(plan.frames.last);
        }
    }

    const double totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (RunReport* report = options.report) {
        report->scene = sceneName;
        report->savedScene = savedScene;
        report->frames = plan.frames;
        report->computedFrom = scene.previewStart;
        report->computeSeconds = computeSeconds;
        report->totalSeconds = totalSeconds;
        for (const host::SceneServer& s : servers) {
            RunReport::Server& out = report->servers.emplace_back();
            out.item = s.item->name;
            out.server = s.name;
            out.attached = s.attached;
            out.refusal = s.refusal;
            if (!s.attached) continue;
            auto e = std::find_if(r.emitters.begin(), r.emitters.end(), [&](const EmitterCount& c) { return c.item == s.item->name; });
            if (s.name == "VeltraGenerator" && e != r.emitters.end()) {
                out.isEmitter = true;
                out.particles = e->particles;
                out.startFrame = e->startFrame;
            }
            if (s.name == "VeltraPlayer") out.holds = r.playerHolds(s);
        }
        report->actions = actionReport;
        report->cancelled = cancelled || r.outputsCancelled;
        report->cancelledComputing = cancelledComputing;
        report->cancelledFiles = r.cancelledFiles;
        report->disabled = disabled;
        report->faults = r.faults;
        report->warnings = r.warnings;
        report->skipped = r.skipped;
        report->out = plan.out;
        report->pictures = r.written;
        report->outputs = r.outputsWritten;
    }
    if (!options.quiet) {
        std::ostringstream out;
        out << "Scene " << sceneName << (savedScene ? " (saved, restored with its blocks)" : "") << ": frames "
            << plan.frames.first << " to " << plan.frames.last;
        // Stopped inside the module's own window: how far each emitter got is the module's to know.
        if (cancelledComputing) out << " asked, stopped while they were computed from frame " << scene.previewStart;
        else out << " (" << (plan.frames.last - scene.previewStart + 1) << " computed from frame " << scene.previewStart << ")";
        out << ", computed in " << seconds(computeSeconds) << " (" << seconds(totalSeconds) << " in all)\n";
        for (const host::SceneServer& s : servers) {
            out << "  " << s.item->name << ": " << s.name;
            if (!s.attached) {
                out << " was refused and left out: " << s.refusal << "\n";
                continue;
            }
            auto e = std::find_if(r.emitters.begin(), r.emitters.end(), [&](const EmitterCount& c) { return c.item == s.item->name; });
            if (s.name == "VeltraGenerator" && e != r.emitters.end()) {
                out << ", simulated from frame " << e->startFrame;
                if (!cancelledComputing) out << ", " << e->particles << " particles at frame " << plan.frames.last;
            }
            if (s.name == "VeltraPlayer") out << ", " << r.playerHolds(s);
            out << "\n";
        }
        for (const std::string& a : actionReport) out << "  Action: " << a << "\n";
        if (cancelledComputing)
            out << "  Cancelled while the frames were computed: no output was written\n";
        else if (cancelled)
            out << "  Cancelled: the frames after " << plan.frames.last << " were not computed\n";
        for (const std::string& c : r.cancelledFiles) out << "  Cancelled: " << c << "\n";
        if (r.outputsCancelled && !cancelledComputing)
            out << "  Cancelled: the outputs after the last one listed were not written\n";
        if (disabled)
            out << "  Veltra is switched off, so nothing was computed: add \"settings\": {\"Enable Veltra\": true} to the scene\n";
        for (const std::string& f : r.faults) out << "  " << f << "\n";
        for (const std::string& w : r.warnings) out << "  Warning: " << w << "\n";
        for (const std::string& s : r.skipped) out << "  Not written: " << s << "\n";
        if (stageFault) out << "  Stopped by the fault below: the outputs from there on were not written\n";
        if (r.written.empty() && r.outputsWritten.empty()) {
            out << "No pictures written.\n";
        } else {
            out << "Wrote to " << plan.out.string() << "/:\n";
            if (!r.written.empty()) {
                out << "  Pictures (" << r.written.size() << "):";
                std::string line;
                for (const fs::path& p : r.written) {
                    if (line.size() + p.filename().string().size() > 90) {
                        out << line << "\n   ";
                        line.clear();
                    }
                    line += " " + p.filename().string();
                }
                out << line << "\n";
            }
            for (const std::string& o : r.outputsWritten) out << "  " << o << "\n";
        }
        std::cout << host::printableLines(out.str()) << std::flush;
    } else if (!options.report) {
        for (const host::SceneServer& s : servers)
            if (!s.attached)
                std::cerr << "veltra-host: " << host::printable(s.item->name + ": " + s.name + " left out: " + s.refusal) << "\n";
        if (cancelled || r.outputsCancelled) std::cerr << "veltra-host: cancelled\n";
        for (const std::string& w : r.warnings) std::cerr << "veltra-host: warning: " << host::printable(w) << "\n";
    }
    if (stageFault) fail(*stageFault);
    // The shell's status of a run stopped by Ctrl-C (130) or SIGTERM (143).
    if (cancelled || r.outputsCancelled) return interruptStatus();
    return r.warnings.empty() || plan.keepGoing ? 0 : 2;
}

}  // namespace

int runScene(const RunOptions& options) {
    std::string error;
    try {
        const int status = run(options);
        if (options.report) options.report->status = status;
        return status;
    } catch (const SceneFileError& e) {
        error = e.what();
    } catch (const RunError& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = options.scene.string() +
                ": out of memory: the computed frames need more memory than this machine could give (each "
                "frame keeps every live particle; lower \"Birth Rate\", the life span or the range)";
    } catch (const std::exception& e) {
        error = options.scene.string() + ": " + e.what();
    }
    if (options.report) {
        options.report->status = 1;
        options.report->error = error;
    } else {
        std::cerr << "veltra-host: " << host::printable(error) << "\n";
    }
    return 1;
}

}  // namespace veltra::tools
