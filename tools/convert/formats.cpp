// The formats of `veltra-host convert --to`.

#include "tools/convert/convert.h"

namespace veltra::tools {
namespace {

void volumeStart(ConvertJob& job) { job.volume = resolveVolume(job.options.volume, job.extent); }

std::string volumeFrame(ConvertJob& job, int frame, const std::vector<host::ItemParticles>& items) {
    return writeVolumeFrame(job.names, frame, items, job.volume, job.options.fps, job.volumes);
}

void volumeFinish(ConvertJob& job) {
    if (!job.volumes.files.empty()) job.summary.push_back("Volumes: " + job.volumes.describe());
}

std::string pointFrame(ConvertJob& job, int frame, const std::vector<host::ItemParticles>& items) {
    return writePointFrame(job.names, frame, items, job.points);
}

void pointFinish(ConvertJob& job) {
    if (!job.points.files.empty()) job.summary.push_back("Points: " + job.points.describe());
}

bool volumeNeedsExtent(const ConvertOptions& options) {
    return !options.volume.voxelSize && !options.volume.radius;
}

}  // namespace

const std::vector<ConvertFormat>& convertFormats() {
    static const std::vector<ConvertFormat> list = {
        {"vdb", "<bake>_NNNN.vdb: OpenVDB grids density, color, velocity, temperature", volumeNeedsExtent,
         volumeStart, volumeFrame, volumeFinish},
        {"ply", "<bake>_NNNN.ply: PLY point clouds", nullptr, nullptr, pointFrame, pointFinish},
    };
    return list;
}

}  // namespace veltra::tools
