#pragma once
// A bake replayed as `veltra-host convert` replays it: loaded with "Load Particle" on a
// VeltraPlayer of a scene of its own (one item named after the file, at the origin, unscaled),
// at the "Start Frame Offset" asked for, its frames handed over as convert hands them. The
// Python interface reads its frames as arrays from it. Every refusal is thrown as RunError,
// naming the bake, with convert's messages.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"
#include "host/pictures/viewport.h"
#include "host/model/scene.h"

namespace veltra::host {
class Driver;
class Module;
class StandinHost;
}  // namespace veltra::host

namespace veltra::tools {

struct ConvertOptions;

// A VeltraPlayer attached to `item` with the bake `loaded` loaded by "Load Particle" at the
// offset asked for: the frames it holds (stored frames plus the offset) and its damage ("Frames
// read whole: 12" when it ended early). A bake it cannot load, or damaged before its first frame,
// is refused (RunError, naming options.bake).
struct BakeOnPlayer {
    int start = 0, end = 0;
    std::string damage;
};
BakeOnPlayer loadBakeOnPlayer(const ConvertOptions& options, host::Scene& scene, host::Driver& driver,
                              host::StandinHost& standin, host::Item& item, const std::filesystem::path& loaded);

// Loads `loaded` (another part of the same bake) on the item's player as loadBakeOnPlayer loaded
// the first; its frames replace the player's. Answers the last frame the player holds (fewer than
// the part's when Ctrl-C cut the load short). A message from the load is refused (RunError,
// naming options.bake).
int reloadBakeOnPlayer(const ConvertOptions& options, host::Driver& driver, host::StandinHost& standin,
                        host::Item& item, const std::filesystem::path& loaded);

// The bake is a file and the module is there; answers the module's path.
std::filesystem::path checkBakeInputs(const ConvertOptions& options);

class BakeReplay {
public:
    // `loaded` is the file the player loads: the bake, or a part of it standing for it (the
    // frames a conversion needs). `out` is where the presets shelf would go (the conversion's
    // folder); nothing is written there by the replay itself.
    BakeReplay(const ConvertOptions& options, const std::filesystem::path& out, const std::filesystem::path& loaded);
    ~BakeReplay();
    BakeReplay(const BakeReplay&) = delete;
    BakeReplay& operator=(const BakeReplay&) = delete;

    // The item's particles at `frame` as the player hands them to the host (hostParticlesAt), no
    // velocities among them (deriveVelocities gives them from the frames around).
    std::vector<host::ItemParticles> handOver(int frame, std::vector<std::string>& faults);
    // Empties the item's particle systems: a frame handed over after others keeps the particles
    // still alive in the slots they held there; emptied, the next frame takes the order a pass
    // from the start gives.
    void emptySystems();

    host::Scene scene;
    host::Item* item = nullptr;  // the player's item, named after the bake
    std::unique_ptr<host::StandinHost> standin;
    std::unique_ptr<host::Module> module;
    host::ViewSet views;
    std::unique_ptr<host::Driver> driver;
    int start = 0, end = 0;  // the frames the player holds (stored frames plus the offset)
    std::string damage;      // "Frames read whole: 12" when the bake ended early or is damaged

private:
    struct Teardown {
        BakeReplay& replay;
        ~Teardown();
    } teardown_{*this};
};

}  // namespace veltra::tools
