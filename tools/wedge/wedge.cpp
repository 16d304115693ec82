#include "tools/wedge/wedge.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/pictures/contact_sheet.h"
#include "host/services/png_image.h"
#include "host/scene/scene_file.h"
#include "host/services/item_names.h"
#include "host/services/output_file.h"
#include "tools/interrupt.h"
#include "tools/jobs/job_bar.h"
#include "tools/jobs/job_log.h"
#include "tools/jobs/local_scheduler.h"
#include "tools/run/output_folder.h"
#include "tools/run/run.h"
#include "tools/wedge/vary.h"

namespace veltra::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The pixels of one tile of the sheet, square.
constexpr int kTileWidth = 256;
// The most lines of a failed job's log repeated in the summary.
constexpr std::size_t kLogLines = 4;


std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A relative mesh file of the source scene, seen from the variation's folder.
void relocateMeshes(ordered_json& doc, const fs::path& sourceDir, const fs::path& folder) {
    if (!doc.contains("objects") || !doc["objects"].is_array()) return;
    for (ordered_json& object : doc["objects"]) {
        if (!object.is_object() || !object.contains("mesh") || !object["mesh"].is_object()) continue;
        ordered_json& mesh = object["mesh"];
        if (!mesh.contains("file") || !mesh["file"].is_string()) continue;
        const fs::path file = mesh["file"].get<std::string>();
        if (file.is_absolute()) continue;
        const fs::path whole = (sourceDir / file).lexically_normal();
        const fs::path relative = whole.lexically_relative(folder);
        mesh["file"] = (relative.empty() ? whole : relative).string();
    }
}

// What a tile's label and the summary call a varied setting: its label alone when no other
// varied setting has the same label, else the whole setting.
std::vector<std::string> shortNames(const std::vector<Vary>& varies, const std::vector<SettingPlace>& places) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < varies.size(); ++i) {
        const bool shared = std::count_if(places.begin(), places.end(),
                                          [&](const SettingPlace& p) { return p.label == places[i].label; }) > 1;
        names.push_back(shared ? varies[i].setting : places[i].label);
    }
    return names;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The file the variation's last frame is in: the perspective view of the highest frame its run
// drew, else that frame's sheet of the four views; empty when it drew none.
fs::path lastPicture(const fs::path& out) {
    std::error_code ec;
    fs::path best, bestSheet;
    int bestFrame = 0, bestSheetFrame = 0;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int frame = 0;
        char rest[64] = {0};
        if (name.rfind("frame_", 0) != 0 || std::sscanf(name.c_str(), "frame_%d%63s", &frame, rest) < 1) continue;
        const std::string tailText = rest;
        if (tailText == "_perspective.png" && (best.empty() || frame > bestFrame)) {
            best = it->path();
            bestFrame = frame;
        } else if (tailText == ".png" && (bestSheet.empty() || frame > bestSheetFrame)) {
            bestSheet = it->path();
            bestSheetFrame = frame;
        }
    }
    return best.empty() ? bestSheet : best;
}

// Every file under `folder`, relative to `base`, sorted.
std::vector<std::string> filesUnder(const fs::path& folder, const fs::path& base) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path().lexically_relative(base).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

// A variation folder may be made afresh only when an earlier wedge made it.
bool madeByWedge(const fs::path& folder) {
    const json doc = json::parse(slurp(folder / "scene.json"), nullptr, false);
    return doc.is_object() && doc.contains("wedge");
}

// Whether an executable of that name is in one of PATH's folders.
bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return true;
    }
    return false;
}

struct Variation {
    std::string name;  // wedge_003
    fs::path folder;
    std::vector<json> values;
    jobs::JobOutcome outcome;
    bool ran = false;
};

// What became of a variation: "done", "done with warnings" (its run's status 2), "failed",
// "cancelled" (stopped by Ctrl-C), "not run" (cancelled before it started) or "submitted" (not
// waited for).
std::string stateOf(const Variation& v, bool cancelled) {
    const int status = v.outcome.exitStatus;
    if (!v.ran) return "submitted";
    if (cancelled && status == -1) return "not run";
    // Stopped by the cancel: Ctrl-C (130) or SIGTERM (143) heard, or killed after the grace.
    if (cancelled && (status == 130 || status == 143 || v.outcome.detail == jobs::kKilledAfterCancel)) return "cancelled";
    return status == 0 ? "done" : status == 2 ? "done with warnings" : "failed";
}

int wedge(const WedgeOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    // The command line first, then the scene as `run` reads it.
    std::vector<Vary> varies;
    for (const std::string& text : options.vary) {
        Vary v;
        if (std::string fault = parseVary(text, v); !fault.empty()) fail("--vary: " + fault);
        for (const Vary& earlier : varies)
            if (earlier.setting == v.setting) fail("--vary: \"" + v.setting + "\" is varied twice: give its values once");
        varies.push_back(std::move(v));
    }
    if (varies.empty()) fail("--vary: no setting is varied (as --vary \"Burner/Random Seed=1:8\")");
    if (options.scheduler.maxJobs < 0) fail("--jobs: expected a number of jobs above 0");

    // A fault of the scene itself is said as `run` says it.
    const std::vector<fs::path> meshFiles = host::loadSceneFile(options.scene).meshFiles;
    const fs::path source = fs::absolute(options.scene).lexically_normal();
    const std::string text = slurp(source);
    const json scene = json::parse(text);
    const ordered_json document = ordered_json::parse(text);

    std::vector<SettingPlace> places;
    for (const Vary& v : varies) {
        SettingPlace p;
        if (std::string fault = locateSetting(scene, v.setting, p); !fault.empty())
            fail(options.scene.string() + ": --vary \"" + v.setting + "\": " + fault);
        for (std::size_t i = 0; i < places.size(); ++i)
            if (places[i].place == p.place)
                fail("--vary: \"" + varies[i].setting + "\" and \"" + v.setting + "\" name the same setting (" + p.place + ")");
        places.push_back(p);
    }
    std::vector<std::vector<json>> combinations;
    if (std::string fault = combine(varies, combinations); !fault.empty()) fail("--vary: " + fault);
    if (combinations.empty()) fail("--vary: the values give no variation");

    const fs::path modulePath = options.module.empty() ? defaultModulePath() : options.module;
    if (!fs::exists(modulePath))
        fail("the module " + modulePath.string() + " does not exist (build it with cmake --build, or give --module PATH)");
    const fs::path out = fs::absolute(options.out.empty() ? defaultOutputFolder(options.scene) += "-wedge" : options.out)
                             .lexically_normal();
    const fs::path host = jobs::thisProgram();

    // wedge_001, ...: at least three digits, more for a wedge of a thousand or more.
    const int digits = std::max(3, static_cast<int>(std::to_string(combinations.size()).size()));
    std::vector<Variation> variations;
    for (std::size_t i = 0; i < combinations.size(); ++i) {
        std::string number = std::to_string(i + 1);
        const std::string name = "wedge_" + std::string(static_cast<std::size_t>(digits) - std::min<std::size_t>(number.size(), static_cast<std::size_t>(digits)), '0') + number;
        variations.push_back({name, out / name, combinations[i], {}, false});
    }
    // The scene and its meshes are never among what the wedge writes or makes afresh.
    std::vector<fs::path> inputs = {options.scene};
    inputs.insert(inputs.end(), meshFiles.begin(), meshFiles.end());
    refuseInputsAmongOutputs(inputs, out, [&](const fs::path& relative) {
        const std::string first = relative.begin()->string();
        const bool variation = first.size() > 6 && first.rfind("wedge_", 0) == 0 &&
                               first.find_first_not_of("0123456789", 6) == std::string::npos;
        return variation || relative == "wedge.json" || relative == "wedge_sheet.png" || host::finalNameOf(relative) != relative;
    });
    for (const Variation& v : variations)
        if (fs::exists(v.folder) && !madeByWedge(v.folder))
            fail(v.folder.string() + " exists and is not a wedge's folder: give another --out");
    // The scheduler too, before any folder is made: one that cannot be used (Slurm's sbatch not
    // installed here) is refused and leaves nothing behind.
    std::unique_ptr<jobs::Scheduler> scheduler;
    try {
        scheduler = jobs::makeScheduler(options.scheduler);
    } catch (const std::exception& e) {
        fail(std::string("--scheduler: ") + e.what());
    }
    if (options.scheduler.kind == "slurm" && !onPath("sbatch"))
        fail("--scheduler slurm: sbatch is not installed here (not found on PATH): the slurm scheduler needs Slurm's "
             "commands (sbatch, squeue, scontrol, scancel) on this machine");

    const std::vector<std::string> names = shortNames(varies, places);
    auto describe = [&](const Variation& v) {
        std::string s;
        for (std::size_t k = 0; k < varies.size(); ++k) s += (k ? ", " : "") + names[k] + "=" + valueText(v.values[k]);
        return s;
    };

    // The variations' scenes. Made afresh: an earlier wedge's outputs in the folder go first.
    std::set<fs::path> made;
    struct Cleanup {
        std::set<fs::path>& made;
        fs::path out;  // the wedge's folder when this wedge makes it
        bool keep = false;
        ~Cleanup() {
            std::error_code ec;
            if (keep) return;
            for (const fs::path& f : made) fs::remove_all(f, ec);
            if (!out.empty() && fs::is_empty(out, ec)) fs::remove(out, ec);
        }
    } cleanup{made, fs::exists(out) ? fs::path() : out};
    const FolderLock folderLock(out, FolderUse::alone);
    for (std::size_t i = 0; i < variations.size(); ++i) {
        const Variation& v = variations[i];
        ordered_json doc = document;
        ordered_json values = ordered_json::object();
        for (std::size_t k = 0; k < varies.size(); ++k) {
            ordered_json& server = doc["objects"][places[k].object]["servers"][places[k].server];
            if (!server.contains("settings") || !server["settings"].is_object()) server["settings"] = ordered_json::object();
            server["settings"][places[k].label] = ordered_json::parse(v.values[k].dump());
            values[varies[k].setting] = ordered_json::parse(v.values[k].dump());
        }
        doc["wedge"] = {{"variation", i + 1}, {"of", variations.size()}, {"source", source.string()}, {"values", values}};
        relocateMeshes(doc, source.parent_path(), v.folder);
        std::error_code ec;
        fs::remove_all(v.folder, ec);
        fs::create_directories(v.folder, ec);
        if (ec) fail("cannot make the folder " + v.folder.string() + ": " + ec.message());
        made.insert(v.folder);
        const std::string fault = host::writeWholeFile(v.folder / "scene.json", doc.dump(2) + "\n");
        if (!fault.empty()) fail(fault);
    }

    // Each variation's scene as its run will read it, on this machine's cores, before any runs.
    std::vector<jobs::Job> checks;
    for (const Variation& v : variations)
        checks.push_back({v.name + "_check",
                          {host.string(), "run", "--check", "--quiet", "--module", fs::absolute(modulePath).string(),
                           (v.folder / "scene.json").string()},
                          v.folder,
                          v.folder / "check.log"});
    {
        InterruptScope interrupt;
        jobs::LocalScheduler local({});
        jobs::JobBar bar("Checking Variations", checks.size(), options.quiet || checks.size() < 8);
        const jobs::Submission checked = local.run(checks, bar.progress(interruptRequested));
        if (checked.cancelled) {
            std::cerr << "veltra-host: cancelled before any variation ran\n";
            return interruptStatus();
        }
        // Each fault once, with the variations that meet it; the variation's scene file (made
        // for the check and taken away again) is named as the scene given.
        std::vector<std::pair<std::string, std::vector<std::string>>> faults;
        std::size_t refused = 0;
        for (std::size_t i = 0; i < variations.size(); ++i) {
            const jobs::JobOutcome& o = checked.outcomes[i];
            if (o.exitStatus == 0) continue;
            ++refused;
            std::string why;
            for (std::string line : jobs::logTail(checks[i].logFile, kLogLines)) {
                if (line.rfind("veltra-host: ", 0) == 0) line.erase(0, 13);
                const std::string file = (variations[i].folder / "scene.json").string();
                for (std::size_t at; (at = line.find(file)) != std::string::npos;) line.replace(at, file.size(), options.scene.string());
                why += (why.empty() ? "" : "\n    ") + line;
            }
            if (why.empty()) why = o.detail.empty() ? "its check ended with status " + std::to_string(o.exitStatus) : o.detail;
            auto it = std::find_if(faults.begin(), faults.end(), [&](const auto& f) { return f.first == why; });
            if (it == faults.end()) it = faults.insert(faults.end(), {why, {}});
            it->second.push_back(variations[i].name + " (" + describe(variations[i]) + ")");
        }
        if (refused > 0) {
            std::cerr << "veltra-host: " << (refused == variations.size() ? "every variation is" : std::to_string(refused) + " of " + std::to_string(variations.size()) + " variations are")
                      << " refused, so none was run:\n";
            for (std::size_t f = 0; f < faults.size() && f < 5; ++f) {
                const auto& [why, which] = faults[f];
                std::cerr << "  " << host::printable(which.front());
                if (which.size() > 1) std::cerr << " and " << which.size() - 1 << " more";
                std::cerr << ":\n    " << host::printable(why) << "\n";
            }
            if (faults.size() > 5) std::cerr << "  ... and " << faults.size() - 5 << " more faults\n";
            return 1;
        }
    }
    for (const Variation& v : variations) {
        std::error_code ec;
        fs::remove(v.folder / "check.log", ec);
    }
    cleanup.keep = true;

    std::vector<jobs::Job> runs;
    for (const Variation& v : variations)
        runs.push_back({v.name,
                        {host.string(), "run", "--out", (v.folder / "out").string(), "--module",
                         fs::absolute(modulePath).string(), (v.folder / "scene.json").string()},
                        v.folder,
                        v.folder / "run.log"});
    jobs::Submission submission;
    {
        InterruptScope interrupt;
        jobs::JobBar bar("Running Variations", runs.size(), options.quiet || !options.scheduler.wait);
        try {
            submission = scheduler->run(runs, bar.progress(interruptRequested));
        } catch (const std::runtime_error& e) {
            fail(e.what());
        }
    }
    const bool waited = options.scheduler.wait && submission.outcomes.size() == runs.size();
    for (std::size_t i = 0; waited && i < variations.size(); ++i) {
        variations[i].outcome = submission.outcomes[i];
        variations[i].ran = true;
    }

    // The sheet and the list.
    std::vector<host::SheetTile> tiles;
    ordered_json list = ordered_json::array();
    std::size_t failed = 0, warned = 0;
    for (const Variation& v : variations) {
        const int status = v.outcome.exitStatus;
        const std::string state = stateOf(v, submission.cancelled);
        if (state == "failed") ++failed;
        if (state == "done with warnings") ++warned;
        ordered_json values = ordered_json::object();
        for (std::size_t k = 0; k < varies.size(); ++k) values[varies[k].setting] = ordered_json::parse(v.values[k].dump());
        const fs::path picture = lastPicture(v.folder / "out");
        ordered_json entry = {{"name", v.name},
                              {"values", values},
                              {"folder", v.folder.lexically_relative(out).generic_string()},
                              {"scene", (v.folder / "scene.json").lexically_relative(out).generic_string()},
                              {"log", (v.folder / "run.log").lexically_relative(out).generic_string()},
                              {"state", state}};
        entry["exitStatus"] = v.ran ? ordered_json(status) : ordered_json();
        if (!v.outcome.detail.empty()) entry["detail"] = v.outcome.detail;
        entry["lastFrame"] = picture.empty() ? ordered_json() : ordered_json(picture.lexically_relative(out).generic_string());
        entry["outputs"] = filesUnder(v.folder / "out", out);
        list.push_back(entry);

        host::SheetTile tile;
        if (!picture.empty()) {
            if (std::string fault = host::readPng(picture.string(), tile.picture); !fault.empty()) tile.picture = {};
        }
        tile.label.push_back("#" + v.name.substr(6));
        for (std::size_t k = 0; k < varies.size(); ++k) tile.label.push_back(upper(names[k] + " " + valueText(v.values[k])));
        if (state == "failed") tile.label.push_back("FAILED (" + std::to_string(status) + ")");
        if (state == "not run" || state == "cancelled") tile.label.push_back(upper(state));
        tiles.push_back(std::move(tile));
    }
    const std::string kind = options.scheduler.kind;
    ordered_json vary = ordered_json::array();
    for (std::size_t k = 0; k < varies.size(); ++k) {
        ordered_json values = ordered_json::array();
        for (const json& value : varies[k].values) values.push_back(ordered_json::parse(value.dump()));
        vary.push_back({{"setting", varies[k].setting}, {"place", places[k].place}, {"values", values}});
    }
    ordered_json report = {{"scene", source.string()}, {"vary", vary}, {"scheduler", kind}};
    if (!submission.id.empty()) report["jobId"] = submission.id;
    report["variations"] = list;
    report["failed"] = failed;
    if (waited) report["sheet"] = "wedge_sheet.png";
    if (submission.cancelled) report["cancelled"] = true;

    if (waited) {
        // A square-ish grid: as many columns as rows, or one more.
        const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tiles.size())))));
        const std::string fault = host::writePng((out / "wedge_sheet.png").string(), host::labelledSheet(tiles, columns, kTileWidth));
        if (!fault.empty()) fail(fault);
    }
    {
        const std::string fault = host::writeWholeFile(out / "wedge.json", report.dump(2) + "\n");
        if (!fault.empty()) fail(fault);
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Failed variations and their logs are said even with --quiet: they are faults.
    for (std::size_t i = 0; i < variations.size(); ++i) {
        const Variation& v = variations[i];
        if (stateOf(v, submission.cancelled) != "failed") continue;
        std::cerr << "veltra-host: " << host::printable(v.name + " (" + describe(v) + ")") << " failed with status " << v.outcome.exitStatus
                  << (v.outcome.detail.empty() ? "" : ": " + v.outcome.detail) << "; its log "
                  << runs[i].logFile.string() << " ends:\n";
        for (const std::string& line : jobs::logTail(runs[i].logFile, kLogLines)) std::cerr << "    " << host::printable(line) << "\n";
    }
    if (!options.quiet) {
        std::ostringstream s;
        s << "Wedge of " << options.scene.string() << ": " << variations.size() << " variations of ";
        for (std::size_t k = 0; k < varies.size(); ++k) s << (k ? " by " : "") << varies[k].setting << " (" << varies[k].values.size() << ")";
        if (!waited) {
            s << ", submitted to " << kind << (submission.id.empty() ? "" : " as job " + submission.id) << "\n";
        } else {
            char took[32];
            std::snprintf(took, sizeof took, "%.1f s", seconds);
            s << ", run on " << kind << " in " << took << "\n";
            for (const Variation& v : variations) {
                const std::string state = stateOf(v, submission.cancelled);
                s << "  " << v.name << ": " << describe(v) << ": " << state;
                if (state == "failed") s << " (status " << v.outcome.exitStatus << ")";
                if (state == "done with warnings") s << " (see its run.log)";
                s << "\n";
            }
        }
        s << "Wrote to " << out.string() << "/: " << (waited ? "wedge_sheet.png, " : "") << "wedge.json, "
          << variations.front().name << (variations.size() > 1 ? " ... " + variations.back().name : "") << "/\n";
        std::cout << host::printableLines(s.str()) << std::flush;
    }
    if (!waited) {
        if (!submission.id.empty()) std::cout << submission.id << "\n";
        return 0;
    }
    if (submission.cancelled) return interruptStatus();
    if (failed > 0) return jobs::failedJobsStatus(failed);
    return warned > 0 ? kWedgeWarnings : 0;
}

}  // namespace

int runWedge(const WedgeOptions& options) {
    try {
        return wedge(options);
    } catch (const host::SceneFileError& e) {
        std::cerr << "veltra-host: " << host::printable(e.what()) << "\n";
    } catch (const RunError& e) {
        std::cerr << "veltra-host: " << host::printable(e.what()) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "veltra-host: " << host::printable(options.scene.string()) << ": " << host::printable(e.what()) << "\n";
    }
    return 1;
}

}  // namespace veltra::tools
