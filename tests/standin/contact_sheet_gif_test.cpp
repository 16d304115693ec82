#include <gtest/gtest.h>

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/pictures/contact_sheet.h"
#include "host/pictures/gif_writer.h"
#include "tests/support/test_helpers.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// --- contact sheet -------------------------------------------------------------------------

// How many pixels of `color` lie in the rectangle.
int countColor(const RgbImage& image, int x0, int y0, int w, int h, Rgb color) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) n += image.at(x, y) == color;
    return n;
}

RgbImage crop(const RgbImage& image, int x0, int y0, int w, int h) {
    RgbImage out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.set(x, y, image.at(x0 + x, y0 + y));
    return out;
}

TEST(ContactSheet, ThreeFramesInTwoColumnsHaveTheirCellsAndLabels) {
    const Rgb red{200, 10, 10}, green{10, 200, 10}, blue{10, 10, 200};
    std::vector<std::pair<int, RgbImage>> frames{
        {0, RgbImage(64, 48, red)}, {12, RgbImage(64, 48, green)}, {24, RgbImage(64, 48, blue)}};
    RgbImage sheet = contactSheet(frames, 2, 32);

    // 64 x 48 scaled to 32 wide is 32 x 24; each cell adds the label strip below.
    const int cellH = 24 + kSheetLabelHeight;
    ASSERT_EQ(sheet.width(), 2 * 32 + 3 * kSheetGap);
    ASSERT_EQ(sheet.height(), 2 * cellH + 3 * kSheetGap);

    struct Cell {
        int x, y;
        Rgb color;
    };
    const Cell cells[] = {{kSheetGap, kSheetGap, red},
                          {2 * kSheetGap + 32, kSheetGap, green},
                          {kSheetGap, 2 * kSheetGap + cellH, blue}};
    for (const Cell& c : cells) {
        // The whole picture area holds the picture's colour...
        EXPECT_EQ(countColor(sheet, c.x, c.y, 32, 24, c.color), 32 * 24);
        // ...and the strip under it holds a label and nothing of the picture.
        EXPECT_GT(countColor(sheet, c.x, c.y + 24, 32, kSheetLabelHeight, kSheetLabelColor), 20);
        EXPECT_EQ(countColor(sheet, c.x, c.y + 24, 32, kSheetLabelHeight, c.color), 0);
    }
    // The gaps and the missing fourth cell are background.
    EXPECT_EQ(sheet.at(0, 0), kSheetBackground);
    EXPECT_EQ(sheet.at(kSheetGap + 32, kSheetGap + 5), kSheetBackground);
    EXPECT_EQ(countColor(sheet, 2 * kSheetGap + 32, 2 * kSheetGap + cellH, 32, cellH, kSheetBackground), 32 * cellH);

    // Each label names its own frame: the strips of frames 0, 12 and 24 all differ.
    RgbImage label0 = crop(sheet, cells[0].x, cells[0].y + 24, 32, kSheetLabelHeight);
    RgbImage label12 = crop(sheet, cells[1].x, cells[1].y + 24, 32, kSheetLabelHeight);
    RgbImage label24 = crop(sheet, cells[2].x, cells[2].y + 24, 32, kSheetLabelHeight);
    EXPECT_NE(label0.bytes(), label12.bytes());
    EXPECT_NE(label12.bytes(), label24.bytes());
}

TEST(ContactSheet, ColumnsAreClampedToTheFramesThereAre) {
    std::vector<std::pair<int, RgbImage>> two{{1, RgbImage(10, 10, {1, 2, 3})}, {2, RgbImage(10, 10, {1, 2, 3})}};
    // Eight columns asked for two pictures: one row of two; zero columns: one column.
    EXPECT_EQ(contactSheet(two, 8, 20).width(), 2 * 20 + 3 * kSheetGap);
    RgbImage tall = contactSheet(two, 0, 20);
    EXPECT_EQ(tall.width(), 20 + 2 * kSheetGap);
    EXPECT_EQ(tall.height(), 2 * (20 + kSheetLabelHeight) + 3 * kSheetGap);
    EXPECT_TRUE(contactSheet({}, 4, 100).empty());
}

TEST(ContactSheet, CellsTakeTheTallestPictureAndKeepProportions) {
    // A 40 x 10 strip and a 20 x 20 square at 20 wide: 20 x 5 and 20 x 20; the row is 20 tall.
    std::vector<std::pair<int, RgbImage>> frames{{0, RgbImage(40, 10, {255, 0, 0})}, {1, RgbImage(20, 20, {0, 255, 0})}};
    RgbImage sheet = contactSheet(frames, 2, 20);
    EXPECT_EQ(sheet.height(), 20 + kSheetLabelHeight + 2 * kSheetGap);
    EXPECT_EQ(countColor(sheet, kSheetGap, kSheetGap, 20, 20, {255, 0, 0}), 20 * 5);
}

TEST(ScaleImage, ShrinkingAveragesAndEnlargingRepeats) {
    RgbImage checker(2, 2);
    checker.set(0, 0, {255, 255, 255});
    checker.set(1, 1, {255, 255, 255});
    // Two white and two black pixels: 510 / 4 = 127.5, rounded up.
    EXPECT_EQ(scaleImage(checker, 1, 1).at(0, 0), (Rgb{128, 128, 128}));
    RgbImage big = scaleImage(checker, 4, 4);
    EXPECT_EQ(big.at(1, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(big.at(2, 1), (Rgb{0, 0, 0}));
    EXPECT_TRUE(scaleImage(RgbImage{}, 4, 4).empty());
}

// --- animated GIF ---------------------------------------------------------------------------

class GifFile : public ::testing::Test {
protected:
    void SetUp() override {
        oldMask_ = ::umask(022);
        dir_ = fs::temp_directory_path() / ("veltra_gif_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        ::umask(oldMask_);
    }

    // The file read back in full; null (with a failed expectation) when giflib refuses it.
    GifFileType* slurp(const fs::path& file) {
        int code = 0;
        GifFileType* gif = DGifOpenFileName(file.c_str(), &code);
        EXPECT_NE(gif, nullptr) << GifErrorString(code);
        if (!gif) return nullptr;
        EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
        opened_.push_back(gif);
        return gif;
    }
    ~GifFile() override {
        for (GifFileType* gif : opened_) DGifCloseFile(gif, nullptr);
    }

    static Rgb pixel(const GifFileType* gif, int frame, int x, int y) {
        const SavedImage& image = gif->SavedImages[frame];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        GifColorType c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
        return {c.Red, c.Green, c.Blue};
    }

    fs::path dir_;
    mode_t oldMask_ = 022;
    std::vector<GifFileType*> opened_;
};

TEST_F(GifFile, TwoFramesReadBackAsTwoFramesOfTheirSizeLoopingWithTheirDelay) {
    RgbImage a(40, 30, {22, 24, 28}), b(40, 30, {22, 24, 28});
    for (int x = 0; x < 40; ++x) a.set(x, 5, {255, 160, 30});  // a line that moves down
    for (int x = 0; x < 40; ++x) b.set(x, 20, {255, 160, 30});
    fs::path file = dir_ / "anim.gif";
    std::string error;
    ASSERT_TRUE(writeAnimatedGif(file, {a, b}, 4, &error)) << error;
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
    // Readable by others like any picture (giflib alone would make it owner-only).
    EXPECT_NE(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);

    GifFileType* gif = slurp(file);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->SWidth, 40);
    EXPECT_EQ(gif->SHeight, 30);
    ASSERT_EQ(gif->ImageCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(gif->SavedImages[i].ImageDesc.Width, 40);
        EXPECT_EQ(gif->SavedImages[i].ImageDesc.Height, 30);
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, 4);
    }
    // Two colours only: they come back exactly, each frame with its own line.
    EXPECT_EQ(pixel(gif, 0, 7, 5), (Rgb{255, 160, 30}));
    EXPECT_EQ(pixel(gif, 0, 7, 20), (Rgb{22, 24, 28}));
    EXPECT_EQ(pixel(gif, 1, 7, 20), (Rgb{255, 160, 30}));
    EXPECT_EQ(pixel(gif, 1, 7, 5), (Rgb{22, 24, 28}));

    // The looping block before the first frame (giflib hands it over with that frame's
    // extensions): "NETSCAPE2.0", then 1 and a loop count of 0.
    bool loops = false;
    const SavedImage& first = gif->SavedImages[0];
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& name = first.ExtensionBlocks[i];
        const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
        if (name.Function == APPLICATION_EXT_FUNC_CODE && name.ByteCount == 11 &&
            std::string(reinterpret_cast<const char*>(name.Bytes), 11) == "NETSCAPE2.0")
            loops = data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops);
}

TEST_F(GifFile, ManyColoursShareOnePaletteCloseToThePicture) {
    // 64 x 64 with 4096 distinct colours: the median cut keeps every pixel near its colour.
    RgbImage ramp(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ramp.set(x, y, {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                            static_cast<std::uint8_t>(255 - x * 2)});
    RgbImage dark(64, 64, {22, 24, 28});
    fs::path file = dir_ / "ramp.gif";
    std::string error;
    ASSERT_TRUE(writeAnimatedGif(file, {ramp, dark}, 10, &error)) << error;
    GifFileType* gif = slurp(file);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(gif->ImageCount, 2);
    long worst = 0, total = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            Rgb want = ramp.at(x, y), got = pixel(gif, 0, x, y);
            long e = std::max({std::labs(long{want.r} - got.r), std::labs(long{want.g} - got.g),
                               std::labs(long{want.b} - got.b)});
            worst = std::max(worst, e);
            total += e;
        }
    // 256 boxes over a 64 x 64 ramp: about 16 x 16 cells of 4 x 4 colours, 16 levels apart at most.
    EXPECT_LE(worst, 24);
    EXPECT_LE(total / (64 * 64), 8);
    // The flat frame of a colour the ramp lacks keeps a colour near its own.
    Rgb flat = pixel(gif, 1, 10, 10);
    EXPECT_LE(std::labs(long{flat.r} - 22) + std::labs(long{flat.g} - 24) + std::labs(long{flat.b} - 28), 12);
}

TEST_F(GifFile, RefusalsSayWhyAndLeaveTheOldFile) {
    std::string error;
    EXPECT_FALSE(writeAnimatedGif(dir_ / "none.gif", {}, 4, &error));
    EXPECT_NE(error.find("none.gif"), std::string::npos) << error;
    EXPECT_FALSE(writeAnimatedGif(dir_ / "blank.gif", {RgbImage(4, 4), RgbImage{}}, 4, &error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
    EXPECT_FALSE(writeAnimatedGif(dir_ / "missing" / "x.gif", {RgbImage(4, 4)}, 4, &error));
    EXPECT_NE(error.find("x.gif"), std::string::npos) << error;

    // A refused write keeps what was there.
    fs::path old = dir_ / "old.gif";
    { std::ofstream(old) << "previous"; }
    EXPECT_FALSE(writeAnimatedGif(old, {RgbImage{}}, 4, &error));
    EXPECT_EQ(fs::file_size(old), 8u);
}

}  // namespace
}  // namespace veltra::host
