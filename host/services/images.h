#pragma once
// "Image Utility" of the stand-in host: in-memory pictures the module fills pixel by pixel (the
// preset pictures), and their PNG files.
//
// Host choices the table leaves open:
// - only the floating-point RGB type (LWIMTYP_RGBFP) is made; create answers null for another
//   type, for a size below 1 and for more than kMaxImageSide pixels on a side;
// - a new picture is black; setPixel outside the picture is ignored, and so is a call on a
//   picture that was destroyed or never made;
// - values are kept as given; the PNG clamps each to 0..1 and rounds it to 8 bits.
//
// The table reaches the one active `Images` object (the functions have no context argument):
// constructing one makes it active, destroying it ends that.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

class Services;

inline constexpr int kMaxImageSide = 16384;

struct HostImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;  // 3 floats per pixel, row by row from the top left

    const float* pixel(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Writes an 8-bit RGB PNG (host/services/png_image.h: a temporary file renamed over the target when
// complete). Answers an empty text on success, otherwise what went wrong, naming the file.
std::string writeImagePng(const HostImage& image, const std::filesystem::path& file);

class Images {
public:
    Images();
    ~Images();
    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;

    static Images* active();
    // The "Image Utility" table.
    static const LWImageUtil* table();
    // Registers the table with the host's lookup.
    void install(Services& services) const;

    // The picture behind a handle, or null for an unknown (or destroyed) one.
    const HostImage* find(LWImageID id) const;
    std::size_t liveCount() const { return images_.size(); }
    int createdCount() const { return created_; }

private:
    friend struct ImageTable;
    std::unordered_map<const void*, std::unique_ptr<HostImage>> images_;
    int created_ = 0;
};

}  // namespace veltra::host
