#pragma once
// RGB pictures of the stand-in host (panel previews, viewport pictures) and their PNG files.
// Pixels are 8-bit red, green, blue, row by row from the top left.

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::host {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class RgbImage {
public:
    RgbImage() = default;
    // A picture of that size filled with `fill`; negative sizes give an empty picture.
    RgbImage(int width, int height, Rgb fill = {});

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // Pixels outside the picture are ignored (set) or answer black (at).
    void set(int x, int y, Rgb c);
    Rgb at(int x, int y) const;
    void fill(Rgb c);
    // Mixes c over the pixel with opacity alpha (0..1, clamped).
    void blend(int x, int y, Rgb c, double alpha);
    // Copies `source` with its top left corner at (x, y), clipped.
    void paste(const RgbImage& source, int x, int y);

    const std::vector<std::uint8_t>& bytes() const { return pixels_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;  // 3 bytes per pixel
};

// Writes an 8-bit RGB PNG. The file is written under a temporary name and renamed when
// complete, so a failed write leaves any previous file in place. Answers an empty text on
// success, otherwise what went wrong (with the file name).
std::string writePng(const std::string& path, const RgbImage& image);
// Reads a PNG (any colour type and depth is converted to 8-bit RGB, alpha dropped). Answers an
// empty text on success, otherwise what went wrong; `image` is left unchanged on failure.
std::string readPng(const std::string& path, RgbImage& image);

}  // namespace veltra::host
