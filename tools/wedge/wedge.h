#pragma once
// `veltra-host wedge SCENE.json --vary "Burner/Random Seed=1:8" --vary "Burner/Heat Power=0.5,1.0"`:
// the same scene with every combination of the values (tools/wedge/vary.h), each a scene file and
// a run of its own, through a scheduler (tools/jobs/scheduler.h), then one sheet to compare them.
//
// In <out>/ (default: veltra-out/<scene name>-wedge):
//   wedge_NNN/scene.json   the scene with the variation's values set, and under its top-level
//                          "wedge" key what it varied: {"variation": 3, "of": 8, "source": ...,
//                          "values": {"Burner/Random Seed": 2, "Burner/Heat Power": 1.0}}; relative
//                          mesh files point back at the source scene's
//   wedge_NNN/run.log      what its run said (its summary, warnings and faults)
//   wedge_NNN/out/         what its run wrote (`veltra-host run --out wedge_NNN/out`)
//   wedge_sheet.png        the last frame's perspective view of every variation in a grid, each
//                          labelled with its values (a variation that failed: an empty cell)
//   wedge.json             every variation: its values, folder, log, outputs and exit status
//
// Everything is checked before anything runs: the --vary texts, the settings they name, and each
// variation's scene as `veltra-host run` reads it (`run --check`: the scene file, its servers,
// the panels' labels and values, the outputs, the memory the frames need); a refusal names the
// variation, the place and the fault, and leaves nothing behind.
//
// Exit status: 0 every variation ran clean; 1 refused before anything ran; 2 every one ran, some
// with warnings (their run's status 2); 10 + the number that failed, at most 125; 130 after Ctrl-C.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/jobs/scheduler.h"

namespace veltra::tools {

struct WedgeOptions {
    std::filesystem::path scene;
    std::vector<std::string> vary;  // "Burner/Random Seed=1:8", one per --vary
    std::filesystem::path out;      // empty: veltra-out/<scene name>-wedge
    std::filesystem::path module;   // empty: veltra.p beside veltra-host
    jobs::SchedulerOptions scheduler;
    bool quiet = false;
};

// The exit status when every variation ran, some with warnings (jobs::failedJobsStatus counts
// the failed ones).
inline constexpr int kWedgeWarnings = 2;

int runWedge(const WedgeOptions& options);

}  // namespace veltra::tools
