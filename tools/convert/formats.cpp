// The formats of `veltra-host convert --to`.

#include "tools/convert/convert.h"

#include "tools/run/run.h"

namespace veltra::tools {
namespace {

// The extent is still 0 when a voxel size or radius was given; resolveVolume does not use it then.
void volumeStart(ConvertJob& job) { job.volume = resolveVolume(job.options.volume, job.extent); }

std::string volumeFrame(ConvertJob& job, int frame, const std::vector<host::ItemParticles>& items) {
    return writeVolumeFrame(job.names, frame, items, job.volume, job.options.fps, job.options.up, job.volumes);
}

void volumeFinish(ConvertJob& job) {
    if (!job.volumes.files.empty())
        job.summary.push_back("Volumes: " + job.volumes.describe() + "; " + describeVolumeSettings(job.volume) +
                              upNote(job.options.up));
}

std::string pointFrame(ConvertJob& job, int frame, const std::vector<host::ItemParticles>& items) {
    return writePointFrame(job.names, frame, items, job.options.up, job.points);
}

void pointFinish(ConvertJob& job) {
    if (!job.points.files.empty()) job.summary.push_back("Points: " + job.points.describe() + upNote(job.options.up));
}

// viewer.html: every frame of the bake in one page.
void viewerStart(ConvertJob& job) {
    if (!host::viewerPageAvailable()) fail(std::string("--to viewer: ") + host::viewerPageUnavailableReason());
    job.viewer.title = job.item;
    job.viewer.source = host::viewerSourceName(job.options.bake);
    job.viewer.kind = host::ViewerContent::Kind::Bake;
    job.viewer.fps = job.options.fps;
    job.viewer.emitters = {job.item};
}

// Nothing is written yet: the frames gather in the job, so memory grows with the length of the
// range. The answer is empty because this step has no fault to report.
std::string viewerFrame(ConvertJob& job, int frame, const std::vector<host::ItemParticles>& items) {
    job.viewer.frames.push_back(host::viewerFrame(frame, items, job.viewer.emitters));
    return {};
}

void viewerFinish(ConvertJob& job) {
    // A conversion cut short leaves the page out: it would not show the bake.
    if (job.viewer.frames.size() != job.frames.size()) {
        if (!job.viewer.frames.empty() || !job.frames.empty())
            job.summary.push_back("Not written: viewer.html (not every frame was converted)");
        return;
    }
    if (job.frames.empty()) job.viewer.emptyReason = "The bake holds no frames.";
    else
        job.viewer.emptyReason = "Frames " + std::to_string(job.frames.front()) + " to " + std::to_string(job.frames.back()) +
                                 " of the bake hold no particles.";
    std::error_code ec;
    std::filesystem::create_directories(job.out, ec);
    if (ec) fail("cannot make the folder " + job.out.string() + ": " + ec.message());
    const std::filesystem::path file = job.out / "viewer.html";
    host::ViewerReport report;
    const host::ViewerOptions options;
    const std::string f = host::writeViewerPage(file, job.viewer, options, &report);
    if (!f.empty()) fail(f);
    job.summary.push_back(host::viewerSummary(file, report, options) + ": open it in a browser");
}

// Either value settles the other in resolveVolume, so the gas has to be measured only when both
// are left out.
bool volumeNeedsExtent(const ConvertOptions& options) {
    return !options.volume.voxelSize && !options.volume.radius;
}

}  // namespace

const std::vector<ConvertFormat>& convertFormats() {
    static const std::vector<ConvertFormat> list = {
        {"vdb", "<bake>_NNNN.vdb: OpenVDB grids density, color, velocity, temperature", volumeNeedsExtent,
         volumeStart, volumeFrame, volumeFinish, false},
        {"ply", "<bake>_NNNN.ply: PLY point clouds", nullptr, nullptr, pointFrame, pointFinish, false},
        {"viewer", "viewer.html: every frame in one page that opens in any current browser", nullptr, viewerStart,
         viewerFrame, viewerFinish, true},
    };
    return list;
}

}  // namespace veltra::tools
