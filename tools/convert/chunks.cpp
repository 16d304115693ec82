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
        for (int k = 0; k < chunks; ++k) {
            // Chunk k holds frames [first + k*count/chunks, first + (k+1)*count/chunks).
            const long long a = first + static_cast<long long>(k) * count / chunks;
            const long long b = first + static_cast<long long>(k + 1) * count / chunks - 1;
            const std::string name = "convert_" + frameText(static_cast<int>(a)) + "-" + frameText(static_cast<int>(b));
            list.push_back({name, commandFor(perFrame, static_cast<int>(a), static_cast<int>(b)), here, logs / (name + ".log")});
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
