// The run's outputs, in the order they are written. Each is switched in the scene's "outputs"
// by its name (true/false, or its own settings), from the command line by its flag and --only,
// and the help lists its files from here.

#include "tools/run/run.h"

namespace veltra::tools {

const std::vector<Stage>& stages() {
    // Rows are filled by position in the order of Stage's fields, so a field added in the middle
    // of that struct shifts every value after it here. The lambdas capture nothing, which lets
    // them convert to plain function pointers; each returns the address of a flag inside the
    // caller's Plan, valid only while that Plan lives.
    static const std::vector<Stage> list = {
        {"pictures", nullptr, "frame_NNNN.png, frame_NNNN_<view>.png",
         "the 2x2 sheet (top and perspective above, front and side below), and each view asked for",
         nullptr, false, nullptr, nullptr, nullptr, writePictures},
        {"contactSheet", "--no-contact-sheet", "contact_sheet.png",
         "the perspective view of the range (up to 24 frames), labelled", nullptr, false, nullptr,
         [](Plan& p) { return &p.contactSheet; }, nullptr, writeContactSheet},
        {"animation", "--no-animation", "animation.gif", "every frame of the range", nullptr, false, nullptr,
         [](Plan& p) { return &p.animation; }, nullptr, writeAnimation},
        {"bake", "--no-bake", "<emitter>.vlp", "each emitter's bake (\"Bake Particles\"); the replay needs it", "bake",
         false, readBake, [](Plan& p) { return &p.bake.on; }, nullptr, writeBake},
        {"replay", "--no-replay", "replay_frame_NNNN.png",
         "the bake replayed on outputs.replay.player (\"Load Particle\")", "replay", false, readReplay,
         [](Plan& p) { return &p.replayOn; }, nullptr, writeReplay},
        {"pfx", "--no-pfx", "<emitter>.pfx", "each emitter's particle paths (\"PFX Export\")", "export", false,
         readPathExport, [](Plan& p) { return &p.pfx.on; }, nullptr, writePathExport},
        {"viewer", "--no-viewer", "viewer.html",
         "every frame of the range in one page that opens in any current browser: orbit, zoom, play, scrub", nullptr,
         false, readViewer, [](Plan& p) { return &p.viewer.on; }, nullptr, writeViewer},
        {"render", "--no-render", "render_frame_NNNN.png", "the gas through the VeltraOpacity texture, as rendered", "render",
         true, readRender, [](Plan& p) { return &p.render.on; }, nullptr, writeRender},
        {"vdb", "--no-vdb", "<item>_NNNN.vdb",
         "each emitter's and player's particles as OpenVDB grids density, color, velocity, temperature",
         "volumes", false, readVolumes, [](Plan& p) { return &p.vdb.on; }, nullptr, writeVolumes},
        {"points", "--no-points", "<item>_NNNN.ply",
         "each emitter's and player's particles as a PLY point cloud (x y z, red green blue alpha, id, age, life, "
         "vx vy vz)",
         "points", false, readPoints, [](Plan& p) { return &p.points.on; }, nullptr, writePoints},
        {"saveScene", "--no-save-scene", "saved-scene.json",
         "the scene with every server's block: veltra-host run it to carry on", nullptr, false, nullptr,
         [](Plan& p) { return &p.saveScene; }, keepSavedScene, writeSavedScene},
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
