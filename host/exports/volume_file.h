#pragma once
// OpenVDB volumes of one item's particles at one frame.
//
// Every particle is splatted onto a grid of cubes `voxelSize` scene units wide (voxel (i, j, k)
// is centred on (i, j, k) × voxelSize, world space) with the smooth kernel
//     w(d) = (1 − d²/r²)³ for a distance d below the radius r, 0 beyond,
// which is 1 at the particle and falls to 0 with a flat slope at r. The grids:
//   "density"      float, fog volume: Σ opacity × w (opacity 0..1), so one opaque particle
//                  gives 1 at its centre and densities add where particles overlap
//   "color"        vec3 float: the particles' colours 0..1, averaged with the density's weights
//   "velocity"     vec3 float, contravariant relative: scene units per second, averaged likewise
//   "temperature"  float: 1 − age fraction (1 newborn, 0 at the end of its life), averaged likewise
// Every voxel a particle's kernel reaches is active in every grid, and so is the voxel the
// particle lies in; where the density is 0 the averages are 0. A frame without particles gives
// grids without active voxels, a valid empty volume.

#include <filesystem>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"

namespace veltra::host {

// The grids a volume file can hold, in file order.
inline const std::vector<std::string>& volumeGridNames() {
    static const std::vector<std::string> names = {"density", "color", "velocity", "temperature"};
    return names;
}

// The radius when none is given, in voxels: reached by about four voxels each way, the
// particles' kernels overlap into continuous gas where a renderer would show two voxels' kernels
// as separate dots.
inline constexpr double kDefaultRadiusVoxels = 4.0;

// A radius reaching further than this many voxels is refused: every particle would touch more
// than (2 × 8 + 1)³ voxels.
inline constexpr double kMaxRadiusVoxels = 8.0;

// The voxel sizes a volume may have, scene units. OpenVDB's transforms refuse a voxel whose
// volume is below 3e-15 (sides under 1.45e-5: "Non-zero scale values required"); beyond 1e9 the
// radius of a few voxels leaves the range of positions a scene holds.
inline constexpr double kSmallestVoxelSize = 2e-5;
inline constexpr double kLargestVoxelSize = 1e9;

struct VolumeSettings {
    double voxelSize = 0.05;  // scene units
    double radius = 0.1;      // scene units
    std::vector<std::string> grids = volumeGridNames();
};

// What the file's metadata says about where it comes from.
struct VolumeSource {
    std::string item;
    int frame = 0;
    double fps = 30.0;
    // The axes the particles are given in; Z adds "up_axis" "z" to the metadata (files in the
    // host's own axes carry no such entry, as they always have).
    UpAxis up = UpAxis::Y;
    std::string velocitySource = {};  // how the velocities were found; empty: the emitter's own
};

// What the files say of velocities the host was handed by an emitter (the simulation's own).
inline constexpr const char* kEmitterVelocities = "the emitter's own: its motion over the last frame step";

// An empty text when the settings can be used, else the fault ("voxel size must be above 0").
std::string checkVolumeSettings(const VolumeSettings& settings);

// The default voxel size for gas spanning `extent` scene units (the longest side of its box):
// a hundredth of it, rounded down to 1, 2 or 5 times a power of ten; 0.05 for no extent.
double defaultVoxelSize(double extent);

// Writes the volume file whole under its name (host/services/output_file.h), or not at all:
// OpenVDB writes into a stream over our temporary file, every write of it checked. Answers an
// empty text or the fault.
std::string writeVolumeFile(const std::filesystem::path& file, const std::vector<HostParticle>& particles,
                            const VolumeSettings& settings, const VolumeSource& source);

}  // namespace veltra::host
