#include "host/services/images.h"

#include <cmath>
#include <cstdio>

#include "host/services/png_image.h"
#include "host/services/services.h"

namespace veltra::host {
namespace {
Images* gActiveImages = nullptr;

std::uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;  // negatives and NaN are black
    if (v >= 1.0f) return 255;
    // Rounds to the nearest step: 0.5 gives 127.5, which lround takes up to 128. The returns above
    // keep the product within 0 to 255, so the cast cannot wrap.
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

}  // namespace

struct ImageTable {
    static LWImageID create(int width, int height, int type) {
        if (!gActiveImages || type != LWIMTYP_RGBFP) return nullptr;
        if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
        auto image = std::make_unique<HostImage>();
        image->width = width;
        image->height = height;
        // The count is worked out in size_t; the largest picture needs 16384 * 16384 * 3 =
        // 805306368 floats.
        image->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0.0f);
        // Taken before the move below; the picture keeps its heap address when the unique_ptr
        // changes hands.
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
        // Rows come first, three floats per pixel: in a picture 4 wide, pixel (1, 2) starts at (2
        // * 4 + 1) * 3 = 27.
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
    RgbImage bytes(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float* p = image.pixel(x, y);
            bytes.set(x, y, {toByte(p[0]), toByte(p[1]), toByte(p[2])});
        }
    return writePng(file.string(), bytes);
}

}  // namespace veltra::host
