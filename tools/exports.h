#pragma once
// The volume and point exports, as `veltra-host run` (its "vdb" and "points" stages) and
// `veltra-host convert` write them: every emitter's and player's particles as the host's particle
// systems hold them at a frame, written to <item>_NNNN.vdb and <item>_NNNN.ply, each file under a
// temporary name renamed when whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"
#include "host/exports/volume_file.h"

namespace veltra::host {
class Driver;
struct Item;
class OutputNames;
class Scene;
class Services;
struct ViewSet;
}  // namespace veltra::host

namespace veltra::tools {

// Volume settings as asked for; what is not given is derived from the gas (resolveVolume).
struct VolumeAsked {
    std::optional<double> voxelSize;
    std::optional<double> radius;
    std::vector<std::string> grids = host::volumeGridNames();
};

// The fault of the settings asked for (voxel size, radius, grid names), or an empty text. Checked
// before anything is computed.
std::string checkVolumeAsked(const VolumeAsked& asked);

// The same for settings from the command line: "--voxel-size, --radius: <fault>" naming the
// options given, or an empty text.
std::string checkVolumeOptions(const VolumeAsked& asked, bool voxelGiven, bool radiusGiven, bool gridsGiven);

// The settings of a sequence: a voxel size given alone takes a radius of kDefaultRadiusVoxels
// (four voxels), a radius given alone a voxel of half of it; neither takes defaultVoxelSize of
// `extent` (the longest side of the box of the gas over the frames written) and four voxels.
host::VolumeSettings resolveVolume(const VolumeAsked& asked, double extent);

// Every emitter's and player's particles at `frame`, as their host particle systems hold them,
// items in host order. Rendering is started for the frame (every server is initialised for a
// render, the frame is shown, rendering is cleaned up), so that each hands its particles to the
// host whether or not "Show LW Particles" is on. Faults the servers report go to `faults`.
// Without `draw` the frame is announced and not drawn: for a scene of players alone, which hand
// their particles over at the new time (an emitter computes and hands over when drawn).
std::vector<host::ItemParticles> hostParticlesAt(host::Driver& driver, host::Services& services, host::Scene& scene,
                                                 host::ViewSet& views, int frame, std::vector<std::string>& faults,
                                                 bool draw = true);

// A player's velocities, from its own frames (the host was handed none): each particle's
// position at the frame before and the frame after, found by id, in scene units per second,
//     v = (p[f+1] − p[f−1]) / 2 × fps     where it lives in both,
//     v = (p[f+1] − p[f]) × fps            in the first frame of its life (or of `before` missing),
//     v = (p[f] − p[f−1]) × fps            in its last (or with `after` missing),
// and 0 for a particle seen in that frame alone. `before` and `after` are the same items' particles
// at frames f − 1 and f + 1 (null where there is none); items are matched by name. Only items
// marked replayed are changed; each gets kDerivedVelocities as its velocity source.
inline constexpr const char* kDerivedVelocities =
    "derived from the bake's positions by particle id: (p[f+1] - p[f-1]) / 2 x fps, one-sided at the first and last "
    "frame of a particle's life";
void deriveVelocities(std::vector<host::ItemParticles>& items, const std::vector<host::ItemParticles>* before,
                      const std::vector<host::ItemParticles>* after, double fps);

// The longest side of the box of the particles (0 without particles).
struct GasBox {
    bool any = false;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    void add(const std::vector<host::ItemParticles>& items);
    void add(const float* position);
    double extent() const;
};

// What a sequence of exports wrote, for the summary.
struct ExportTally {
    std::vector<std::filesystem::path> files;
    std::uintmax_t bytes = 0;
    std::size_t particles = 0;
    // "Burner_0060.vdb, Echo_0060.vdb" or "Burner_0001.vdb ... Burner_0060.vdb (120 files)", and the size.
    std::string describe() const;
};

// "voxel 0.02, radius 0.04; density, color, velocity, temperature": the grid a sequence of
// volumes shares, for the summaries.
std::string describeVolumeSettings(const host::VolumeSettings& settings);

// "y" or "z" (the "up" output setting, --up): answers an empty text or the fault.
std::string parseUpAxis(const std::string& text, host::UpAxis& up);
// "y" or "z", as parseUpAxis reads it.
const char* upAxisName(host::UpAxis up);
// What a summary line adds for the axes: nothing for the host's own, "; z up" for Z.
std::string upNote(host::UpAxis up);

// One frame's files of every item, <item>_NNNN.vdb / .ply named by `names` (in its folder), in
// the axes `up` asks for; each answers an empty text or the fault.
std::string writeVolumeFrame(host::OutputNames& names, int frame, const std::vector<host::ItemParticles>& items,
                             const host::VolumeSettings& settings, double fps, host::UpAxis up, ExportTally& tally);
std::string writePointFrame(host::OutputNames& names, int frame, const std::vector<host::ItemParticles>& items,
                            host::UpAxis up, ExportTally& tally);

// The index of the item's first live server of that name, or -1.
long serverIndex(const host::Item& item, const std::string& name);

}  // namespace veltra::tools
