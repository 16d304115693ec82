// `veltra-host convert --chunks N`: one conversion spread over jobs of frame ranges.
//
// A job is `veltra-host convert` of its range with the options of the whole conversion, run in
// the current folder (so the bake and the output folder are the names given) and writing into
// the same folder. Every per-frame file depends on its frame alone and on the volume settings;
// those are resolved here once, over every frame as one conversion resolves them, and handed to
// each job as --voxel-size and --radius written to the last bit, so each file is the one a single
// conversion writes. A format that writes one file for the range (the viewer page) is a job of
// its own over the whole range, run beside the chunks.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "tools/convert/convert.h"
#include "host/services/item_names.h"
#include "tools/interrupt.h"
#include "tools/jobs/job_bar.h"
#include "tools/jobs/job_log.h"
#include "tools/run/output_folder.h"
#include "tools/run/run.h"

namespace veltra::tools {
namespace {

namespace fs = std::filesystem;

// A double as a command line gives it back bit for bit.
std::string exact(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string frameText(int frame) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04d", frame < 0 ? "-" : "", frame < 0 ? -frame : frame);
    return buf;
}

// What a frame costs a job besides its particles (opening, writing and closing its files, the
// hand-over's own steps), in particles: measured on volumes of this machine as about 0.07 s a
// frame against 20 µs a particle.
constexpr std::int64_t kFrameWork = 3500;

// The frames first .. first + count - 1 in `chunks` consecutive ranges (chunks <= count), each of
// at least one frame. With the particles of every frame (`particles`, one per frame) range k ends
// at the frame where the work done so far comes nearest k + 1 chunks' share of the whole; without
// them the ranges are of about equal length.
std::vector<FrameRange> splitFrames(int first, int count, int chunks, const std::vector<std::int32_t>& particles) {
    std::vector<FrameRange> out;
    if (particles.size() != static_cast<std::size_t>(count)) {
        for (int k = 0; k < chunks; ++k)
            out.push_back({static_cast<int>(first + static_cast<long long>(k) * count / chunks),
                           static_cast<int>(first + static_cast<long long>(k + 1) * count / chunks - 1)});
        return out;
    }
    // done[i]: the work of frames 0 .. i - 1.
    std::vector<std::int64_t> done(static_cast<std::size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i)
        done[static_cast<std::size_t>(i) + 1] = done[static_cast<std::size_t>(i)] + particles[static_cast<std::size_t>(i)] + kFrameWork;
    const std::int64_t whole = done.back();
    int start = 0;  // of the range being made
    for (int k = 0; k < chunks; ++k) {
        int end = count;  // one past its last frame
        if (k + 1 < chunks) {
            // Every range after this one keeps a frame at least.
            const int latest = count - (chunks - k - 1);
            const auto work = [&](int i) { return static_cast<double>(done[static_cast<std::size_t>(i)]); };
            const double target = static_cast<double>(whole) * (k + 1) / chunks;
            end = start + 1;
            while (end < latest && work(end + 1) <= target) ++end;
            // The frame that crosses the share joins this range when that misses the share by
            // less than ending before it (a tie leaves it to the next range).
            if (end < latest && work(end + 1) - target < target - work(end)) ++end;
        }
        out.push_back({first + start, first + end - 1});
        start = end;
    }
    return out;
}

int chunked(const ConvertOptions& options, int chunks, const jobs::SchedulerOptions& schedulerOptions) {
    if (chunks < 1) fail("--chunks: expected a number of chunks above 0");
    BakeSurvey survey;
    {
        InterruptScope interrupt;
        if (surveyBake(options, survey) != 0) {
            std::cerr << "veltra-host: cancelled before any frame was converted\n";
            return interruptStatus();
        }
    }
    const int first = survey.range.first, count = survey.range.last - survey.range.first + 1;
    chunks = std::min(chunks, count);
    const fs::path out = options.out.empty() ? defaultFolderFor(options.bake.stem().string()) : options.out;
    const fs::path modulePath = fs::absolute(options.module.empty() ? defaultModulePath() : options.module);
    const fs::path here = fs::current_path();
    const fs::path logs = fs::absolute(out) / "convert-logs";

    std::string perFrame, whole;
    for (const ConvertFormat* f : survey.formats) {
        std::string& formats = f->wholeRange ? whole : perFrame;
        formats += (formats.empty() ? "" : ",") + std::string(f->name);
    }
    const bool volumes = std::any_of(survey.formats.begin(), survey.formats.end(),
                                     [](const ConvertFormat* f) { return std::string(f->name) == "vdb"; });

    // The options every job shares, as the command line gave them.
    auto commandFor = [&](const std::string& to, int from, int until) {
        std::vector<std::string> argv = {jobs::thisProgram().string(), "convert", options.bake.string(), "--to", to,
                                         "--frames", std::to_string(from) + ":" + std::to_string(until),
                                         "--out", out.string(), "--offset", std::to_string(options.offset),
                                         "--fps", exact(options.fps), "--module", modulePath.string()};
        if (options.up != host::UpAxis::Y) argv.insert(argv.end(), {"--up", upAxisName(options.up)});
        if (volumes) {
            std::string grids;
            for (const std::string& g : survey.volume.grids) grids += (grids.empty() ? "" : ",") + g;
            argv.insert(argv.end(), {"--voxel-size", exact(survey.volume.voxelSize), "--radius",
                                     exact(survey.volume.radius), "--grids", grids});
        }
        return argv;
    };
    std::vector<jobs::Job> list;
    if (!perFrame.empty())
        for (const FrameRange& r : splitFrames(first, count, chunks, survey.particles)) {
            const std::string name = "convert_" + frameText(r.first) + "-" + frameText(r.last);
            list.push_back({name, commandFor(perFrame, r.first, r.last), here, logs / (name + ".log")});
        }
    if (!whole.empty()) {
        const std::string name = "convert_" + whole;
        list.push_back({name, commandFor(whole, survey.range.first, survey.range.last), here, logs / (name + ".log")});
    }

    std::unique_ptr<jobs::Scheduler> scheduler;
    try {
        scheduler = jobs::makeScheduler(schedulerOptions);
    } catch (const std::exception& e) {
        fail(std::string("--scheduler: ") + e.what());
    }
    jobs::Submission submission;
    {
        InterruptScope interrupt;
        jobs::JobBar bar("Converting Chunks", list.size(), options.quiet || !schedulerOptions.wait);
        try {
            submission = scheduler->run(list, bar.progress(interruptRequested));
        } catch (const std::runtime_error& e) {
            fail(e.what());
        }
    }
    if (!schedulerOptions.wait) {
        if (!options.quiet)
            std::cout << "Bake " << host::printable(options.bake.string()) << ": frames " << survey.range.first << " to " << survey.range.last
                      << " in " << list.size() << " jobs, submitted to " << schedulerOptions.kind
                      << "; their logs go to " << logs.string() << "/\n";
        if (!submission.id.empty()) std::cout << submission.id << "\n";
        return 0;
    }

    // A damaged bake makes each job answer 2, as one conversion of it does.
    const int clean = survey.damage.empty() ? 0 : 2;
    std::size_t failed = 0;
    std::ostringstream report;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const jobs::JobOutcome& o = submission.outcomes[i];
        std::string state = o.exitStatus == clean ? "done" : "failed (status " + std::to_string(o.exitStatus) + ")";
        if (submission.cancelled && (o.exitStatus == -1 || o.exitStatus == 130 || o.exitStatus == 143))
            state = o.exitStatus == -1 ? "not run" : "cancelled";
        else if (o.exitStatus != clean) {
            ++failed;
            std::cerr << "veltra-host: " << host::printable(list[i].name) << " failed with status " << o.exitStatus
                      << (o.detail.empty() ? "" : ": " + o.detail) << "; its log " << list[i].logFile.string() << " ends:\n";
            for (const std::string& line : jobs::logTail(list[i].logFile, 4)) std::cerr << "    " << host::printable(line) << "\n";
        }
        report << "  " << list[i].name << ": " << state << "\n";
    }
    // The logs are kept only when something is to be read in them.
    std::error_code ec;
    if (failed == 0 && !submission.cancelled) fs::remove_all(logs, ec);
    if (!survey.damage.empty())
        std::cerr << "veltra-host: " << host::printable(options.bake.string())
                  << " ended early or is damaged: converted the frames read whole (" << survey.damage << ")\n";
    if (!options.quiet) {
        std::cout << "Bake " << host::printable(options.bake.string()) << ": frames " << survey.range.first << " to " << survey.range.last
                  << " converted to " << (perFrame.empty() ? "" : perFrame + (whole.empty() ? "" : ",")) << whole << " in "
                  << list.size() << " jobs on " << schedulerOptions.kind << "\n"
                  << report.str()
                  << (volumes ? "Volumes: " + describeVolumeSettings(survey.volume) + "\n" : std::string())
                  << "Wrote to " << out.string() << "/"
                  << (failed || submission.cancelled ? " (the jobs' logs are in " + logs.string() + "/)" : "") << "\n"
                  << std::flush;
    }
    if (submission.cancelled) return interruptStatus();
    if (failed > 0) return jobs::failedJobsStatus(failed);
    return clean;
}

}  // namespace

int convertInChunks(const ConvertOptions& options, int chunks, const jobs::SchedulerOptions& scheduler) {
    try {
        return chunked(options, chunks, scheduler);
    } catch (const RunError& e) {
        std::cerr << "veltra-host: " << host::printable(e.what()) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "veltra-host: " << host::printable(options.bake.string()) << ": " << host::printable(e.what()) << "\n";
    }
    return 1;
}

}  // namespace veltra::tools
