#pragma once
// PLY point clouds of one item's particles at one frame: binary little-endian, one vertex per
// particle in the host's order, with the properties
//   float x y z                  world position, scene units
//   uchar red green blue alpha   colour and opacity, 0..255
//   int id                       the particle's id (unique over the simulation)
//   float age                    age as a fraction of the life span: 0 newborn, 1 at its end
//   float life                   the life left, as a fraction: 1 − age
//   float vx vy vz               velocity, scene units per second
// A frame without particles gives a file of 0 vertices.

#include <filesystem>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"

namespace veltra::host {

// Writes the point file whole under its name (host/services/output_file.h), or not at all;
// answers an empty text or the fault. `comment` goes into the header.
std::string writePointFile(const std::filesystem::path& file, const std::vector<HostParticle>& particles,
                           const std::string& comment);

}  // namespace veltra::host
