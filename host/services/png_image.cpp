#include "host/services/png_image.h"

#include "host/services/output_file.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace veltra::host {

RgbImage::RgbImage(int width, int height, Rgb fill) {
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    this->fill(fill);
}

void RgbImage::set(int x, int y, Rgb c) {
    if (!contains(x, y)) return;
    std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    pixels_[i] = c.r;
    pixels_[i + 1] = c.g;
    pixels_[i + 2] = c.b;
}

Rgb RgbImage::at(int x, int y) const {
    if (!contains(x, y)) return {};
    std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
}

void RgbImage::fill(Rgb c) {
    for (std::size_t i = 0; i + 2 < pixels_.size(); i += 3) {
        pixels_[i] = c.r;
        pixels_[i + 1] = c.g;
        pixels_[i + 2] = c.b;
    }
}

void RgbImage::blend(int x, int y, Rgb c, double alpha) {
    if (!contains(x, y) || !(alpha > 0.0)) return;  // also skips a NaN alpha
    alpha = std::min(alpha, 1.0);
    Rgb old = at(x, y);
    auto mix = [alpha](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a * (1.0 - alpha) + b * alpha));
    };
    set(x, y, {mix(old.r, c.r), mix(old.g, c.g), mix(old.b, c.b)});
}

void RgbImage::paste(const RgbImage& source, int x, int y) {
    for (int sy = 0; sy < source.height(); ++sy)
        for (int sx = 0; sx < source.width(); ++sx) set(x + sx, y + sy, source.at(sx, sy));
}

namespace {

struct FileCloser {
    std::FILE* f = nullptr;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

// libpng reports errors through longjmp; these functions keep no C++ objects with destructors
// alive across the setjmp, so the jump skips nothing that needs cleaning up.
// libpng's own handlers print on stderr; the caller says what failed, naming the file.
[[noreturn]] void quietPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietPngWarning(png_structp, png_const_charp) {}

// libpng's bytes collect in memory; the picture is written to its file in one checked write.
void collectPngBytes(png_structp png, png_bytep data, std::size_t size) {
    bool grown = true;
    try {
        static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        grown = false;  // no exception may cross libpng's C frames: its own error jump does
    }
    if (!grown) png_error(png, "not enough memory");
}
void noFlush(png_structp) {}

bool writePngRows(std::string& bytes, const RgbImage& image, std::vector<png_bytep>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietPngError, quietPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &bytes, collectPngBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool readPngRows(std::FILE* f, int& width, int& height, std::vector<std::uint8_t>& pixels,
                 std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > 100000 || h > 100000 || png_get_rowbytes(png, info) != w * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    pixels.resize(static_cast<std::size_t>(w) * h * 3);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * w * 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

}  // namespace

std::string writePng(const std::string& path, const RgbImage& image) {
    if (image.empty()) return "cannot write an empty picture to " + path;
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(image.bytes().data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) * 3);
    std::string bytes;
    if (!writePngRows(bytes, image, rows)) return "cannot write the picture " + path + ": not enough memory";
    OutputFile out(path);
    out.write(bytes.data(), bytes.size());
    if (std::string fault = out.keep(); !fault.empty()) return "cannot write the picture " + path + ": " + out.failure();
    return {};
}

std::string readPng(const std::string& path, RgbImage& image) {
    FileCloser file{std::fopen(path.c_str(), "rb")};
    if (!file.f) return "cannot open " + path + ": " + std::strerror(errno);
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (!readPngRows(file.f, width, height, pixels, rows)) return path + " is not a readable PNG picture";
    RgbImage result(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
            result.set(x, y, {pixels[i], pixels[i + 1], pixels[i + 2]});
        }
    image = std::move(result);
    return {};
}

}  // namespace veltra::host
