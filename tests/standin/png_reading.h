#pragma once
// Reads back the PNG files the stand-in host writes, for checks of their pixels.

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace veltra::host::testing {

struct PngPixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes per pixel
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// False when the file is not an 8-bit RGB PNG.
inline bool readRgbPng(const std::string& file, PngPixels& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace veltra::host::testing
