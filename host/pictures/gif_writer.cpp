#include "host/pictures/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "host/services/output_file.h"

namespace veltra::host {

namespace {

// A unique map key per colour, in the form 0xRRGGBB: (1, 2, 3) gives 0x010203.
std::uint32_t packed(Rgb c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

// Colours of the frames (each as drawn on the logical screen: black outside a smaller picture).
Rgb screenPixel(const RgbImage& frame, int x, int y) { return frame.at(x, y); }

// One histogram bucket of the median cut: every colour that falls into a 5-bit-per-channel cell,
// with the sums that give its mean colour.
struct Bucket {
    // The cell serves for sorting and measuring boxes; the sums keep the full 8-bit values, so
    // averages are finer than the 8-step grid.
    std::array<int, 3> cell{};  // 0..31 per channel
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
};

// The range is half-open and refers to the order of the bucket list, so buckets may be reordered
// only inside a box, never across its borders.
struct Box {
    std::size_t begin = 0, end = 0;  // a range of the bucket list
    std::uint64_t count = 0;
    int longestAxis = 0;
    int extent = 0;  // range of cells along the longest axis
};

Box makeBox(const std::vector<Bucket>& buckets, std::size_t begin, std::size_t end) {
    // An extent of -1 lets the first axis win even when its range is 0. Later axes must be
    // strictly wider, so a tie keeps the earlier channel.
    Box box{begin, end, 0, 0, -1};
    std::array<int, 3> lo{31, 31, 31}, hi{0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        box.count += buckets[i].count;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], buckets[i].cell[a]);
            hi[a] = std::max(hi[a], buckets[i].cell[a]);
        }
    }
    for (int a = 0; a < 3; ++a)
        if (hi[a] - lo[a] > box.extent) {
            box.extent = hi[a] - lo[a];
            box.longestAxis = a;
        }
    return box;
}

// Median cut over the buckets: split the box that is widest (weighted by how many pixels it holds,
// so the large areas of one colour get the finer steps) at its pixel median, until 256 boxes or
// nothing left to split. Each box gives the mean colour of its pixels.
std::vector<Rgb> medianCut(std::vector<Bucket> buckets) {
    // The list is taken by value because the splits sort it in place. It must not be empty: the
    // means at the end divide by the pixel count of each box.
    std::vector<Box> boxes{makeBox(buckets, 0, buckets.size())};
    while (boxes.size() < 256) {
        std::size_t best = boxes.size();
        double bestScore = 0.0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // A box of one bucket, or one with no spread, cannot be divided.
            if (boxes[i].end - boxes[i].begin < 2 || boxes[i].extent <= 0) continue;
            double score = static_cast<double>(boxes[i].extent) * static_cast<double>(boxes[i].count);
            if (score > bestScore) {
                bestScore = score;
                best = i;
            }
        }
        // `best` still holds its starting value, so no box can be split and the palette stays
        // below 256 colours.
        if (best == boxes.size()) break;
        // A copy, because the entry is overwritten and push_back may move the vector while the old
        // borders are still needed.
        Box box = boxes[best];
        const int axis = box.longestAxis;
        std::sort(buckets.begin() + static_cast<std::ptrdiff_t>(box.begin), buckets.begin() + static_cast<std::ptrdiff_t>(box.end),
                  [axis](const Bucket& a, const Bucket& b) { return a.cell[axis] < b.cell[axis]; });
        // Buckets go left while their total stays within half the pixels. Counts 3, 5, 2 give half
        // = 5: the 3 goes left, 3 + 5 exceeds 5, so the split is 3 against 7. Stopping at end - 1
        // leaves the right side a bucket; if the first bucket alone exceeds half, the next line
        // moves it left anyway.
        std::uint64_t half = box.count / 2, seen = 0;
        std::size_t split = box.begin;
        while (split < box.end - 1 && seen + buckets[split].count <= half) seen += buckets[split++].count;
        if (split == box.begin) split = box.begin + 1;  // both halves keep a bucket
        boxes[best] = makeBox(buckets, box.begin, split);
        boxes.push_back(makeBox(buckets, split, box.end));
    }
    std::vector<Rgb> colors;
    for (const Box& box : boxes) {
        std::array<std::uint64_t, 3> sum{};
        for (std::size_t i = box.begin; i < box.end; ++i)
            for (int a = 0; a < 3; ++a) sum[a] += buckets[i].sum[a];
        // Rounded to nearest. Each box holds only buckets that were hit, so the count is not zero.
        auto mean = [&box](std::uint64_t s) { return static_cast<std::uint8_t>((s + box.count / 2) / box.count); };
        colors.push_back({mean(sum[0]), mean(sum[1]), mean(sum[2])});
    }
    return colors;
}

// Linear search by weighted squared distance: being off by 10 costs 300 in red, 400 in green and
// 200 in blue. On a tie the lower index stays. The result fits a byte because the palette has at
// most 256 entries.
std::uint8_t nearest(const std::vector<Rgb>& colors, Rgb c) {
    int best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        long dr = long{colors[i].r} - c.r, dg = long{colors[i].g} - c.g, db = long{colors[i].b} - c.b;
        // Weighted as the eye weighs the channels (green most, blue least).
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<std::uint8_t>(best);
}

// giflib answers null for codes it does not know; the number is then reported instead.
std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "giflib error " + std::to_string(code);
}

}  // namespace

// The logical screen takes the largest width and the largest height, which may come from different
// frames. Without any pixels the result has no colours and no indices.
GifPalette quantiseFrames(const std::vector<RgbImage>& frames) {
    GifPalette result;
    for (const RgbImage& f : frames) {
        result.width = std::max(result.width, f.width());
        result.height = std::max(result.height, f.height());
    }
    if (result.width == 0 || result.height == 0) return result;

    // Exact colours first; past 256 of them, the 5-bit buckets for the median cut.
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    bool fits = true;
    // One bucket for each 5-bit triple, 32768 in total, indexed directly by the colour.
    std::vector<Bucket> buckets(32 * 32 * 32);
    for (const RgbImage& f : frames)
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < result.width; ++x) {
                Rgb c = screenPixel(f, x, y);
                if (fits && !exact.count(packed(c))) {
                    // Exactly 256 colours still fit; the next new one ends the exact mode for all
                    // frames, and the colours gathered so far are replaced later.
                    if (exact.size() == 256) {
                        fits = false;
                    } else {
                        // The size before the insertion is the new index, equal to the colour's
                        // position in result.colors, so the two lines must stay paired.
                        exact.emplace(packed(c), static_cast<std::uint8_t>(exact.size()));
                        result.colors.push_back(c);
                    }
                }
                // Filled even while the exact colours fit, since the limit may be passed at any
                // later pixel and the earlier ones must be counted too. (200, 100, 50) has the
                // cell 25, 12, 6 and so the index 25 * 1024 + 12 * 32 + 6 = 25990.
                Bucket& b = buckets[static_cast<std::size_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3))];
                b.cell = {c.r >> 3, c.g >> 3, c.b >> 3};
                ++b.count;
                b.sum[0] += c.r;
                b.sum[1] += c.g;
                b.sum[2] += c.b;
            }

    // The palette index of each bucket (median cut) or of each exact colour.
    std::vector<std::uint8_t> bucketIndex;
    if (!fits) {
        std::vector<Bucket> used;
        for (const Bucket& b : buckets)
            if (b.count) used.push_back(b);
        result.colors = medianCut(std::move(used));
        // Sized like the full bucket table, not like `used`, so that the pixel pass can use the
        // same index formula. The search runs once per used bucket instead of once per pixel; all
        // colours of a bucket therefore share one palette entry.
        bucketIndex.resize(buckets.size());
        for (std::size_t i = 0; i < buckets.size(); ++i)
            if (buckets[i].count) {
                Rgb mean{static_cast<std::uint8_t>(buckets[i].sum[0] / buckets[i].count),
                         static_cast<std::uint8_t>(buckets[i].sum[1] / buckets[i].count),
                         static_cast<std::uint8_t>(buckets[i].sum[2] / buckets[i].count)};
                bucketIndex[i] = nearest(result.colors, mean);
            }
    }
    for (const RgbImage& f : frames) {
        // Each frame gets a full-screen index buffer, row by row, whatever its own size.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
        std::size_t i = 0;
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < result.width; ++x, ++i) {
                Rgb c = screenPixel(f, x, y);
                // The lookup cannot miss: the first pass entered the colour of each of these
                // pixels.
                pixels[i] = fits ? exact.at(packed(c))
                                 : bucketIndex[static_cast<std::size_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3))];
            }
        result.indices.push_back(std::move(pixels));
    }
    return result;
}

namespace {

// giflib's writes go to the temporary file one by one, each checked and each seen by the
// stand-in's disk-fault hook. A short write is giflib's write error.
int writeGifBytes(GifFileType* gif, const GifByteType* bytes, int size) {
    auto* out = static_cast<OutputFile*>(gif->UserData);
    if (size <= 0) return 0;
    return out->write(bytes, static_cast<std::size_t>(size)) ? size : 0;
}

}  // namespace

bool writeAnimatedGif(const std::filesystem::path& path, const std::vector<RgbImage>& frames, int delayCentiseconds,
                      std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    if (frames.empty()) return fail("no pictures to write to " + path.string());
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].empty()) return fail("picture " + std::to_string(i) + " of " + path.string() + " is empty");
    for (const RgbImage& f : frames)
        if (f.width() > 65535 || f.height() > 65535) return fail("a picture is too large for a GIF file: " + path.string());

    GifPalette palette;
    try {
        palette = quantiseFrames(frames);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to write " + path.string());
    }

    // Written through our own file rather than by giflib, which would make it readable by its
    // owner only; a picture gets the usual permissions (0666 less the umask).
    OutputFile out(path);
    auto abandon = [&](GifFileType* gif, const std::string& message) {
        int code = 0;
        if (gif) EGifCloseFile(gif, &code);
        out.discard();
        return fail(message);
    };
    // giflib's reason, and the system's where a write failed.
    auto why = [&](int code) { return gifError(code) + (out.error() ? " (" + out.failure() + ")" : std::string()); };

    int code = 0;
    if (!out.ok()) return fail("cannot write " + path.string() + ": " + out.failure());
    GifFileType* gif = EGifOpen(&out, writeGifBytes, &code);
    if (!gif) return abandon(nullptr, "cannot write " + path.string() + ": " + gifError(code));
    EGifSetGifVersion(gif, true);  // GIF89a: frame delays and looping

    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    if (!map) return abandon(gif, "not enough memory to write " + path.string());
    for (int i = 0; i < 256; ++i) {
        Rgb c = i < static_cast<int>(palette.colors.size()) ? palette.colors[static_cast<std::size_t>(i)] : Rgb{};
        map->Colors[i] = {c.r, c.g, c.b};
    }
    int status = EGifPutScreenDesc(gif, palette.width, palette.height, 8, 0, map);
    GifFreeMapObject(map);
    if (status == GIF_ERROR) return abandon(gif, "cannot write " + path.string() + ": " + why(gif->Error));

    // The application extension that tells viewers to loop: "NETSCAPE2.0", sub-block 1, count 0
    // (forever).
    static const GifByteType kLoopName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoopForever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kLoopName, kLoopName) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kLoopForever, kLoopForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
        return abandon(gif, "cannot write " + path.string() + ": " + why(gif->Error));

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = std::clamp(delayCentiseconds, 1, 65535);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    EGifGCBToExtension(&control, controlBytes);

    for (const auto& pixels : palette.indices) {
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof controlBytes, controlBytes) == GIF_ERROR ||
            EGifPutImageDesc(gif, 0, 0, palette.width, palette.height, false, nullptr) == GIF_ERROR)
            return abandon(gif, "cannot write " + path.string() + ": " + why(gif->Error));
        for (int y = 0; y < palette.height; ++y) {
            auto* row = const_cast<GifPixelType*>(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(palette.width));
            if (EGifPutLine(gif, row, palette.width) == GIF_ERROR)
                return abandon(gif, "cannot write " + path.string() + ": " + why(gif->Error));
        }
    }
    if (EGifCloseFile(gif, &code) == GIF_ERROR) return abandon(nullptr, "cannot write " + path.string() + ": " + why(code));
    // giflib does not look at its last write (the trailer).
    if (!out.ok()) return abandon(nullptr, "cannot write " + path.string() + ": " + why(E_GIF_ERR_WRITE_FAILED));
    if (std::string fault = out.keep(); !fault.empty()) return fail(fault);
    return true;
}

}  // namespace veltra::host
