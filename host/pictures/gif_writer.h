#pragma once
// Animated GIF files of a run's pictures, written through giflib.
//
// All frames share one 256-colour palette, so colours do not flicker from frame to frame: the
// exact colours when the pictures use 256 or fewer, otherwise a median cut of every frame's
// colours (each pixel takes the nearest palette colour). The logical screen is as large as the
// largest picture; a smaller picture sits at the top left on black. The animation loops
// forever. The file is written under a temporary name and renamed when complete, so a failed
// write leaves any previous file in place.

#include <filesystem>
#include <string>
#include <vector>

#include "host/services/png_image.h"

namespace veltra::host {

// An animated GIF of the pictures in order, `delayCentiseconds` per frame (clamped to
// 1..65535; 4 is 25 frames per second, near a 30 fps scene); false + *error on failure (no
// pictures, an empty picture, a file that cannot be written).
bool writeAnimatedGif(const std::filesystem::path& path, const std::vector<RgbImage>& frames, int delayCentiseconds,
                      std::string* error);

// The shared palette the writer would use for these pictures (at most 256 colours) and, for
// each picture, its pixels as palette indices. Exposed so the quantiser can be checked alone.
struct GifPalette {
    std::vector<Rgb> colors;
    std::vector<std::vector<std::uint8_t>> indices;  // one per frame, width * height of the screen
    int width = 0, height = 0;                       // the logical screen
};
GifPalette quantiseFrames(const std::vector<RgbImage>& frames);

}  // namespace veltra::host
