// veltra-host: runs Veltra scenes through the stand-in host.
//
//   veltra-host run SCENE.json [--out DIR] [--module PATH] [--frames A:B] [--pictures WHICH]
//                              [--views LIST] [--no-sheet] [--size PIXELS] [--catch-up] [--quiet]
//                              [--no-contact-sheet] [--no-animation] [--no-bake] [--no-replay]
//                              [--no-pfx] [--no-render] [--no-save-scene] [--only LIST]
//                              [--render-frames WHICH] [--vdb-frames WHICH] [--points-frames WHICH]
//                              [--voxel-size UNITS] [--radius UNITS] [--grids LIST] [--up y|z] [--no-vdb] [--no-points]
//   veltra-host convert BAKE.vlp --to vdb,ply [--frames A:B] [--out DIR] [--offset N] [--fps N]
//                              [--voxel-size UNITS] [--radius UNITS] [--grids LIST] [--up y|z] [--module PATH] [--quiet]
//                              [--chunks N [--scheduler local|slurm] [--jobs N] [--no-wait] ...]
//   veltra-host wedge SCENE.json --vary SETTING=VALUES ... [--out DIR] [--scheduler local|slurm] [--jobs N]
//                              [--no-wait] [--partition P] [--account A] [--sbatch-option OPT] [--quiet]

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "host/services/item_names.h"
#include "tools/convert/convert.h"
#include "tools/jobs/job_task.h"
#include "tools/run/run.h"
#include "tools/run_scene.h"
#include "tools/wedge/wedge.h"

int main(int argc, char** argv) {
    // A file that outgrows the size limit the shell set (ulimit -f) fails its write, which the
    // host's file service reports and the run stops on, instead of the whole run being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    // A cluster node running one task of a job array (hidden: the slurm scheduler's batch script).
    if (argc > 1 && std::string(argv[1]) == "job-task") return veltra::tools::jobs::jobTaskCommand(argc, argv);
    using veltra::tools::FrameRange;
    using veltra::tools::RunOptions;

    CLI::App app{"veltra-host: the stand-in animation host for the Veltra gas-particle module.\n"
                 "It loads veltra.p, builds the scene a JSON file describes, attaches the servers its\n"
                 "objects name with their panel settings, computes the frames and writes pictures.",
                 "veltra-host"};
    app.require_subcommand(1);

    RunOptions options;
    std::string frames, out, module;
    bool noSheet = false;
    int size = 0;
    CLI::App* run = app.add_subcommand("run", "Run a scene: compute its frames, write pictures, an animation, the bake, the export, renders and the saved scene");
    run->add_option("scene", options.scene, "The scene file (JSON)")->required()->check(CLI::ExistingFile);
    run->add_option("--out,-o", out,
                    "Folder for the pictures (default: veltra-out/<scene name>; for a file named scene.json, "
                    "its folder's name)");
    run->add_option("--module,-m", module, "The module file (default: veltra.p beside veltra-host)");
    run->add_option("--frames,-f", frames,
                    "Frames to compute, A:B or one frame (default: the scene's outputs.frames, else its preview "
                    "range); the preview range is widened to cover them");
    run->add_option("--pictures,-p", options.pictures,
                    "Frames to draw: last, all, none, or a list such as 10,20,30:40 (default: last)");
    run->add_option("--views", options.views,
                    "Single-view pictures to write besides the sheet: a list of front, top, side, perspective, "
                    "or none (default: all four)");
    run->add_flag("--no-sheet", noSheet, "Leave out the 2x2 sheet of the four views (frame_NNNN.png)");
    run->add_option("--size", size, "Pixels of one view, square; the sheet holds two views across and two down (default 512)")
        ->check(CLI::Range(64, 4096));
    run->add_flag("--catch-up", options.catchUp,
                  "Go straight to the last frame and compute every frame in one go, in the module's own "
                  "\"Computing Frames\" window, as scrubbing to it does: faster, but all frames then use the "
                  "settings and positions of the last frame (default: play the range frame by frame)");
    // One switch per output that has one, from the run's list of stages.
    struct Switch {
        std::string flag;
        std::string output;
        std::string help;
        bool value = false;
    };
    std::vector<Switch> switches;
    for (const veltra::tools::Stage& stage : veltra::tools::stages())
        if (stage.flag)
            switches.push_back({stage.flag, stage.name, std::string("Leave out ") + stage.files + ": " + stage.help});
    for (Switch& s : switches) run->add_flag(s.flag, s.value, s.help);
    std::string only;
    std::string outputList;
    for (const std::string& name : veltra::tools::outputNames()) outputList += (outputList.empty() ? "" : ", ") + name;
    run->add_option("--only", only,
                    "Write only these outputs besides the viewport pictures, a list of " + outputList + ", or none");
    run->add_option("--render-frames", options.renderFrames,
                    "Frames of the opacity render: last or a list such as 10,20,30:40 (default: the scene's "
                    "outputs.render.frames, else last)");
    run->add_option("--vdb-frames", options.vdbFrames,
                    "Frames of the OpenVDB volumes: last, all or a list such as 10,20,30:40 (default: the scene's "
                    "outputs.vdb.frames, else last)");
    run->add_option("--points-frames", options.pointsFrames,
                    "Frames of the PLY point clouds: last, all or a list (default: the scene's outputs.points.frames, "
                    "else last)");
    run->add_option("--voxel-size", options.voxelSize,
                    "Voxel size of the volumes, scene units (default: outputs.vdb.voxelSize, else half the radius, "
                    "else a hundredth of the gas's extent rounded down to 1, 2 or 5 times a power of ten)");
    run->add_option("--radius", options.radius,
                    "Radius of each particle's smooth kernel in the volumes, scene units (default: four voxels); at "
                    "most 8 voxels");
    run->add_option("--grids", options.grids,
                    "Grids of the volumes, a list of density, color, velocity, temperature (default: all four)");
    run->add_option("--up", options.up,
                    "Axes of the volumes and points: y, the host's own (left-handed, +Y up), or z, turned for "
                    "right-handed Z-up tools such as Blender (x, z, y) (default: the scene's outputs.up, else y)")
        ->check(CLI::IsMember({"y", "z"}));
    run->add_flag("--quiet,-q", options.quiet, "No progress bar and no summary; faults are still reported");
    run->add_flag("--check", options.checkOnly,
                  "Only check the scene as the run reads it (the file, its servers' labels and values, the outputs, "
                  "the memory the frames need), compute and write nothing: exit status 0 when it would run");
    std::string outputsHelp = "Outputs, in the order they are written to <out>/:\n";
    for (const veltra::tools::Stage& stage : veltra::tools::stages()) {
        std::string files = stage.files;
        files.resize(std::max<std::size_t>(files.size() + 1, 40), ' ');
        outputsHelp += "  " + files + stage.help + "\n";
    }
    run->footer(
        outputsHelp +
        "Every output but the viewport pictures is switched in the scene's \"outputs\" with true/false:\n"
        "\"contactSheet\", \"animation\", \"bake\" (or {\"emitter\": \"Burner\", \"file\": \"fire.vlp\"}),\n"
        "\"replay\": {\"player\": \"Item\", \"offset\": 10} (off unless given), \"pfx\" (as bake), \"render\"\n"
        "(or {\"frames\": [30, 60], \"data\": \"Burner\", \"object\": \"Smoke Box\", \"range\": 0.15,\n"
        "\"size\": [320, 240], \"camera\": {\"position\": [0, 1, -5], \"lookAt\": [0, 1, 0], \"fov\": 40}}),\n"
        "\"saveScene\"; --no-<output> and --only switch them from the command line.\n"
        "A scene's top-level \"outputs\" can set the same: {\"frames\": \"0:60\", \"pictures\": {\"frames\": \"last\",\n"
        "\"views\": [\"front\"], \"sheet\": true, \"size\": 512}}; the command line wins.\n"
        "Servers and settings come from the scene: each object's \"servers\": [{\"server\": \"VeltraGenerator\",\n"
        "\"settings\": {\"Birth Rate\": 25, \"Particle/Life Span\": {\"keys\": [[0, 60], [60, 45]]}}, \"gradient\":\n"
        "[{\"age\": 0, \"color\": [1, 0.9, 0.6]}, ...]}] by the panels' own labels, and the top-level\n"
        "\"settings\": {\"Enable Veltra\": true} typed into every panel with that label (Veltra starts off).\n"
        "Ctrl-C while frames are played stops after the current frame and writes the outputs of the frames\n"
        "reached; in any other stage it stops that stage, keeping only whole files (exit status 130); a second\n"
        "Ctrl-C stops the rest at once. SIGTERM (a farm's time limit) does what Ctrl-C does (exit status 143).\n"
        "Exit status: 0 when done, 1 for a fault in the scene, the module or the command line, 2 when done\n"
        "with warnings (a player's bake missing or damaged, an emitter with no polygons; the scene's\n"
        "\"outputs\": {\"keepGoing\": true} makes them 0), 130 when cancelled (143 by SIGTERM).");

    // Where the jobs of a wedge or a chunked conversion go, and how.
    auto addSchedulerOptions = [](CLI::App* command, veltra::tools::jobs::SchedulerOptions& scheduler, bool& noWait,
                                  const std::string& jobs, const std::string& noWaitLeaves) {
        command->add_option("--scheduler", scheduler.kind,
                            "Where the " + jobs + " go: local (processes on this machine, the default) or slurm (one job array)")
            ->check(CLI::IsMember({"local", "slurm"}));
        command->add_option("--jobs,-j", scheduler.maxJobs, "The most " + jobs + " at once (default: the CPUs veltra-host may run on, as nproc counts them)")
            ->check(CLI::Range(1, 100000));
        command->add_flag("--no-wait", noWait, "slurm: submit the " + jobs + ", print the job id and return" +
                                                    (noWaitLeaves.empty() ? "" : " " + noWaitLeaves));
        command->add_option("--partition", scheduler.partition, "slurm: the partition of the jobs");
        command->add_option("--account", scheduler.account, "slurm: the account the jobs are charged to");
        command->add_option("--sbatch-option", scheduler.extraSbatch,
                            "slurm: a further sbatch option, passed through (give it as --sbatch-option=--time=30)")
            ->allow_extra_args(false);
    };

    // The Slurm options mean nothing to the local scheduler: given with it, they are a mistake.
    auto slurmOnly = [](CLI::App* command, const veltra::tools::jobs::SchedulerOptions& scheduler) {
        if (scheduler.kind == "slurm") return true;
        for (const char* flag : {"--no-wait", "--partition", "--account", "--sbatch-option"})
            if (command->count(flag)) {
                std::fprintf(stderr, "veltra-host: %s: only with --scheduler slurm\n", flag);
                return false;
            }
        return true;
    };

    // --frames A:B, when given, into `range`; false, the fault said, when it is not one.
    auto framesFlag = [](const std::string& text, std::optional<FrameRange>& range) {
        if (text.empty()) return true;
        FrameRange parsed;
        if (!veltra::tools::parseFrameRange(text, parsed)) {
            const std::string why = veltra::host::printable(veltra::tools::framesFault(text));
            std::fprintf(stderr, "veltra-host: --frames: %s\n", why.c_str());
            return false;
        }
        range = parsed;
        return true;
    };

    veltra::tools::ConvertOptions convertOptions;
    std::string convertFrames, convertGrids;
    std::optional<double> convertVoxel, convertRadius;
    CLI::App* convert = app.add_subcommand(
        "convert", "Write the volume and point exports of an existing bake (.vlp), replayed on a player, without its scene");
    convert->add_option("bake", convertOptions.bake, "The bake (.vlp)")->required()->check(CLI::ExistingFile);
    std::string formatsHelp = "Formats, a list of:";
    for (const veltra::tools::ConvertFormat& f : veltra::tools::convertFormats())
        formatsHelp += std::string("\n  ") + f.name + "  " + f.help;
    convert->add_option("--to,-t", convertOptions.to, formatsHelp)->required();
    convert->add_option("--frames,-f", convertFrames,
                        "Frames to convert, A:B or one frame, as the player shows them (stored frames plus the offset; "
                        "default: every frame of the bake)");
    convert->add_option("--out,-o", convertOptions.out, "Folder for the files (default: veltra-out/<bake name>)");
    convert->add_option("--offset", convertOptions.offset,
                        "Start Frame Offset of the player: added to every stored frame number (default 0)")
        ->check(CLI::Range(-100000, 100000));
    convert->add_option("--fps", convertOptions.fps,
                        "Frames per second of the scene the bake came from, kept in the volumes' metadata (default 30)");
    convert->add_option("--voxel-size", convertVoxel,
                        "Voxel size of the volumes, scene units (default: half the radius, else a hundredth of the "
                        "gas's extent over the frames, rounded down to 1, 2 or 5 times a power of ten)");
    convert->add_option("--radius", convertRadius,
                        "Radius of each particle's smooth kernel, scene units (default: four voxels); at most 8 voxels");
    convert->add_option("--grids", convertGrids,
                        "Grids of the volumes, a list of density, color, velocity, temperature (default: all four)");
    std::string convertUp = "y";
    convert->add_option("--up", convertUp,
                        "Axes of the volumes and points: y, the host's own (left-handed, +Y up), or z, turned for "
                        "right-handed Z-up tools such as Blender (x, z, y) (default: y)")
        ->check(CLI::IsMember({"y", "z"}));
    convert->add_option("--module,-m", convertOptions.module, "The module file (default: veltra.p beside veltra-host)");
    convert->add_flag("--quiet,-q", convertOptions.quiet, "No progress bar and no summary; faults are still reported");
    int chunks = 0;
    convert->add_option("--chunks", chunks,
                        "Split the frames into this many ranges of about equal length, each converted by a job of its "
                        "own (through --scheduler) into the same files one conversion writes")
        ->check(CLI::Range(1, 100000));
    veltra::tools::jobs::SchedulerOptions convertScheduler;
    bool convertNoWait = false;
    addSchedulerOptions(convert, convertScheduler, convertNoWait, "chunks", "");
    convert->footer(
        "Files, in <out>/: <bake>_NNNN.vdb (OpenVDB: float density, vec3 color, vec3 velocity in scene units per\n"
        "second, float temperature) and <bake>_NNNN.ply (binary little-endian PLY: x y z, red green blue alpha, id,\n"
        "age, life, vx vy vz), one per frame, each written under a temporary name and renamed when whole.\n"
        "A damaged bake converts the frames read whole and says so. Ctrl-C stops after the frame being written\n"
        "(exit status 130; SIGTERM as Ctrl-C, 143).\n"
        "With --chunks, every chunk writes its frames' files into <out>/ (viewer.html is a job of its own over the\n"
        "range; a voxel size derived from the gas is measured once over every frame and given to every chunk), its\n"
        "messages in <out>/convert-logs/, kept when a chunk failed.\n"
        "Exit status: 0 when done, 1 for a fault in the bake, the module or the command line, 2 when a damaged\n"
        "bake was converted as far as it reads whole; with --chunks also 10 + the number of chunks that failed\n"
        "(at most 125).");

    veltra::tools::WedgeOptions wedgeOptions;
    CLI::App* wedge = app.add_subcommand(
        "wedge", "Run every combination of some settings' values, each as a scene and a run of its own, side by side");
    wedge->add_option("scene", wedgeOptions.scene, "The scene file (JSON)")->required()->check(CLI::ExistingFile);
    wedge->add_option("--vary,-v", wedgeOptions.vary,
                      "A setting and its values, as \"Burner/Random Seed=1:8\": the object's name, the panel's label\n"
                      "(\"Burner/VeltraCollision/Collision bounce\" when the object carries several servers), then\n"
                      "A:B or A:B:STEP (whole numbers), a list 0.5,1.0 or a JSON list [[0,0,0],[1,0,0]]; give it\n"
                      "once per setting")
        ->required()
        ->allow_extra_args(false);
    wedge->add_option("--out,-o", wedgeOptions.out, "Folder of the wedge (default: veltra-out/<scene name>-wedge)");
    wedge->add_option("--module,-m", wedgeOptions.module, "The module file (default: veltra.p beside veltra-host)");
    bool noWait = false;
    addSchedulerOptions(wedge, wedgeOptions.scheduler, noWait, "runs", "without the sheet");
    wedge->add_flag("--quiet,-q", wedgeOptions.quiet, "No progress bar and no summary; faults are still reported");
    wedge->footer(
        "Every combination of the values is a variation: <out>/wedge_NNN/scene.json (the scene with its values,\n"
        "recorded under its \"wedge\" key), run with veltra-host run into wedge_NNN/out/, its messages in\n"
        "wedge_NNN/run.log. Everything is checked before anything runs; a refusal names the variation and the place.\n"
        "Then <out>/wedge_sheet.png shows the last frame of every variation, labelled with its values, and\n"
        "<out>/wedge.json lists each variation's values, outputs, log and exit status.\n"
        "Ctrl-C stops the runs (each keeps its whole files) and starts no more (exit status 130; SIGTERM as\n"
        "Ctrl-C, 143).\n"
        "Exit status: 0 when every variation ran clean, 1 when refused before anything ran, 2 when every one ran\n"
        "but some with warnings, 10 + the number that failed (at most 125), 130 when cancelled (143 by SIGTERM).");

    // A first word that is neither an option nor a command is a mistyped command.
    if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "run" && std::string(argv[1]) != "convert" &&
        std::string(argv[1]) != "wedge") {
        std::fprintf(stderr,
                     "veltra-host: \"%s\" is not a command (the commands are run, convert and wedge: veltra-host run SCENE.json)\n",
                     argv[1]);
        return 1;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 1;
    }

    if (wedge->parsed()) {
        if (!slurmOnly(wedge, wedgeOptions.scheduler)) return 1;
        wedgeOptions.scheduler.wait = !noWait;
        wedgeOptions.scheduler.quiet = wedgeOptions.quiet;
        if (wedge->count("--out") && wedgeOptions.out.empty()) {
            std::fprintf(stderr, "veltra-host: --out: expected a folder, not an empty name\n");
            return 1;
        }
        return veltra::tools::runWedge(wedgeOptions);
    }

    if (convert->parsed()) {
        if (!framesFlag(convertFrames, convertOptions.frames)) return 1;
        convertOptions.volume.voxelSize = convertVoxel;
        convertOptions.volume.radius = convertRadius;
        if (!convertGrids.empty()) convertOptions.volume.grids = veltra::tools::splitList(convertGrids);
        veltra::tools::parseUpAxis(convertUp, convertOptions.up);  // y or z: checked by --up's own check
        if (chunks == 0) {
            for (const char* flag : {"--scheduler", "--jobs", "--no-wait", "--partition", "--account", "--sbatch-option"})
                if (convert->count(flag)) {
                    std::fprintf(stderr, "veltra-host: %s: only with --chunks N (the chunks are the jobs it schedules)\n", flag);
                    return 1;
                }
            return veltra::tools::convertBake(convertOptions);
        }
        if (!slurmOnly(convert, convertScheduler)) return 1;
        convertScheduler.wait = !convertNoWait;
        convertScheduler.quiet = convertOptions.quiet;
        return veltra::tools::convertInChunks(convertOptions, chunks, convertScheduler);
    }

    if (!framesFlag(frames, options.frames)) return 1;
    if (run->count("--out") && out.empty()) {
        std::fprintf(stderr, "veltra-host: --out: expected a folder, not an empty name\n");
        return 1;
    }
    options.out = out;
    options.module = module;
    if (noSheet) options.sheet = false;
    if (size > 0) options.size = size;
    for (const Switch& s : switches)
        if (s.value) options.off.push_back(s.output);
    if (!only.empty()) {
        std::vector<std::string> listed;
        std::string part;
        for (std::size_t i = 0; i <= only.size(); ++i) {
            if (i == only.size() || only[i] == ',') {
                if (!part.empty() && part != "none") listed.push_back(part);
                part.clear();
            } else if (only[i] != ' ') {
                part += only[i];
            }
        }
        for (const std::string& name : veltra::tools::outputNames()) {
            const bool on = std::find(listed.begin(), listed.end(), name) != listed.end();
            if (!on) options.off.push_back(name);
        }
        for (const std::string& name : listed) options.on.push_back(name);
        for (const Switch& s : switches)
            if (s.value && std::find(listed.begin(), listed.end(), s.output) != listed.end()) {
                std::fprintf(stderr, "veltra-host: --only %s and %s contradict each other\n", s.output.c_str(), s.flag.c_str());
                return 1;
            }
    }
    return veltra::tools::runScene(options);
}
