#pragma once
// The plan of a `veltra-host run`: every output's settings resolved from the command line, then
// the scene's top-level "outputs", then the defaults, before anything is loaded or computed. A
// fault in either names its place ("scene.json: outputs.render.size: ...", "--views: ...").

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/pictures/renderer.h"
#include "host/pictures/viewport.h"
#include "tools/exports.h"
#include "tools/run_scene.h"

namespace veltra::host {
class Scene;
struct LoadedScene;
}  // namespace veltra::host

namespace veltra::tools {

// A fault of the run that is reported as it stands ("file: place: fault" for the scene's).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);

// A fault at a place of the scene's "outputs", as the error to throw.
using SceneFault = std::function<RunError(const std::string& place, const std::string& fault)>;

// Which frames get pictures: "last", "all", "none" or a list of frames and ranges.
struct PictureFrames {
    enum class Kind { Last, All, None, List } kind = Kind::Last;
    std::vector<FrameRange> list;

    // The frames of `run` asked for, in order, each once.
    std::vector<int> resolve(const FrameRange& run) const;
};

// One emitter's file output ("bake", "pfx"): every emitter to <item>.<ext>, or the one named.
struct FileOutput {
    bool on = true;
    std::string emitter;  // empty: every emitter
    std::string file;     // empty: <emitter item>.<ext>; relative names go into the output folder
};

// The replay of a bake on a player item.
struct ReplayOutput {
    std::string place;  // "outputs.replay" or "outputs.replay[1]"
    std::string player;
    std::string emitter;  // whose bake; empty: the first emitter baked
    int offset = 0;
};

// Opacity renders: a "VeltraOpacity" layer on an object, rendered through a camera.
struct RenderOutput {
    bool on = true;
    PictureFrames frames;  // default: the last frame
    std::string object;    // empty: a box around the data object's gas
    std::string data;      // the "Data Object": empty: the first emitter
    std::optional<double> range;  // "Particle Range" (scene units)
    bool hasCamera = false;
    host::Camera camera;
    int width = 256, height = 256;
};

// viewer.html: every frame of the range in one page.
struct ViewerOutput {
    bool on = true;
    std::optional<std::size_t> maxParticles;  // particle positions one page holds; unset: the writer's limit
};

// The volume and point exports: each item's particles at each frame asked for.
struct ExportOutput {
    bool on = true;
    PictureFrames frames;  // default: the last frame
};

// Everything the run produces.
struct Plan {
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
    ExportOutput vdb;
    VolumeAsked volume;
    ExportOutput points;
    host::UpAxis up = host::UpAxis::Y;  // the axes of the volumes and points
    bool saveScene = true;
    ViewerOutput viewer;
    // "keepGoing": a warning of the run (a player whose bake could not be read, an emitter with
    // nothing to emit from) leaves the exit status 0 instead of 2.
    bool keepGoing = false;
    std::filesystem::path out;
};

// Resolves the plan; throws RunError for a fault in the command line or the scene's "outputs".
Plan makePlan(const RunOptions& options, const host::LoadedScene& loaded);

// Parses a frames text ("last", "all", "none" or "10,20,30:40"); answers an empty text or the fault.
std::string parsePictures(const std::string& text, PictureFrames& out);

// Scene values: each throws fault(place, ...) when the value is not of its kind.
std::string textOf(const nlohmann::json& v, const std::string& place, const SceneFault& fault);
host::Vec3 vectorOf(const nlohmann::json& v, const std::string& place, const SceneFault& fault);
bool switchValue(const nlohmann::json& v, const std::string& place, const SceneFault& fault);
// A frames value: "last", "all", "none", a frame, or a list of frames and "A:B" ranges.
void readFrames(const nlohmann::json& v, PictureFrames& out, const std::string& place, const SceneFault& fault);
// "bake" / "pfx": true, false or {"emitter": "Burner", "file": "fire.vlp"}.
void readFileOutput(const nlohmann::json& v, FileOutput& out, const std::string& place, const std::string& ext,
                    const SceneFault& fault);

std::string trim(const std::string& s);
std::vector<std::string> splitList(const std::string& text);

}  // namespace veltra::tools
