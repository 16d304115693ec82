/*
 * Keeps the pictures a module creates through a C function table and writes pictures out as 8-bit
 * RGB PNG files. The table's functions carry no service pointer, so they reach the pictures
 * through the one active Images object; without one they do nothing or answer null. A picture is
 * created black, filled pixel by pixel with floats, looked up by its id and converted to bytes
 * when it is written.
 */
#include "host/images.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <system_error>

#include "host/services.h"

namespace veltra::host {
namespace {
Images* gActiveImages = nullptr;

// Scales 0..1 to 0..255 with rounding: 0.5 gives 127.5 and so 128. Values of 1 and above, infinity
// included, are full brightness.
std::uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;  // negatives and NaN are black
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// libpng reports its errors by longjmp back here; nothing this function changes is read after
// such a jump.
bool encodePng(png_structp png, png_infop info, const HostImage& image, png_bytep row, std::FILE* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + c] = toByte(image.pixel(x, y)[c]);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}
}  // namespace

struct ImageTable {
    static LWImageID create(int width, int height, int type) {
        if (!gActiveImages || type != LWIMTYP_RGBFP) return nullptr;
        if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
        auto image = std::make_unique<HostImage>();
        image->width = width;
        image->height = height;
        image->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0.0f);
        // The id is the picture's heap address. The map owns the picture through a unique_ptr, so
        // the address stays the same while the map grows and is good until destroy.
        auto id = reinterpret_cast<LWImageID>(image.get());
        gActiveImages->images_.emplace(id, std::move(image));
        ++gActiveImages->created_;
        return id;
    }
    static void destroy(LWImageID id) {
        if (gActiveImages && id) gActiveImages->images_.erase(id);
    }
    static void setPixel(LWImageID id, int x, int y, const float rgb[3]) {
        if (!gActiveImages || !rgb) return;
        auto it = gActiveImages->images_.find(id);
        if (it == gActiveImages->images_.end()) return;
        HostImage& image = *it->second;
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
        // Rows follow one another with three floats per pixel: in a picture 4 wide, pixel (1, 2)
        // starts at (2 × 4 + 1) × 3 = 27.
        float* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
    }
    static LWImageUtil table;
};

LWImageUtil ImageTable::table = {&ImageTable::create, &ImageTable::destroy, &ImageTable::setPixel};

Images::Images() {
    if (gActiveImages) std::fprintf(stderr, "veltra host: a second image service was made active; the first is replaced\n");
    gActiveImages = this;
}
Images::~Images() {
    // A service that has been replaced must not switch off its successor.
    if (gActiveImages == this) gActiveImages = nullptr;
}
Images* Images::active() { return gActiveImages; }
const LWImageUtil* Images::table() { return &ImageTable::table; }
void Images::install(Services& services) const { services.provide(LWIMAGEUTIL_GLOBAL, &ImageTable::table); }

const HostImage* Images::find(LWImageID id) const {
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : it->second.get();
}

std::string writeImagePng(const HostImage& image, const std::filesystem::path& file) {
    if (image.width < 1 || image.height < 1) return "cannot write an empty picture to " + file.string();
    // The picture goes to a neighbouring temporary file first and is renamed when complete, so a
    // failed write leaves an existing file as it was.
    const std::filesystem::path temp = file.string() + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return "cannot write " + file.string();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The row belongs to this function, not to encodePng, so that a longjmp there skips no
    // destructor.
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
    const bool ok = png && info && encodePng(png, info, image, row.data(), out);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Closing flushes buffered data, so a full disk may show up only here.
    const bool closed = std::fclose(out) == 0;
    std::error_code ec;
    if (!ok || !closed) {
        std::filesystem::remove(temp, ec);
        return "cannot write " + file.string();
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return "cannot write " + file.string();
    }
    return {};
}

}  // namespace veltra::host
