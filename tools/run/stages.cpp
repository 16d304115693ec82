// The run's outputs, in the order they are written. Each is switched in the scene's "outputs"
// by its name (true/false, or its own settings), from the command line by its flag and --only,
// and the help lists its files from here.

#include "tools/run/run.h"

namespace veltra::tools {

const std::vector<Stage>& stages() {
    static const std::vector<Stage> list = {
        {.name = "pictures",
         .flag = nullptr,
         .files = "frame_NNNN.png, frame_NNNN_<view>.png",
         .help = "the 2x2 sheet (top and perspective above, front and side below), and each view asked for",
         .write = writePictures},
        {.name = "contactSheet",
         .flag = "--no-contact-sheet",
         .files = "contact_sheet.png",
         .help = "the perspective view of the range (up to 24 frames), labelled",
         .switchOf = [](Plan& p) { return &p.contactSheet; },
         .write = writeContactSheet},
        {.name = "animation",
         .flag = "--no-animation",
         .files = "animation.gif",
         .help = "every frame of the range",
         .switchOf = [](Plan& p) { return &p.animation; },
         .write = writeAnimation},
        {.name = "bake",
         .flag = "--no-bake",
         .files = "<emitter>.vlp",
         .help = "each emitter's bake (\"Bake Particles\"); the replay needs it",
         .skippedAs = "bake",
         .read = readBake,
         .switchOf = [](Plan& p) { return &p.bake.on; },
         .write = writeBake},
        {.name = "replay",
         .flag = "--no-replay",
         .files = "replay_frame_NNNN.png",
         .help = "the bake replayed on outputs.replay.player (\"Load Particle\")",
         .skippedAs = "replay",
         .read = readReplay,
         .switchOf = [](Plan& p) { return &p.replayOn; },
         .write = writeReplay},
        {.name = "pfx",
         .flag = "--no-pfx",
         .files = "<emitter>.pfx",
         .help = "each emitter's particle paths (\"PFX Export\")",
         .skippedAs = "export",
         .read = readPathExport,
         .switchOf = [](Plan& p) { return &p.pfx.on; },
         .write = writePathExport},
        {.name = "viewer",
         .flag = "--no-viewer",
         .files = "viewer.html",
         .help = "every frame of the range in one page that opens in any current browser: orbit, zoom, play, scrub",
         .read = readViewer,
         .switchOf = [](Plan& p) { return &p.viewer.on; },
         .write = writeViewer},
        {.name = "render",
         .flag = "--no-render",
         .files = "render_frame_NNNN.png",
         .help = "the gas through the VeltraOpacity texture, as rendered",
         .skippedAs = "render",
         .changesScene = true,
         .read = readRender,
         .switchOf = [](Plan& p) { return &p.render.on; },
         .write = writeRender},
        {.name = "vdb",
         .flag = "--no-vdb",
         .files = "<item>_NNNN.vdb",
         .help = "each emitter's and player's particles as OpenVDB grids density, color, velocity, temperature",
         .skippedAs = "volumes",
         .read = readVolumes,
         .switchOf = [](Plan& p) { return &p.vdb.on; },
         .write = writeVolumes},
        {.name = "points",
         .flag = "--no-points",
         .files = "<item>_NNNN.ply",
         .help = "each emitter's and player's particles as a PLY point cloud (x y z, red green blue alpha, id, age, life, "
                 "vx vy vz)",
         .skippedAs = "points",
         .read = readPoints,
         .switchOf = [](Plan& p) { return &p.points.on; },
         .write = writePoints},
        {.name = "saveScene",
         .flag = "--no-save-scene",
         .files = "saved-scene.json",
         .help = "the scene with every server's block: veltra-host run it to carry on",
         .switchOf = [](Plan& p) { return &p.saveScene; },
         .keep = keepSavedScene,
         .write = writeSavedScene},
    };
    return list;
}

// Derived from the table, so a new row with a switch appears here without a second edit, in the
// same order.
const std::vector<std::string>& outputNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        // A row with a null switchOf is passed over: "pictures" has none, so the list begins with
        // "contactSheet" and ends with "saveScene".
        for (const Stage& s : stages())
            if (s.switchOf) out.push_back(s.name);
        return out;
    }();
    return names;
}

}  // namespace veltra::tools
