#pragma once
// A contact sheet: the pictures of a frame range side by side on one page, each with its frame
// number under it, the way an artist checks a whole shot at a glance.
//
// Layout: `columns` cells per row (fewer when there are fewer pictures), kSheetGap pixels
// around and between the cells. Every picture is scaled to `cellWidth` pixels wide keeping its
// proportions (an area average when shrinking, the nearest pixel when enlarging) and sits at the
// top of its cell; the cell is as tall as the tallest scaled picture plus a kSheetLabelHeight
// strip holding "FRAME n". So a sheet of n pictures of w x h in c columns is
//   width  = c * cellWidth + (c + 1) * kSheetGap
//   height = rows * (round(cellWidth * h / w) + kSheetLabelHeight) + (rows + 1) * kSheetGap
// with rows = ceil(n / c).

#include <string>
#include <utility>
#include <vector>

#include "host/services/png_image.h"

namespace veltra::host {

inline constexpr int kSheetGap = 4;           // pixels around and between the cells
inline constexpr int kSheetLabelHeight = 16;  // pixels of the label strip under each picture
inline constexpr int kSheetMinCellWidth = 16;  // a smaller cellWidth is raised to this
inline constexpr Rgb kSheetBackground{44, 46, 52};
inline constexpr Rgb kSheetLabelColor{220, 222, 228};

// A grid of the given frames' pictures, each labelled with its frame, `columns` wide (columns
// below 1 count as 1). Empty pictures take a cell of the background colour. No frames: an empty
// picture.
RgbImage contactSheet(const std::vector<std::pair<int, RgbImage>>& frames, int columns, int cellWidth);

// One cell of a labelled sheet: a picture (empty: a cell of the background colour) and the lines
// of its label, drawn under it.
struct SheetTile {
    RgbImage picture;
    std::vector<std::string> label;
};

// The same grid with labels of any lines: the strip under each picture is kSheetLabelHeight
// tall for one line and kSheetLabelLine more for each further line (the tallest label sets the
// strip of every cell). contactSheet is this with one line "FRAME n" per cell.
inline constexpr int kSheetLabelLine = 12;
RgbImage labelledSheet(const std::vector<SheetTile>& tiles, int columns, int cellWidth);

// `source` scaled to width x height (an area average when shrinking, the nearest pixel when
// enlarging); an empty picture for an empty source or size.
RgbImage scaleImage(const RgbImage& source, int width, int height);

}  // namespace veltra::host
