#pragma once
// A scene opened the way `veltra-host run` opens it, before any frame is computed: the scene
// loaded (from its file, or from a text held in memory), the plan resolved, the module loaded,
// the servers attached (or restored from a saved scene's blocks) with their settings. `start()`
// then puts the host at the start of the preview range and runs the "beforeRun" actions.
//
// The run is built on one; the Python interface steps through the frames of one itself, as the
// run plays them. Every refusal is thrown as the run reports it (RunError, host::SceneFileError).
// Nothing is written while it opens.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/pictures/viewport.h"
#include "host/scene/scene_file.h"
#include "host/scene/scene_servers.h"
#include "tools/run/plan.h"
#include "tools/run_scene.h"

namespace veltra::host {
class Driver;
struct HostMessage;
class Module;
class StandinHost;
class SurfaceTextures;
class TextureServices;
}  // namespace veltra::host

namespace veltra::tools {

// The servers of a scene this program saved, restored from their blocks as the run restores them,
// each with the place of its entry ("objects[1].servers[0]"). Throws RunError.
std::vector<host::SceneServer> restoredSceneServers(host::LoadedScene& loaded, host::Driver& driver);

// A message of the module as a warning of the run says it: its first line, then its second in
// brackets.
std::string messageText(const host::HostMessage& message);

class RunSession {
public:
    // Loads the scene and makes its plan, then opens it.
    explicit RunSession(const RunOptions& options);
    // Opens a scene already loaded, with its plan (the run refuses a plan's faults in between,
    // before the module is loaded).
    RunSession(const RunOptions& options, host::LoadedScene scene, Plan scenePlan);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // What the module said while the servers were attached (into `warnings`), then start().
    void begin();
    // The host at the start of the preview range, then the scene's "beforeRun" actions.
    void start();
    // The scene's actions of that moment ("beforeRun", "afterRun"), reported into `actionReport`.
    void runActions(const char* when);

    host::LoadedScene loaded;
    std::string sceneName;    // the scene file, as faults name it
    bool savedScene = false;  // a scene this program saved, restored with every server's block
    Plan plan;
    nlohmann::json actions;   // the scene's "actions", null when it has none

    std::unique_ptr<host::StandinHost> standin;
    std::unique_ptr<host::Module> module;
    host::ViewSet views;
    std::unique_ptr<host::Driver> driver;
    std::unique_ptr<host::TextureServices> textures;
    std::unique_ptr<host::SurfaceTextures> layers;
    std::vector<host::SceneServer> servers;

    std::vector<std::string> warnings;
    std::vector<std::string> actionReport;

private:
    void open(const RunOptions& options);

    // Instances go before the module, and the panels' notifications while the module is loaded;
    // last of the members, so it runs first, also when the constructor throws.
    struct Teardown {
        RunSession& session;
        ~Teardown();
    } teardown_{*this};
};

}  // namespace veltra::tools
