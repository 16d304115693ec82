#pragma once
// `veltra-host run`: one scene from file to pictures, files and renders. Loads the module and
// the scene (or a scene it saved, with every server's block), attaches the servers the objects
// name with their settings, runs the scene's "beforeRun" actions, computes the frames, runs the
// "afterRun" actions, then writes the outputs, one stage each (tools/run/stages.cpp lists them
// in the order they are written): the viewport pictures, the contact sheet and the animated GIF
// of the range, each emitter's .vlp bake and its replay on a player, each emitter's .pfx export,
// the opacity renders and the saved scene; last the summary of what was written where. Every
// file is written under a temporary name and renamed when whole.
//
// The scene's top-level "outputs" (every key optional; the command line wins):
//   "frames": "0:60" or [0, 60]       the range (default: the preview range, which is widened to it)
//   "pictures": {"frames": "last" | "all" | "none" | [10, "20:30"], "views": ["front", ...],
//                "sheet": true, "size": 512}          viewport pictures frame_NNNN[_<view>].png
//   "sheet": true                     the 2x2 sheet frame_NNNN.png (as pictures.sheet)
//   "contactSheet": true              contact_sheet.png: the perspective view of up to 24 frames of
//                                     the range, every n-th one, labelled
//   "animation": true                 animation.gif: the perspective view of every frame, at the
//                                     scene's frame rate
//   "bake": true | false | {"emitter": "Burner", "file": "fire.vlp"}
//                                     "Bake Particles" of every emitter to <item>.vlp, or of the one named
//   "replay": {"player": "Item", "offset": 10, "emitter": "Burner"} or a list of them
//                                     off unless given: VeltraPlayer is attached to the item when it
//                                     has none, the bake (of the emitter named, else the first one
//                                     baked) is loaded with "Load Particle" at that "Start Frame
//                                     Offset"; replay_frame_NNNN.png shows the last frame of the run
//                                     (or, when no player shows anything there yet, the first frame
//                                     a player does plus the run's length)
//   "pfx": true | false | {"emitter": ..., "file": "x.pfx"}   "PFX Export" as bake does
//   "render": true | false | {"frames": "last" | [30, "40:44"], "data": "Burner",
//             "object": "Smoke Box", "range": 0.15, "size": [256, 256],
//             "camera": {"position": [x, y, z], "lookAt": [x, y, z], "up": [0, 1, 0], "fov": 40}}
//                                     render_frame_NNNN.png: a "VeltraOpacity" layer with "Data
//                                     Object" `data` (default: the first emitter; a player works too)
//                                     and "Particle Range" `range` (default 0.15), on `object` (its
//                                     mesh bounds are the volume), else on a null item "Veltra Gas
//                                     Volume" whose volume is the box of the data object's
//                                     particles over the frames rendered, widened by the range; the
//                                     default camera looks along +z at that box from a little above
//   "vdb": true | false | {"frames": "last" | "all" | [60, "50:55"], "voxelSize": 0.02,
//          "radius": 0.04, "grids": ["density", "color", "velocity", "temperature"]}
//                                     <item>_NNNN.vdb: every emitter's and player's particles as
//                                     the host holds them, splatted onto OpenVDB grids; a voxel size
//                                     alone takes a radius of four voxels, a radius alone voxels of
//                                     half of it, neither a hundredth of the gas's extent over the
//                                     frames written (rounded down to 1, 2 or 5 times a power of ten)
//   "points": true | false | {"frames": ...}
//                                     <item>_NNNN.ply: the same particles as a binary PLY point cloud
//   "up": "y" | "z"                   the axes of the .vdb and .ply files: "y" the host's own
//                                     (left-handed, +Y up), "z" turned for right-handed Z-up tools
//                                     (Blender): the host's (x, y, z) is written as (x, z, y)
//   "saveScene": true                 saved-scene.json: the scene with every server's block, its
//                                     "settings" and "outputs" (frames set to the run's range) and
//                                     a "savedBy" mark; the scene's "actions" are left out, their
//                                     effect is in the blocks. Running it restores the servers from
//                                     their blocks and carries on.
// Bake, replay, export and render are left out (and said so) when nothing was computed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltra::host {
struct MonitorRecord;
}  // namespace veltra::host

namespace veltra::tools {

// A frame range, both ends included.
struct FrameRange {
    int first = 0;
    int last = 0;
};

// What a run did, as data: what its summary says, for a caller that runs scenes in-process (the
// Python interface).
struct RunReport {
    int status = 1;     // the exit status runScene answers
    std::string error;  // the fault that stopped the run, as it is printed after "veltra-host: "
    std::string scene;  // the scene file, as faults name it
    bool savedScene = false;
    FrameRange frames;      // the pictures' range (its end is the frame reached when cancelled)
    int computedFrom = 0;   // the preview start the simulation ran from
    double computeSeconds = 0.0, totalSeconds = 0.0;
    struct Server {
        std::string item, server;
        bool attached = false;
        std::string refusal;         // why it was left out
        bool isEmitter = false;      // an attached VeltraGenerator: particles and startFrame hold
        std::size_t particles = 0;   // at the last frame
        int startFrame = 0;
        std::string holds;           // a player's "holds frames 8 to 56"
    };
    std::vector<Server> servers;
    std::vector<std::string> actions;   // the scene's actions, as run
    bool cancelled = false;             // Ctrl-C stopped the frames or the outputs
    bool cancelledComputing = false;    // ... inside the module's "Computing Frames": nothing written
    std::vector<std::string> cancelledFiles;
    bool disabled = false;              // Veltra is switched off
    std::vector<std::string> faults, warnings, skipped;
    std::filesystem::path out;
    std::vector<std::filesystem::path> pictures;  // the viewport pictures
    std::vector<std::string> outputs;             // "Bake: Burner.vlp (13 frames)", one per output written
};

// What the command line asked for; every unset value comes from the scene's "outputs" or the
// defaults.
struct RunOptions {
    std::filesystem::path scene;
    // The scene's text, when it is held in memory rather than read from `scene`; `scene` still
    // names it in messages and its folder holds the files it names.
    std::optional<std::string> sceneText;
    // Filled with what the run did; a run with a report prints nothing of its own on stderr
    // (the caller says it), and nothing on stdout when quiet.
    RunReport* report = nullptr;
    // Told of every progress window as its bar is drawn (host::Services::setProgressListener).
    std::function<void(const host::MonitorRecord& window, bool finished)> progress;
    std::filesystem::path out;     // empty: veltra-out/<scene name> in the current folder
    std::filesystem::path module;  // empty: veltra.p beside the veltra-host executable
    std::optional<FrameRange> frames;
    std::optional<std::string> pictures;  // "last", "all", "none" or a list "10,20,30:40"
    std::optional<std::string> views;     // "front,top,side,perspective", "none"
    std::optional<bool> sheet;
    std::optional<int> size;              // pixels of one view (the sheet is twice that)
    bool quiet = false;
    // Compute every frame in one go at the last frame (the module's "Computing Frames" window)
    // instead of playing the range frame by frame.
    bool catchUp = false;
    // Check the scene as the run reads it (its file, servers, labels and values, outputs and the
    // memory its frames need) and stop before anything is computed or written.
    bool checkOnly = false;
    // Outputs switched off from the command line (on by default unless the scene's "outputs"
    // switch them off): "contactSheet", "animation", "bake", "replay", "pfx", "render",
    // "saveScene".
    std::vector<std::string> off;
    // Outputs switched on from the command line over the scene's "false".
    std::vector<std::string> on;
    std::optional<std::string> renderFrames;  // "last", or a list "10,20,30:40"
    std::optional<std::string> vdbFrames;     // "last", "all" or a list "10,20,30:40"
    std::optional<std::string> pointsFrames;
    std::optional<double> voxelSize;          // scene units
    std::optional<double> radius;             // scene units
    std::optional<std::string> grids;         // "density,color,velocity,temperature"
    std::optional<std::string> up;            // "y" or "z": the axes of the volumes and points
};

// The outputs a run can switch (every stage but the viewport pictures), in the order it writes
// them; tools/run/stages.cpp lists them.
const std::vector<std::string>& outputNames();

// The largest frame a run or a conversion is asked for, either way: a run computes and keeps
// every frame from the start of its range.
inline constexpr int kLargestFrame = 1000000;

// "A:B" or "A" (one frame), each a whole number within kLargestFrame; false when the text is
// not that.
bool parseFrameRange(const std::string& text, FrameRange& range);
// Why `text` is not a frame range, saying the form and the limit.
std::string framesFault(const std::string& text);

// Runs the scene; answers the process exit code (0 done, 1 refused). Messages go to stderr, the
// summary to stdout.
int runScene(const RunOptions& options);

// The folder the pictures go to when --out is not given.
std::filesystem::path defaultOutputFolder(const std::filesystem::path& scene);

}  // namespace veltra::tools
