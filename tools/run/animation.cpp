// animation.gif: the perspective view of every frame of the range, at the scene's frame rate.

#include <cmath>

#include "host/pictures/gif_writer.h"
#include "tools/run/run.h"

namespace veltra::tools {

void writeAnimation(Run& run) {
    std::vector<host::RgbImage> animation;
    for (const auto& [frame, image] : run.perspectiveOfRange()) animation.push_back(image);
    if (run.interrupted()) return;  // the range was not drawn whole
    run.makeFolder();
    const std::filesystem::path file = run.plan.out / "animation.gif";
    const double fps = run.scene.fps > 0 ? run.scene.fps : 30.0;
    const int delay = std::max(2, static_cast<int>(std::lround(100.0 / fps)));  // hundredths of a second
    // The GIF writer keeps its own temporary name and renames it when whole.
    std::string why;
    if (!host::writeAnimatedGif(file, animation, delay, &why)) fail(why);
    run.outputsWritten.push_back("Animation: " + file.filename().string() + " (" + std::to_string(animation.size()) +
                                 " frames)");
}

}  // namespace veltra::tools
