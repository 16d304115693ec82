// veltra-host: runs Veltra scenes through the stand-in host.
//
//   veltra-host run SCENE.json [--out DIR] [--module PATH] [--frames A:B] [--pictures WHICH]
//                              [--views LIST] [--no-sheet] [--size PIXELS] [--catch-up] [--quiet]

#include <CLI/CLI.hpp>

#include <string>

#include "tools/run_scene.h"

int main(int argc, char** argv) {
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
    CLI::App* run = app.add_subcommand("run", "Run a scene: compute its frames and write viewport pictures (PNG)");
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
    run->add_flag("--quiet,-q", options.quiet, "No progress bar and no summary; faults are still reported");
    run->footer(
        "Pictures: <out>/frame_NNNN.png (top and perspective above, front and side below) and\n"
        "<out>/frame_NNNN_<view>.png for each view asked for.\n"
        "A scene's top-level \"outputs\" can set the same: {\"frames\": \"0:60\", \"pictures\": {\"frames\": \"last\",\n"
        "\"views\": [\"front\"], \"sheet\": true, \"size\": 512}}; the command line wins.\n"
        "Servers and settings come from the scene: each object's \"servers\": [{\"server\": \"VeltraGenerator\",\n"
        "\"settings\": {\"Birth Rate\": 25, \"Particle/Life Span\": {\"keys\": [[0, 60], [60, 45]]}}, \"gradient\":\n"
        "[{\"age\": 0, \"color\": [1, 0.9, 0.6]}, ...]}] by the panels' own labels, and the top-level\n"
        "\"settings\": {\"Enable Veltra\": true} typed into every panel with that label (Veltra starts off).\n"
        "Ctrl-C while frames are played stops after the current frame and writes the pictures of the frames\n"
        "reached (exit status 130).\n"
        "Exit status: 0 when done, 1 for a fault in the scene, the module or the command line.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 1;
    }

    if (!frames.empty()) {
        FrameRange range;
        if (!veltra::tools::parseFrameRange(frames, range)) {
            std::fprintf(stderr, "veltra-host: --frames: \"%s\" is not A:B (A <= B) or a single frame\n", frames.c_str());
            return 1;
        }
        options.frames = range;
    }
    options.out = out;
    options.module = module;
    if (noSheet) options.sheet = false;
    if (size > 0) options.size = size;
    return veltra::tools::runScene(options);
}
