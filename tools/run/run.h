#pragma once
// One `veltra-host run` in progress, as its stages see it, and the list of stages.
//
// The run loads the module and the scene, attaches the servers, plays the frames (run.cpp) and
// then hands a `Run` to each stage of `stages()` in turn. A stage writes its files into the
// output folder, each under a temporary name renamed when whole, and adds a line to the summary.
// An output is added by one file of its own and one entry in `stages()`: its name in the
// scene's "outputs", in --only and --no-<output>, what it writes, and its help.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/scene/output_names.h"
#include "host/model/scene.h"
#include "host/scene/scene_file.h"
#include "host/scene/scene_servers.h"
#include "host/services/png_image.h"
#include "host/pictures/viewport.h"
#include "tools/exports.h"
#include "tools/run/plan.h"

namespace veltra::host {
struct HostMessage;
class Driver;
class Panel;
class StandinHost;
class SurfaceTextures;
}  // namespace veltra::host

namespace veltra::tools {

// An emitter of the run and what it reached.
struct EmitterCount {
    std::string item;
    std::size_t particles = 0;
    int startFrame = 0;  // where its simulation starts ("Start Frame", or the preview start on Auto Range)
};

struct Run {
    Run(const RunOptions& options, host::LoadedScene& loaded, Plan& plan, std::string sceneName, host::Scene& scene,
        host::StandinHost& standin, host::Driver& driver, host::ViewSet& views, host::SurfaceTextures& layers,
        std::vector<host::SceneServer>& servers)
        : options(options), loaded(loaded), plan(plan), sceneName(std::move(sceneName)), scene(scene), standin(standin),
          driver(driver), views(views), layers(layers), servers(servers), names(std::filesystem::absolute(plan.out)) {}

    const RunOptions& options;
    host::LoadedScene& loaded;
    Plan& plan;
    const std::string sceneName;  // the scene file, as faults name it
    host::Scene& scene;
    host::StandinHost& standin;
    host::Driver& driver;
    host::ViewSet& views;
    host::SurfaceTextures& layers;
    std::vector<host::SceneServer>& servers;
    // The names of the files made from item names and from names the scene asks for: every one
    // inside the output folder, no two alike.
    host::OutputNames names;
    std::vector<EmitterCount> emitters;
    bool disabled = false;         // Veltra is switched off: nothing was computed
    bool nothingComputed = false;  // switched off, or no emitter

    // For the summary.
    std::vector<std::string> faults;
    std::vector<std::string> warnings;           // what the scene will not give (exit status 2)
    std::vector<std::filesystem::path> written;  // the viewport pictures
    std::vector<std::string> outputsWritten;     // "Bake: Burner.vlp (13 frames)"
    std::vector<std::string> skipped;            // outputs that could not be made, and why
    bool outputsCancelled = false;
    std::vector<std::string> cancelledFiles;     // "Burner.vlp was not written: the bake was stopped"

    // What a stage leaves for the later ones.
    std::map<std::string, std::filesystem::path> baked;  // emitter item -> its .vlp
    std::optional<std::vector<std::pair<int, host::RgbImage>>> rangePictures;  // see perspectiveOfRange
    // The frames last asked for, the latest at the back (see hostParticles).
    std::list<std::pair<int, std::vector<host::ItemParticles>>> particlesAt;
    nlohmann::json savedDocument;
    std::vector<std::string> saveProblems;

    // Goes to the frame: every server is told the time and draws into the views afresh.
    void announce(int frame);
    // False once Ctrl-C was pressed while the outputs are written: the file being written is
    // finished, the outputs after it are left out and the summary says so.
    bool carryOn();
    // Whether Ctrl-C was pressed (since the outputs began); marks the outputs cancelled. A stage
    // asks after a long step: its file is then left out unless it is whole.
    bool interrupted();
    void makeFolder();
    // Writes the picture as a PNG file, whole or not at all.
    void writeImage(const std::filesystem::path& file, const host::RgbImage& image);
    // The viewport pictures' raster settings.
    host::RasterOptions pictureRaster() const;
    // An emitter's (or player's) panel opened for one button, the file dialog it opens answered
    // with `file`, closed again afterwards. Answers an empty text or the fault.
    std::string pressOn(host::Item& item, std::size_t index, const std::string& button, const std::filesystem::path& file,
                        const std::function<void(host::Panel&)>& before = {});
    // The emitters a file output is written from: every one, or the one it names.
    std::vector<std::pair<host::Item*, std::size_t>> emittersFor(const FileOutput& output, const char* place);
    // Runs a button press that writes a file through the host's file service (`press` answers
    // its fault): a file the service could not write adds the system's reason to the fault.
    std::string pressWriting(const std::function<std::string()>& press);
    // Where a file output of the item goes: the name the scene asked for, else one made from the
    // item's name (see host/scene/output_names.h); always inside the output folder.
    std::filesystem::path fileFor(const FileOutput& output, const host::Item& item, const char* ext);
    // What a player holds, for the summary: "holds frames 8 to 56" or "holds no frames".
    std::string playerHolds(const host::SceneServer& player);
    // The perspective view of every frame of the range, 256 pixels square, captioned; drawn once
    // for the contact sheet and the animation.
    const std::vector<std::pair<int, host::RgbImage>>& perspectiveOfRange();
    // Every emitter's and player's particles at the frame as the host holds them (hostParticlesAt),
    // the last three frames asked for kept for the next ask of the same frame (a reference stays
    // valid over the next two asks).
    const std::vector<host::ItemParticles>& hostParticles(int frame);
    // The same for the exports: a player's velocities derived from its frames before and after
    // within the run's frames (deriveVelocities), the frames handed to the host in their order.
    std::vector<host::ItemParticles> exportParticles(int frame);
};

// One output of the run.
struct Stage {
    const char* name;   // in the scene's "outputs", --only and the summary ("bake")
    const char* flag;   // the command line's switch to leave it out, or null
    const char* files;  // what it writes, for the help: "<emitter>.vlp"
    const char* help;   // the help of its files (and of `flag`)
    // Written only when particles were computed; `skippedAs` names it when they were not.
    const char* skippedAs = nullptr;
    // It changes the scene: the stages after it keep what they need of the scene first.
    bool changesScene = false;
    // Its value in the scene's "outputs" into the plan; null: the plan reads it.
    void (*read)(const nlohmann::json& value, const std::string& place, Plan& plan, const host::Scene& scene,
                 const SceneFault& fault) = nullptr;
    // Its switch in the plan; null: it has none (the pictures follow "pictures").
    bool* (*switchOf)(Plan& plan) = nullptr;
    // Keeps what it needs of the scene before an earlier-listed stage changes it.
    void (*keep)(Run& run) = nullptr;
    void (*write)(Run& run) = nullptr;
};

// Every stage, in the order the run writes them.
const std::vector<Stage>& stages();

// The stages' writers and readers (one file each).
void writePictures(Run& run);
void writeContactSheet(Run& run);
void writeAnimation(Run& run);
void readBake(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writeBake(Run& run);
void readReplay(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writeReplay(Run& run);
void readPathExport(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writePathExport(Run& run);
void readRender(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writeRender(Run& run);
void readViewer(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writeViewer(Run& run);
void readVolumes(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writeVolumes(Run& run);
void readPoints(const nlohmann::json&, const std::string&, Plan&, const host::Scene&, const SceneFault&);
void writePoints(Run& run);
void keepSavedScene(Run& run);
void writeSavedScene(Run& run);

// An item's server panel opened for one button, the file dialog it opens answered with `file`,
// closed again afterwards; `before` sets controls first, `after` reads them after the press.
// Answers an empty text or the fault. A message the button shows is the fault, unless `shown`
// is given to take the messages.
std::string pressButton(host::Driver& driver, host::StandinHost& standin, host::Item& item, std::size_t index,
                        const std::string& button, const std::filesystem::path& file,
                        const std::function<void(host::Panel&)>& before = {},
                        const std::function<void(host::Panel&)>& after = {},
                        std::vector<host::HostMessage>* shown = nullptr);
// Prints the host's messages from the `from`-th on ("Error: ..."), naming a file written under
// `temporary` as the user knows it (its final name).
void echoHostMessages(const host::StandinHost& standin, std::size_t from, const std::string& temporary);
// veltra.p beside veltra-host (the build folder), else where cmake --install puts it.
std::filesystem::path defaultModulePath();
// The run's scene: read from options.scene, or from options.sceneText, named options.scene and
// finding its relative files beside that. Throws host::SceneFileError.
host::LoadedScene loadRunScene(const RunOptions& options);

// Small helpers the stages share.
std::string frameTag(int frame);  // "frame_0012"
// Particles an emitter drew in a view: the points recorded for its item.
std::size_t pointsOf(const host::ViewRecorder& view, host::ItemId item);
// A file written whole or not at all by a writer that writes to a name (a button of the
// module's): `write` fills the temporary name (made afresh, see host/services/output_file.h),
// which is then renamed over the file. Answers an empty text or the fault, naming the file.
std::string writeWhole(const std::filesystem::path& file,
                       const std::function<std::string(const std::filesystem::path& temp)>& write);

}  // namespace veltra::tools
