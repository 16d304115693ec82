#pragma once
// `veltra-host run`: one scene from file to pictures, files and renders. Loads the module and
// the scene (or a scene it saved, with every server's block), attaches the servers the objects
// name with their settings, runs the scene's "beforeRun" actions, computes the frames, runs the
// "afterRun" actions, then writes in turn: the viewport pictures, the contact sheet and the
// animated GIF of the range, each emitter's .vlp bake and its replay on a player, each emitter's
// .pfx export, the opacity renders and the saved scene; last the summary of what was written
// where. Every file is written under a temporary name and renamed when whole.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltra::tools {

// A frame range, both ends included.
struct FrameRange {
    int first = 0;
    int last = 0;
};

// What the command line asked for; every unset value comes from the scene's "outputs" or the
// defaults.
struct RunOptions {
    std::filesystem::path scene;
    std::filesystem::path out;     // empty: veltra-out/<scene name> in the current folder
    std::filesystem::path module;  // empty: veltra.p beside the veltra-host executable
    std::optional<FrameRange> frames;
    std::optional<std::string> pictures;  // "last", "all", "none" or a list "10,20,30:40"
    std::optional<std::string> views;     // "front,top,side,perspective", "none"
    std::optional<bool> sheet;
    std::optional<int> size;              // pixels of one view (the sheet is twice that)
    bool quiet = false;
    // Compute every frame in one go at the last frame (the module's "Computing Frames" window)
    // instead of playing the range frame by frame.
    bool catchUp = false;
    // Outputs switched off from the command line (on by default unless the scene's "outputs"
    // switch them off): "contactSheet", "animation", "bake", "replay", "pfx", "render",
    // "saveScene".
    std::vector<std::string> off;
    // Outputs switched on from the command line over the scene's "false".
    std::vector<std::string> on;
    std::optional<std::string> renderFrames;  // "last", or a list "10,20,30:40"
};

// The outputs a run can write besides the viewport pictures, in the order it writes them.
inline const std::vector<std::string>& outputNames() {
    static const std::vector<std::string> names = {"contactSheet", "animation", "bake", "replay",
                                                   "pfx", "render", "saveScene"};
    return names;
}

// "A:B" or "A" (one frame); false when the text is not that.
bool parseFrameRange(const std::string& text, FrameRange& range);

// Runs the scene; answers the process exit code (0 done, 1 refused). Messages go to stderr, the
// summary to stdout.
int runScene(const RunOptions& options);

// The folder the pictures go to when --out is not given.
std::filesystem::path defaultOutputFolder(const std::filesystem::path& scene);

}  // namespace veltra::tools
