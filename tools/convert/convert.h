#pragma once
// `veltra-host convert BAKE.vlp --to vdb,ply`: the exports of an existing bake without its scene.
// The bake is loaded on a VeltraPlayer of a scene of its own (one item named after the file, at
// the origin, unscaled) and replayed frame by frame, and each format of --to writes what the
// host's particle system holds at each frame, as `veltra-host run` does for its items. A bake
// that ended early or is damaged converts the frames read whole and says so.
//
// Formats are listed in formats.cpp; each has a start, a step per frame and a finish, so one that
// needs every frame before it writes (or writes one file for the range) fits as well as the
// per-frame files of "vdb" and "ply".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"
#include "host/exports/viewer_page.h"
#include "host/exports/volume_file.h"
#include "host/scene/output_names.h"
#include "tools/exports.h"
#include "tools/jobs/scheduler.h"
#include "tools/run_scene.h"

namespace veltra::host {
class Driver;
class Scene;
class StandinHost;
struct ViewSet;
}  // namespace veltra::host

namespace veltra::tools {

struct ConvertOptions {
    std::filesystem::path bake;
    std::filesystem::path out;     // empty: veltra-out/<bake name>
    std::filesystem::path module;  // empty: veltra.p beside veltra-host
    std::string to;                // "vdb,ply"
    std::optional<FrameRange> frames;  // player frames (stored frames plus the offset); default: all
    int offset = 0;                // "Start Frame Offset": added to every stored frame number
    double fps = 30.0;             // the frame rate of the scene the bake came from
    VolumeAsked volume;
    host::UpAxis up = host::UpAxis::Y;  // the axes of the volumes and points
    bool quiet = false;
};

// One conversion in progress, as the formats see it.
struct ConvertJob {
    const ConvertOptions& options;
    std::filesystem::path out;
    std::string item;         // the player's item: the bake's name
    std::vector<int> frames;  // in order
    double extent = 0.0;      // the longest side of the gas's box over the frames (when a format asks)
    host::Scene& scene;
    host::Driver& driver;
    host::StandinHost& standin;
    host::ViewSet& views;
    std::vector<std::string> summary;  // lines the formats add
    host::VolumeSettings volume;       // resolved before the first frame
    ExportTally volumes, points;
    host::OutputNames names{out};  // the files' names in `out`
    host::ViewerContent viewer{};  // the "viewer" format's page, a frame at a time
};

struct ConvertFormat {
    const char* name;  // in --to
    const char* help;
    // Whether it needs the gas's box over every frame before the first (ConvertJob::extent); null: never.
    bool (*needsExtent)(const ConvertOptions& options);
    void (*start)(ConvertJob& job);  // may be null; called once the extent is known
    // One frame: every item's particles as the host holds them. Answers an empty text or the fault.
    std::string (*frame)(ConvertJob& job, int frame, const std::vector<host::ItemParticles>& items);
    void (*finish)(ConvertJob& job);  // may be null; adds its lines to the summary
    // It writes one file for the whole range (a chunk of the frames cannot write its part).
    bool wholeRange;
};

// Every format, in the order --to's help names them.
const std::vector<ConvertFormat>& convertFormats();

// Runs the conversion; answers the exit status (0 done, 1 refused, 2 a damaged bake converted as
// far as it reads whole, 130 stopped by Ctrl-C).
int convertBake(const ConvertOptions& options);

// What a conversion covers, found as it would find it before its first file: the frames, the
// damage, and the volume settings (measured over every frame when they are derived from the gas).
struct BakeSurvey {
    FrameRange range;
    std::string damage;                         // "Frames read whole: 12", or empty
    double extent = 0.0;                        // measured only when a format needs it
    host::VolumeSettings volume;                // as the conversion resolves them
    std::vector<const ConvertFormat*> formats;  // those --to asks for, in its order
    // The particles of each frame of `range`, in order, from the bake's index; empty where the
    // bake does not read whole (its frames are then known only by replaying them).
    std::vector<std::int32_t> particles;
};

// Checks the options, loads the bake and fills `survey` without writing anything. Throws
// RunError for a refusal (as convertBake reports it); answers 0, or 130 when Ctrl-C stopped the
// measuring.
int surveyBake(const ConvertOptions& options, BakeSurvey& survey);

// `convert --chunks N`: the frames split into N consecutive ranges of about equal work (a frame's
// work its particles and a constant for the frame itself; ranges of about equal length where the
// bake's frames are not known without replaying them), each converted by a job of its own (`veltra-host convert` of that range, in the same folder) through the
// scheduler; a format that writes one file for the range is a job of its own over the whole
// range; volume settings derived from the gas are measured once here over every frame and given
// to every job, so the files are those one conversion writes. Answers the exit status: 0 done, 1
// refused, 2 a damaged bake converted as far as it reads whole, 10 + the number of jobs that
// failed (at most 125), 130 after Ctrl-C.
int convertInChunks(const ConvertOptions& options, int chunks, const jobs::SchedulerOptions& scheduler);

}  // namespace veltra::tools
