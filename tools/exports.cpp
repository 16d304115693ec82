#include "tools/exports.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/exports/point_file.h"
#include "host/scene/output_names.h"
#include "host/pictures/viewport.h"
#include "host/model/scene.h"
#include "host/services/driver.h"
#include "host/services/services.h"

namespace veltra::tools {

namespace fs = std::filesystem;

long serverIndex(const host::Item& item, const std::string& name) {
    for (std::size_t i = 0; i < item.servers.size(); ++i)
        if (item.servers[i].instance && item.servers[i].name == name) return static_cast<long>(i);
    return -1;
}

std::string checkVolumeAsked(const VolumeAsked& asked) {
    host::VolumeSettings s = resolveVolume(asked, 0.0);
    if (asked.voxelSize && !(*asked.voxelSize > 0.0)) return "the voxel size must be above 0";
    if (asked.radius && !(*asked.radius > 0.0)) return "the radius must be above 0";
    // The voxel size the radius asked for derives from it (and the radius from the voxel size):
    // the fault is the value given.
    if (asked.radius && !asked.voxelSize && host::checkVolumeSettings(s).rfind("a voxel size of", 0) == 0) {
        char text[200];
        std::snprintf(text, sizeof text, "a radius of %g gives voxels of %g (half of it), outside %g to %g scene units: give --voxel-size too",
                      *asked.radius, s.voxelSize, host::kSmallestVoxelSize, host::kLargestVoxelSize);
        return text;
    }
    return host::checkVolumeSettings(s);
}

// The fault is prefixed with the options that were given, for example "--voxel-size, --radius: ",
// whichever of them caused it.
std::string checkVolumeOptions(const VolumeAsked& asked, bool voxelGiven, bool radiusGiven, bool gridsGiven) {
    const std::string fault = checkVolumeAsked(asked);
    if (fault.empty()) return {};
    std::string given;
    for (const auto& [on, flag] : {std::pair{voxelGiven, "--voxel-size"}, std::pair{radiusGiven, "--radius"},
                                   std::pair{gridsGiven, "--grids"}})
        if (on) given += (given.empty() ? "" : ", ") + std::string(flag);
    return given + ": " + fault;
}

host::VolumeSettings resolveVolume(const VolumeAsked& asked, double extent) {
    host::VolumeSettings s;
    s.grids = asked.grids;
    if (asked.voxelSize) s.voxelSize = *asked.voxelSize;
    else if (asked.radius) s.voxelSize = *asked.radius / 2.0;
    else s.voxelSize = host::defaultVoxelSize(extent);
    s.radius = asked.radius ? *asked.radius : host::kDefaultRadiusVoxels * s.voxelSize;
    return s;
}

std::vector<host::ItemParticles> hostParticlesAt(host::Driver& driver, host::Services& services, host::Scene& scene,
                                                 host::ViewSet& views, int frame, std::vector<std::string>& faults,
                                                 bool draw) {
    for (std::string& f : driver.init(LWINIT_RENDER)) faults.push_back(std::move(f));
    views.clear();
    if (draw) {
        for (std::string& f : driver.goToFrame(frame)) faults.push_back(std::move(f));
    } else {
        scene.setFrame(frame);
        for (std::string& f : driver.announceTime(frame, scene.time())) faults.push_back(std::move(f));
        scene.setFrame(frame);
    }
    std::vector<host::ItemParticles> out;
    for (const auto& item : scene.items()) {
        if (serverIndex(*item, "VeltraGenerator") < 0 && serverIndex(*item, "VeltraPlayer") < 0) continue;
        host::ItemParticles entry{item->name, {}, serverIndex(*item, "VeltraGenerator") < 0, {}};
        for (host::ParticleSystem* system : services.particleSystemsOf(host::Scene::idOf(*item))) {
            std::vector<host::HostParticle> some = host::readHostParticles(*system);
            if (entry.particles.empty()) entry.particles = std::move(some);
            else entry.particles.insert(entry.particles.end(), some.begin(), some.end());
        }
        out.push_back(std::move(entry));
    }
    driver.cleanup();
    return out;
}

namespace {

// Each id's first particle among an item's, found in constant time: an open-addressing table of
// particle indices, a power of two of at least twice their number (one allocation a frame).
class ParticlesById {
public:
    explicit ParticlesById(const host::ItemParticles* item) {
        if (!item || item->particles.empty()) return;
        particles_ = item->particles.data();
        std::size_t size = 2;
        while (size < 2 * item->particles.size()) size *= 2;
        slots_.assign(size, -1);
        for (std::size_t i = 0; i < item->particles.size(); ++i) {
            std::size_t s = slotOf(particles_[i].id);
            while (slots_[s] >= 0 && particles_[slots_[s]].id != particles_[i].id) s = (s + 1) & (size - 1);
            if (slots_[s] < 0) slots_[s] = static_cast<std::int64_t>(i);  // else an earlier one holds the id
        }
    }
    const host::HostParticle* find(std::int32_t id) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t s = slotOf(id);; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s] < 0) return nullptr;
            if (particles_[slots_[s]].id == id) return &particles_[slots_[s]];
        }
    }

private:
    std::size_t slotOf(std::int32_t id) const {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(id) * 0x9E3779B1u) & (slots_.size() - 1);
    }
    const host::HostParticle* particles_ = nullptr;
    std::vector<std::int64_t> slots_;
};

const host::ItemParticles* sameItem(const std::vector<host::ItemParticles>* frame, const std::string& name) {
    if (!frame) return nullptr;
    for (const host::ItemParticles& item : *frame)
        if (item.item == name) return &item;
    return nullptr;
}

}  // namespace

void deriveVelocities(std::vector<host::ItemParticles>& items, const std::vector<host::ItemParticles>* before,
                      const std::vector<host::ItemParticles>* after, double fps) {
    for (host::ItemParticles& item : items) {
        if (!item.replayed) continue;
        item.velocitySource = kDerivedVelocities;
        const ParticlesById earlier(sameItem(before, item.item)), later(sameItem(after, item.item));
        for (host::HostParticle& p : item.particles) {
            const host::HostParticle* b = earlier.find(p.id);
            const host::HostParticle* a = later.find(p.id);
            // Central where the particle lives in both neighbouring frames, one-sided at the
            // first and last frame of its life, none for a particle seen in one frame only.
            const std::array<float, 3>* from = b ? &b->position : &p.position;
            const std::array<float, 3>* to = a ? &a->position : &p.position;
            const double frames = (from != &p.position) + (to != &p.position);
            for (int k = 0; k < 3; ++k)
                p.velocity[k] = frames > 0 ? static_cast<float>((static_cast<double>((*to)[k]) - (*from)[k]) * fps / frames) : 0.0f;
        }
    }
}

void GasBox::add(const float* position) {
    for (int k = 0; k < 3; ++k) {
        min[k] = any ? std::min(min[k], position[k]) : position[k];
        max[k] = any ? std::max(max[k], position[k]) : position[k];
    }
    any = true;
}

void GasBox::add(const std::vector<host::ItemParticles>& items) {
    for (const host::ItemParticles& item : items)
        for (const host::HostParticle& p : item.particles) add(p.position.data());
}

// Sides of 2, 5 and 3 give 5. Positions alone count, so a single particle gives 0, as no particles
// do.
double GasBox::extent() const {
    if (!any) return 0.0;
    return std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]});
}

std::string ExportTally::describe() const {
    std::string names;
    // Up to four names are listed in full; from five on, the first and last stand for the rest
    // with the count. The second branch can use front() and back() because it has at least five
    // files.
    if (files.size() <= 4) {
        for (const fs::path& f : files) names += (names.empty() ? "" : ", ") + f.filename().string();
    } else {
        names = files.front().filename().string() + " ... " + files.back().filename().string() + " (" +
                std::to_string(files.size()) + " files)";
    }
    char size[64];
    if (bytes >= 1024 * 1024) std::snprintf(size, sizeof size, "%.1f MB", bytes / (1024.0 * 1024.0));
    else std::snprintf(size, sizeof size, "%.1f kB", bytes / 1024.0);
    return names + " (" + std::to_string(particles) + " particles, " + size + ")";
}

std::string describeVolumeSettings(const host::VolumeSettings& settings) {
    std::string grids;
    for (const std::string& g : settings.grids) grids += (grids.empty() ? "" : ", ") + g;
    char cell[96];
    std::snprintf(cell, sizeof cell, "voxel %g, radius %g", settings.voxelSize, settings.radius);
    return cell + ("; " + grids);
}

namespace {

std::string writeEach(host::OutputNames& names, int frame, const std::vector<host::ItemParticles>& items, const char* ext,
                      ExportTally& tally,
                      const std::function<std::string(const fs::path&, const host::ItemParticles&)>& write) {
    std::error_code ec;
    fs::create_directories(names.folder(), ec);
    if (ec) return "cannot make the folder " + names.folder().string() + ": " + ec.message();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%04d.%s", frame, ext);
    for (const host::ItemParticles& item : items) {
        const fs::path file = names.forItem(item.item, suffix);
        const std::string fault = write(file, item);
        if (!fault.empty()) return fault;
        tally.files.push_back(file);
        tally.bytes += fs::file_size(file, ec);
        tally.particles += item.particles.size();
    }
    return {};
}

}  // namespace

std::string parseUpAxis(const std::string& text, host::UpAxis& up) {
    if (text == "y") up = host::UpAxis::Y;
    else if (text == "z") up = host::UpAxis::Z;
    else return "\"" + text + "\" is not an up axis (y: the host's own axes, z: turned for Z-up tools)";
    return {};
}

const char* upAxisName(host::UpAxis up) { return up == host::UpAxis::Z ? "z" : "y"; }

std::string upNote(host::UpAxis up) { return up == host::UpAxis::Z ? "; z up" : ""; }

namespace {

// The item's particles in `up`'s axes; a turned copy is kept in `turned` when one is needed.
const std::vector<host::HostParticle>& inAxes(const host::ItemParticles& item, host::UpAxis up,
                                              std::vector<host::HostParticle>& turned) {
    if (up == host::UpAxis::Y) return item.particles;
    turned = host::inUpAxis(item.particles, up);
    return turned;
}

}  // namespace

std::string writeVolumeFrame(host::OutputNames& names, int frame, const std::vector<host::ItemParticles>& items,
                             const host::VolumeSettings& settings, double fps, host::UpAxis up, ExportTally& tally) {
    return writeEach(names, frame, items, "vdb", tally, [&](const fs::path& file, const host::ItemParticles& item) {
        std::vector<host::HostParticle> turned;
        return host::writeVolumeFile(file, inAxes(item, up, turned), settings,
                                     {item.item, frame, fps, up, item.velocitySource});
    });
}

std::string writePointFrame(host::OutputNames& names, int frame, const std::vector<host::ItemParticles>& items,
                            host::UpAxis up, ExportTally& tally) {
    return writeEach(names, frame, items, "ply", tally, [&](const fs::path& file, const host::ItemParticles& item) {
        std::string comment = "veltra-host: " + item.item + ", frame " + std::to_string(frame) +
                              "; age and life are fractions of the life span; vx vy vz in scene units per second, " +
                              (item.velocitySource.empty() ? host::kEmitterVelocities : item.velocitySource);
        if (up == host::UpAxis::Z) comment += "\nup_axis z: x y z are the host's x z y";
        std::vector<host::HostParticle> turned;
        return host::writePointFile(file, inAxes(item, up, turned), comment);
    });
}

}  // namespace veltra::tools
