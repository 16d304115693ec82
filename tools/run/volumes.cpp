// <item>_NNNN.vdb and <item>_NNNN.ply: every emitter's and player's particles as the host's
// particle systems hold them at each frame asked for (the last one unless told), written as an
// OpenVDB volume ("vdb") and as a PLY point cloud ("points").

#include "tools/run/run.h"

#include <algorithm>
#include <cstdio>

#include "host/services/driver.h"
#include "host/panels/standin_host.h"

namespace veltra::tools {
namespace {

using nlohmann::json;

// true, false or {"frames": ..., and the keys `more` reads}.
void readExport(const json& v, const std::string& place, ExportOutput& out, const SceneFault& fault, const char* known,
                const std::function<bool(const std::string& key, const json& e, const std::string& at)>& more) {
    if (v.is_boolean()) {
        out.on = v.get<bool>();
        return;
    }
    if (!v.is_object()) throw fault(place, "expected true, false or an object");
    out.on = true;
    for (const auto& [k, e] : v.items()) {
        const std::string at = place + "." + k;
        if (k == "frames") readFrames(e, out.frames, at, fault);
        else if (k == "on") out.on = switchValue(e, at, fault);
        else if (!more || !more(k, e, at)) throw fault(at, std::string("unknown key (known: ") + known + ")");
    }
}

// The frames of the run an export writes (the plan refused none; a run cut short by Ctrl-C
// may have fewer).
std::vector<int> exportFrames(const Run& run, const ExportOutput& output) { return output.frames.resolve(run.plan.frames); }

}  // namespace

void readVolumes(const json& v, const std::string& place, Plan& plan, const host::Scene&, const SceneFault& fault) {
    readExport(v, place, plan.vdb, fault, "frames, voxelSize, radius, grids, on",
               [&](const std::string& k, const json& e, const std::string& at) {
                   if (k == "voxelSize" || k == "radius") {
                       if (!e.is_number() || !(e.get<double>() > 0.0)) throw fault(at, "expected a distance above 0");
                       (k == "voxelSize" ? plan.volume.voxelSize : plan.volume.radius) = e.get<double>();
                   } else if (k == "grids") {
                       if (!e.is_array()) throw fault(at, "expected a list of grid names");
                       plan.volume.grids.clear();
                       for (const json& g : e) {
                           if (!g.is_string()) throw fault(at, "expected grid names");
                           plan.volume.grids.push_back(g.get<std::string>());
                       }
                       VolumeAsked grids;
                       grids.grids = plan.volume.grids;
                       if (std::string f = checkVolumeAsked(grids); !f.empty()) throw fault(at, f);
                   } else {
                       return false;
                   }
                   return true;
               });
    // Left: a voxel size out of bounds, or a radius too wide for the voxels (or of voxels out of
    // bounds, as only a radius was given).
    if (std::string f = checkVolumeAsked(plan.volume); !f.empty())
        throw fault(place + (f.rfind("a voxel size of", 0) == 0 ? ".voxelSize" : ".radius"), f);
}

void readPoints(const json& v, const std::string& place, Plan& plan, const host::Scene&, const SceneFault& fault) {
    readExport(v, place, plan.points, fault, "frames, on", {});
}

const std::vector<host::ItemParticles>& Run::hostParticles(int frame) {
    for (auto it = particlesAt.begin(); it != particlesAt.end(); ++it)
        if (it->first == frame) {
            particlesAt.splice(particlesAt.end(), particlesAt, it);
            return it->second;
        }
    particlesAt.emplace_back(frame, hostParticlesAt(driver, standin.services, scene, views, frame, faults));
    if (particlesAt.size() > 3) particlesAt.pop_front();
    return particlesAt.back().second;
}

std::vector<host::ItemParticles> Run::exportParticles(int frame) {
    const bool players = std::any_of(scene.items().begin(), scene.items().end(), [](const auto& item) {
        return serverIndex(*item, "VeltraPlayer") >= 0 && serverIndex(*item, "VeltraGenerator") < 0;
    });
    if (!players) return hostParticles(frame);
    const std::vector<host::ItemParticles>* before = frame > plan.frames.first ? &hostParticles(frame - 1) : nullptr;
    std::vector<host::ItemParticles> items = hostParticles(frame);
    const std::vector<host::ItemParticles>* after = frame < plan.frames.last ? &hostParticles(frame + 1) : nullptr;
    deriveVelocities(items, before, after, scene.fps);
    return items;
}

void writeVolumes(Run& run) {
    const std::vector<int> frames = exportFrames(run, run.plan.vdb);
    // Without a voxel size the gas's box over every frame of the run sets it, whatever frames
    // are written: the whole sequence shares one grid, and volumes of a few frames written
    // again (or converted from the run's bake) take the grid of the whole.
    GasBox box;
    if (!run.plan.volume.voxelSize && !run.plan.volume.radius && !frames.empty())
        for (int frame = run.plan.frames.first; frame <= run.plan.frames.last; ++frame) {
            if (!run.carryOn()) return;
            box.add(run.hostParticles(frame));
        }
    const host::VolumeSettings settings = resolveVolume(run.plan.volume, box.extent());
    ExportTally tally;
    for (int frame : frames) {
        if (!run.carryOn()) break;
        const std::string f =
            writeVolumeFrame(run.names, frame, run.exportParticles(frame), settings, run.scene.fps, run.plan.up, tally);
        if (!f.empty()) fail(f);
    }
    run.announce(run.plan.frames.last);
    if (tally.files.empty()) return;
    run.outputsWritten.push_back("Volumes: " + tally.describe() + "; " + describeVolumeSettings(settings) + upNote(run.plan.up));
}

void writePoints(Run& run) {
    ExportTally tally;
    for (int frame : exportFrames(run, run.plan.points)) {
        if (!run.carryOn()) break;
        const std::string f = writePointFrame(run.names, frame, run.exportParticles(frame), run.plan.up, tally);
        if (!f.empty()) fail(f);
    }
    run.announce(run.plan.frames.last);
    if (!tally.files.empty()) run.outputsWritten.push_back("Points: " + tally.describe() + upNote(run.plan.up));
}

}  // namespace veltra::tools
