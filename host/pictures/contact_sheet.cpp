#include "host/pictures/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/pictures/viewport.h"

namespace veltra::host {

namespace {

// Height of a picture scaled to `width` pixels wide, at least one pixel.
int scaledHeight(const RgbImage& image, int width) {
    // Keeps the division below away from a zero width. As examples, 640x480 at width 160 gives
    // 120, and 1000x1 at width 16 rounds to 0 and is raised to 1.
    if (image.empty()) return 0;
    long h = std::lround(static_cast<double>(width) * image.height() / image.width());
    return static_cast<int>(std::clamp(h, 1L, 16384L));
}

}  // namespace

RgbImage scaleImage(const RgbImage& source, int width, int height) {
    if (source.empty() || width <= 0 || height <= 0) return {};
    RgbImage out(width, height);
    const double sx = static_cast<double>(source.width()) / width;
    const double sy = static_cast<double>(source.height()) / height;
    for (int y = 0; y < height; ++y) {
        // The source rows this pixel covers: [y0, y1), at least one.
        int y0 = static_cast<int>(std::floor(y * sy));
        // Shrinking 4 pixels to 2 gives the ranges [0,2) and [2,4). Enlarging 2 to 4 would give
        // empty ranges, so the minimum of one repeats source pixels: 0, 0, 1, 1.
        int y1 = std::max(y0 + 1, static_cast<int>(std::floor((y + 1) * sy)));
        y1 = std::min(y1, source.height());
        for (int x = 0; x < width; ++x) {
            int x0 = static_cast<int>(std::floor(x * sx));
            int x1 = std::max(x0 + 1, static_cast<int>(std::floor((x + 1) * sx)));
            x1 = std::min(x1, source.width());
            unsigned long r = 0, g = 0, b = 0, n = 0;
            for (int v = y0; v < y1; ++v)
                for (int u = x0; u < x1; ++u) {
                    Rgb c = source.at(u, v);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    ++n;
                }
            // Adding n / 2 rounds to nearest: a sum of 5 over 2 pixels gives 3. The ranges hold at
            // least one pixel, so n is not zero.
            auto avg = [n](unsigned long s) { return static_cast<std::uint8_t>((s + n / 2) / n); };
            out.set(x, y, {avg(r), avg(g), avg(b)});
        }
    }
    return out;
}

RgbImage labelledSheet(const std::vector<SheetTile>& tiles, int columns, int cellWidth) {
    if (tiles.empty()) return {};
    cellWidth = std::clamp(cellWidth, kSheetMinCellWidth, 4096);
    const int count = static_cast<int>(std::min<std::size_t>(tiles.size(), 100000));
    columns = std::clamp(columns, 1, count);
    const int rows = (count + columns - 1) / columns;

    int pictureHeight = 1;
    std::size_t lines = 1;
    for (int i = 0; i < count; ++i) {
        pictureHeight = std::max(pictureHeight, scaledHeight(tiles[i].picture, cellWidth));
        lines = std::max(lines, std::min<std::size_t>(tiles[i].label.size(), 64));
    }
    const int labelHeight = kSheetLabelHeight + static_cast<int>(lines - 1) * kSheetLabelLine;
    const int cellHeight = pictureHeight + labelHeight;

    RgbImage sheet(columns * cellWidth + (columns + 1) * kSheetGap, rows * cellHeight + (rows + 1) * kSheetGap,
                   kSheetBackground);
    for (int i = 0; i < count; ++i) {
        const SheetTile& tile = tiles[static_cast<std::size_t>(i)];
        const int x = kSheetGap + (i % columns) * (cellWidth + kSheetGap);
        const int y = kSheetGap + (i / columns) * (cellHeight + kSheetGap);
        if (!tile.picture.empty())
            sheet.paste(scaleImage(tile.picture, cellWidth, scaledHeight(tile.picture, cellWidth)), x, y);
        // Each line in 2x-scaled glyphs (10 pixels tall, centred in a one-line strip) when the
        // longest fits the cell, else 1x; clipped to the cell.
        std::size_t longest = 0;
        for (const std::string& line : tile.label) longest = std::max(longest, line.size());
        const int scale = cellWidth >= 4 * 2 * static_cast<int>(longest) ? 2 : 1;
        RgbImage strip(cellWidth, labelHeight, kSheetBackground);
        for (std::size_t k = 0; k < tile.label.size() && k < lines; ++k)
            drawText(strip, 2, (kSheetLabelHeight - 5 * scale) / 2 + static_cast<int>(k) * kSheetLabelLine, tile.label[k],
                     kSheetLabelColor, scale);
        sheet.paste(strip, x, y + pictureHeight);
    }
    return sheet;
}

RgbImage contactSheet(const std::vector<std::pair<int, RgbImage>>& frames, int columns, int cellWidth) {
    std::vector<SheetTile> tiles;
    tiles.reserve(frames.size());
    for (const auto& [frame, picture] : frames) tiles.push_back({picture, {"FRAME " + std::to_string(frame)}});
    return labelledSheet(tiles, columns, cellWidth);
}

}  // namespace veltra::host
