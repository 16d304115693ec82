#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "emitter/gradient_editor.h"
#include "records/color_gradient.h"
#include "tests/emitter/panel_fixture.h"

namespace veltra::test {
namespace {

using Pixel = std::array<int, 3>;
constexpr Pixel whitePixel{255, 255, 255};
constexpr Pixel blackPixel{0, 0, 0};
// 0.9 × 255 is 229.5, and the expected 229 shows that the fraction is cut off, not rounded.
constexpr Pixel greenPixel{0, 229, 0};  // the selected key, (0, 0.9, 0)

// A preview 200 × 40 pixels: the top band is rows 0..10, the bottom band rows 30..39.
class GradientEditorTest : public EmitterPanelTest {
protected:
    // With 200 columns one pixel is 0.005 of age, so column 50 is age 0.25 and column 100 is age
    // 0.5. The three rows lie well inside their bands, so the click tests don't depend on the
    // exact band limits.
    static constexpr int width = 200;
    static constexpr int height = 40;
    static constexpr int topRow = 5;
    static constexpr int bottomRow = 35;
    static constexpr int middleRow = 20;

    // Besides returning the pixels, this makes the module record the size that later clicks are
    // measured against; many tests call it for that alone and drop the canvas.
    std::unique_ptr<Canvas> drawPreview() { return panel->draw(pid::gradientPreview, width, height); }
    void click(int x, int y) { panel->click(pid::gradientPreview, x, y); }

    ColorKey* key(int index) { return keyAt(instance->gradient.get(), index); }
    // The starting key is counted too, so an untouched gradient has 1 key and one successful click
    // makes it 2.
    int keys() const { return keyCount(instance->gradient.get()); }

    // Changes the gradient directly, not through the panel. Tests that need the new key selected,
    // or its colour in the Color control, set selectedKey and keyColor themselves.
    ColorKey* addKey(double age, double r, double g, double b) {
        ColorKey* k = instance->gradient->addKey(age);
        k->red = r;
        k->green = g;
        k->blue = b;
        return k;
    }

    // Collects the first line of each recorded message in order. Comparing the whole list also
    // proves that no further message was raised.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const host::HostMessage& m : services->messages()) out.push_back(m.line1);
        return out;
    }
};

// ---- clicks ----

TEST_F(GradientEditorTest, ATopBandClickAddsAKeyInTheCurrentColour) {
    instance->keyColor = {1.0, 0.5, 0.0};
    // Held by reference from before the click, so the colorsDirty check below sees what the click
    // did to this block.
    ParticleBlock& block = cachedBlock();
    drawPreview();
    click(50, topRow);

    ASSERT_EQ(keys(), 2);
    EXPECT_EQ(key(1)->age, 0.25) << "x = 50 of 200 pixels";
    EXPECT_EQ(key(1)->red, 1.0);
    EXPECT_EQ(key(1)->green, 0.5);
    EXPECT_EQ(key(1)->blue, 0.0);
    EXPECT_EQ(instance->selectedKey, 1) << "the new key is selected";
    EXPECT_EQ(instance->keyAge, 0.25);
    EXPECT_EQ(instance->ageSlider, 250);
    ASSERT_FALSE(panel->formSets.empty());
    // The slider works in thousandths of age: 0.25 becomes 250.
    EXPECT_EQ(panel->formSets.back(), std::make_pair(pid::age, 250)) << "the Age slider moves";
    EXPECT_EQ(panel->readInt(pid::age), 250);
    EXPECT_EQ(instance->useColorGradient, 1);
    EXPECT_EQ(block.colorsDirty, 1);
    EXPECT_GE(instanceUpdatesFor(*instance), 1u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GradientEditorTest, ASecondKeyAtTheSameAgeIsRefused) {
    drawPreview();
    click(50, topRow);
    // A different colour for the second click makes an overwritten key visible: its blue would
    // turn from 0.0 to 1.0.
    instance->keyColor = {0.0, 0.0, 1.0};
    click(50, topRow);
    EXPECT_EQ(keys(), 2);
    EXPECT_EQ(key(1)->blue, 0.0) << "the existing key keeps its colour";
    EXPECT_EQ(errors(), std::vector<std::string>{"Color with the same age already exist"});
}

TEST_F(GradientEditorTest, ATopBandClickOnTheStartingKeysAgeIsRefused) {
    drawPreview();
    // Column 0 is age 0, which the starting key already holds.
    click(0, topRow);
    EXPECT_EQ(keys(), 1);
    EXPECT_EQ(errors(), std::vector<std::string>{"Color with the same age already exist"});
}

struct RemovalCase {
    int offset;  // pixels from the key's column
    bool removed;
};
// Builds the test name suffix. Test names can't hold a minus sign, so the direction is spelled
// out: -5 with removal gives "Left5Removes", and 0 counts as "Right0Removes".
std::string nameOf(const RemovalCase& c) {
    const int d = c.offset;
    return (d < 0 ? "Left" : "Right") + std::to_string(d < 0 ? -d : d) + (c.removed ? "Removes" : "Keeps");
}
// GoogleTest finds this by argument lookup and prints the readable name on failure instead of the
// raw bytes of the struct.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << nameOf(c); }

class KeyRemovalTest : public GradientEditorTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(KeyRemovalTest, ABottomBandClickRemovesAKeyWithinFivePixels) {
    const RemovalCase c = GetParam();
    drawPreview();
    click(50, topRow);
    ASSERT_EQ(keys(), 2);
    // Drops anything recorded while the key was being added, so the last check covers the bottom
    // band click alone. A click that hits no key must stay silent too.
    services->clearMessages();
    click(50 + c.offset, bottomRow);
    EXPECT_EQ(keys(), c.removed ? 1 : 2) << "offset " << c.offset;
    if (c.removed) {
        EXPECT_EQ(instance->selectedKey, 0) << "the selection falls back to the starting key";
        EXPECT_EQ(instance->keyAge, 0.0);
    }
    EXPECT_TRUE(errors().empty());
}

// Pins the limit on both sides of the key in column 50: columns 45 and 55 still remove it, 44 and
// 56 no longer do.
INSTANTIATE_TEST_SUITE_P(Offsets, KeyRemovalTest,
                         ::testing::Values(RemovalCase{0, true}, RemovalCase{5, true},
                                           RemovalCase{-5, true}, RemovalCase{6, false},
                                           RemovalCase{-6, false}),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) { return nameOf(info.param); });

TEST_F(GradientEditorTest, TheStartingKeyCannotBeRemoved) {
    drawPreview();
    // Column 3 is within five pixels of the starting key in column 0, so the click does hit it and
    // is refused with a message.
    click(3, bottomRow);
    EXPECT_EQ(keys(), 1);
    EXPECT_EQ(errors(), std::vector<std::string>{"You cannot remove starting color"});
}

TEST_F(GradientEditorTest, RemovingAKeyRecoloursAndLoadsTheStartingKey) {
    // The gradient object is itself the starting key, so this sets the red that must show up in
    // keyColor after the removal.
    instance->gradient->red = 0.2;
    addKey(0.5, 0.0, 0.0, 1.0);
    instance->selectedKey = 1;
    ParticleBlock& block = cachedBlock();
    drawPreview();
    click(100, bottomRow);
    EXPECT_EQ(keys(), 1);
    EXPECT_EQ(instance->keyColor, (std::array<double, 3>{0.2, 0.0, 0.0}));
    EXPECT_EQ(block.colorsDirty, 1);
}

TEST_F(GradientEditorTest, AMiddleClickSelectsTheNearestKeyAndLoadsIt) {
    addKey(0.25, 1.0, 0.0, 0.0);
    addKey(0.75, 0.0, 0.0, 1.0);
    drawPreview();
    // The distances are 0.7 to the starting key, 0.45 to the key at 0.25 and 0.05 to the key at
    // 0.75, so index 2 wins.
    click(140, middleRow);  // age 0.7
    EXPECT_EQ(instance->selectedKey, 2);
    EXPECT_EQ(instance->keyColor, (std::array<double, 3>{0.0, 0.0, 1.0}));
    EXPECT_EQ(instance->keyAge, 0.75);
    EXPECT_EQ(panel->readInt(pid::age), 750);
    EXPECT_EQ(instance->useColorGradient, 1) << "any click switches the gradient on";
    EXPECT_EQ(keys(), 3) << "selecting changes no key";

    click(100, middleRow);  // age 0.5: as near to 0.25 as to 0.75
    EXPECT_EQ(instance->selectedKey, 1) << "ties go to the earlier key";
}

// Without a recorded size a column can't be turned into an age. All three bands are tried, and
// even the switch to the gradient must not happen.
TEST_F(GradientEditorTest, AClickBeforeAnyDrawingIsIgnored) {
    click(50, topRow);
    click(50, bottomRow);
    click(50, middleRow);
    EXPECT_EQ(keys(), 1);
    EXPECT_EQ(instance->useColorGradient, 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GradientEditorTest, ClicksUseTheSizeOfTheLastDrawing) {
    drawPreview();
    // The same column 50 would give 0.25 with the first size; 0.125 proves that the second drawing
    // replaced it.
    panel->draw(pid::gradientPreview, 400, 40);
    click(50, topRow);
    ASSERT_EQ(keys(), 2);
    EXPECT_EQ(key(1)->age, 0.125) << "50 of 400 pixels";
}

TEST_F(GradientEditorTest, AClickRightOfTheStripCountsAsAgeOne) {
    drawPreview();
    // 260 of 200 pixels would be age 1.3, which is held to 1.0.
    click(260, topRow);
    ASSERT_EQ(keys(), 2);
    EXPECT_EQ(key(1)->age, 1.0);
}

// ---- the Age slider and the Color control ----

TEST_F(GradientEditorTest, TheStartingKeysAgeSnapsBackToZero) {
    // An age edit also writes the current keyColor into the selected key, which is why green
    // arrives in the starting key although its age is refused.
    instance->keyColor = {0.0, 1.0, 0.0};
    panel->writeInt(pid::age, 300);
    EXPECT_EQ(instance->keyAge, 0.0);
    EXPECT_EQ(panel->readInt(pid::age), 0);
    EXPECT_EQ(key(0)->age, 0.0);
    EXPECT_EQ(key(0)->green, 1.0) << "the edit still recolours the starting key";
    EXPECT_EQ(instance->selectedKey, 0);
}

TEST_F(GradientEditorTest, MovingTheAgeSliderMovesTheSelectedKeyAndTheSelectionFollows) {
    addKey(0.25, 1.0, 0.0, 0.0);
    addKey(0.5, 0.0, 0.0, 1.0);
    instance->selectedKey = 1;
    // Set to the key's own red, because the age edit writes keyColor into the key along with the
    // new age.
    instance->keyColor = {1.0, 0.0, 0.0};
    ParticleBlock& block = cachedBlock();
    // Age 0.8 carries the red key past the blue one at 0.5. The order changes, so red moves from
    // index 1 to 2 and the selection must move with it.
    panel->writeInt(pid::age, 800);
    EXPECT_EQ(key(1)->age, 0.5);
    EXPECT_EQ(key(2)->age, 0.8);
    EXPECT_EQ(key(2)->red, 1.0);
    EXPECT_EQ(instance->selectedKey, 2);
    EXPECT_EQ(panel->readInt(pid::age), 800);
    EXPECT_EQ(block.colorsDirty, 1);
}

TEST_F(GradientEditorTest, TheAgeSliderIsHeldToItsRange) {
    addKey(0.25, 1.0, 0.0, 0.0);
    instance->selectedKey = 1;
    // The fake panel hands 1500 to the module unchecked, so the limit seen here is the module's
    // own and not an effect of the range hint.
    panel->writeInt(pid::age, 1500);
    EXPECT_EQ(key(1)->age, 1.0);
    const LWXPanelHint* range = panel->firstHint(LWXPH_RANGE, pid::age);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->min, 0);
    EXPECT_EQ(range->max, 1000);
}

TEST_F(GradientEditorTest, TheColorControlRecoloursTheSelectedKey) {
    addKey(0.5, 0.0, 0.0, 0.0);
    instance->selectedKey = 1;
    ParticleBlock& block = cachedBlock();
    // The Color control's value is an array of three doubles, passed by address.
    double rgb[3] = {0.1, 0.2, 0.3};
    EXPECT_EQ(panel->write(pid::keyColor, rgb), LWXPRC_FULL);
    EXPECT_EQ(instance->keyColor, (std::array<double, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(key(1)->red, 0.1);
    EXPECT_EQ(key(1)->green, 0.2);
    EXPECT_EQ(key(1)->blue, 0.3);
    EXPECT_EQ(key(0)->red, 0.0) << "only the selected key";
    EXPECT_EQ(block.colorsDirty, 1);
}

// ---- Clear gradient ----

TEST_F(GradientEditorTest, ClearGradientLeavesABlackStartingKey) {
    instance->gradient->red = 0.5;
    addKey(0.25, 1.0, 0.0, 0.0);
    addKey(0.5, 0.0, 1.0, 0.0);
    instance->selectedKey = 2;
    instance->keyColor = {0.0, 1.0, 0.0};
    instance->keyAge = 0.5;
    instance->ageSlider = 500;
    ParticleBlock& block = cachedBlock();
    // Counted before the press, so the last check needs at least one update caused by the button
    // itself.
    const std::size_t updates = instanceUpdatesFor(*instance);

    ASSERT_TRUE(panel->press(pid::clearGradient));
    ASSERT_EQ(keys(), 1);
    EXPECT_EQ(key(0)->red, 0.0) << "a new black starting key";
    EXPECT_EQ(instance->selectedKey, 0);
    EXPECT_EQ(instance->keyColor, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(instance->keyAge, 0.0);
    EXPECT_EQ(instance->ageSlider, 0);
    // The panel must still point to the same instance after its gradient was replaced.
    EXPECT_EQ(panel->userData[0], instance.get());
    EXPECT_EQ(block.colorsDirty, 1);
    EXPECT_GT(instanceUpdatesFor(*instance), updates);
}

// ---- drawing ----

// Black at 0, blue at 0.5, red at 1, blended linearly; the starting key selected.
class PreviewDrawingTest : public GradientEditorTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the lines below already use the instance.
        GradientEditorTest::SetUp();
        addKey(0.5, 0.0, 0.0, 1.0);
        addKey(1.0, 1.0, 0.0, 0.0);
        instance->colorMixing = 2;
    }
};

TEST_F(PreviewDrawingTest, TheBandShowsTheGradientBetweenBlackBands) {
    auto c = drawPreview();
    // Columns 50 and 150 lie half-way between keys, clear of the markers, which reach only five
    // pixels to each side.
    EXPECT_EQ(c->at(50, middleRow), (Pixel{0, 0, 127})) << "age 0.25: half-way to blue, 0.5 × 255";
    EXPECT_EQ(c->at(150, middleRow), (Pixel{127, 0, 127})) << "age 0.75: blue half-way to red";
    EXPECT_EQ(c->at(50, 12), (Pixel{0, 0, 127})) << "first gradient row";
    EXPECT_EQ(c->at(50, 27), (Pixel{0, 0, 127})) << "last gradient row (height - 13)";
    EXPECT_EQ(c->at(50, 11), blackPixel) << "the top band ends at row 11";
    EXPECT_EQ(c->at(50, 28), blackPixel) << "the bottom band starts at height - 12";
    EXPECT_EQ(c->at(50, topRow), blackPixel);
    EXPECT_EQ(c->at(50, 39), blackPixel);
    for (const Pixel& p : c->pixels) ASSERT_NE(p, (Pixel{-1, -1, -1})) << "every pixel is drawn";
    EXPECT_EQ(c->outsideWrites, 0) << "markers of keys at ages 0 and 1 are clipped";
}

TEST_F(PreviewDrawingTest, AKeyHasItsMarkersAndLineInItsColourOutlinedInWhite) {
    auto c = drawPreview();
    const Pixel blue{0, 0, 255};
    const int x = 100;  // the key at 0.5
    // Top marker: 9 wide in row 1, a point in row 9, white outline around it.
    EXPECT_EQ(c->at(x - 4, 1), blue);
    EXPECT_EQ(c->at(x + 4, 2), blue);
    EXPECT_EQ(c->at(x + 3, 4), blue);
    EXPECT_EQ(c->at(x, 9), blue);
    EXPECT_EQ(c->at(x - 5, 0), whitePixel);
    EXPECT_EQ(c->at(x + 5, 1), whitePixel);
    EXPECT_EQ(c->at(x - 2, 8), whitePixel);
    EXPECT_EQ(c->at(x, 10), whitePixel);
    EXPECT_EQ(c->at(x - 1, 10), whitePixel);
    EXPECT_EQ(c->at(x - 5, 3), blackPixel) << "outside the marker";
    // Bottom marker: rows 31..39, columns 96..104, white frame.
    EXPECT_EQ(c->at(x, 35), blue);
    EXPECT_EQ(c->at(x - 3, 32), blue);
    EXPECT_EQ(c->at(x, 31), whitePixel);
    EXPECT_EQ(c->at(x, 39), whitePixel);
    EXPECT_EQ(c->at(x - 4, 35), whitePixel);
    EXPECT_EQ(c->at(x + 4, 35), whitePixel);
    EXPECT_EQ(c->at(x + 5, 35), blackPixel);
    // Key line: rows 11..30 with white beside it.
    EXPECT_EQ(c->at(x, 11), blue);
    EXPECT_EQ(c->at(x, middleRow), blue);
    EXPECT_EQ(c->at(x, 30), blue);
    EXPECT_EQ(c->at(x - 1, middleRow), whitePixel);
    EXPECT_EQ(c->at(x + 1, middleRow), whitePixel);
}

TEST_F(PreviewDrawingTest, TheSelectedKeyIsDrawnGreen) {
    auto c = drawPreview();
    EXPECT_EQ(c->at(0, 1), greenPixel) << "the starting key, selected";
    EXPECT_EQ(c->at(0, middleRow), greenPixel);
    EXPECT_EQ(c->at(100, 9), (Pixel{0, 0, 255}));

    // Only the selection changes between the two drawings, so the swapped colours come from it
    // alone.
    instance->selectedKey = 1;
    c = drawPreview();
    EXPECT_EQ(c->at(100, 9), greenPixel);
    EXPECT_EQ(c->at(100, middleRow), greenPixel);
    EXPECT_EQ(c->at(100, 35), greenPixel);
    EXPECT_EQ(c->at(100, 39), whitePixel) << "the outline stays white";
    EXPECT_EQ(c->at(0, middleRow), blackPixel) << "the starting key in its own colour again";
}

TEST_F(PreviewDrawingTest, TheKeyAtAgeOneIsDrawnAtTheRightEdge) {
    auto c = drawPreview();
    const Pixel red{255, 0, 0};
    // Age 1 falls on column 200 while the last column is 199, so only the left half of the marker
    // and the left white side of the line remain visible.
    EXPECT_EQ(c->at(196, 1), red) << "x - 4 of the column 200 just past the strip";
    EXPECT_EQ(c->at(195, 1), whitePixel);
    EXPECT_EQ(c->at(199, middleRow), whitePixel) << "the white side of its line";
}

TEST_F(PreviewDrawingTest, DrawingWithoutAnInstanceDrawsNothingButKeepsTheSize) {
    // The draw callback gets its instance from user data 0. The size differs from the usual 200 ×
    // 40, so the recorded values can only come from this drawing.
    panel->userData[0] = nullptr;
    auto c = panel->draw(pid::gradientPreview, 80, 30);
    for (const Pixel& p : c->pixels) ASSERT_EQ(p, (Pixel{-1, -1, -1}));
    EXPECT_EQ(emitterPanelState.previewWidth, 80);
    EXPECT_EQ(emitterPanelState.previewHeight, 30);
}

}  // namespace
}  // namespace veltra::test
