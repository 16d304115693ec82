// The emitter's presets through the stand-in host's preset shelf (a folder), its pictures and
// its panels: the buttons of the emitter panel, the presets they add, their pictures, and
// presets applied back to an emitter.

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "emitter/emitter_panel.h"
#include "emitter/presets.h"
#include "host/panels/panels.h"
#include "host/panels/shelf.h"
#include "host/services/images.h"
#include "records/color_gradient.h"
#include "tests/emitter/handler_fixture.h"
#include "tests/standin/png_reading.h"

namespace veltra::testing {
namespace {

namespace fs = std::filesystem;
using host::testing::PngPixels;
using host::testing::readRgbPng;

// Each test gets a preset shelf in a folder of its own, an image service and a panel service, all
// installed on the base fixture's services. Tests act through the panel buttons or call the preset
// functions directly, then inspect the shelf, the images and the emitter.
class PresetsTest : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        emitterPanelState.resetForTests();
        // The process id and the test name keep test processes running side by side out of each
        // other's folder. A folder left behind under the same name is cleared before the shelf
        // sees it.
        folder = fs::temp_directory_path() /
                 ("veltra_presets_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        // The shelf keeps using the image service it is given here, so the images are made first
        // and, in TearDown, released after it.
        images = std::make_unique<host::Images>();
        shelf = std::make_unique<host::Shelf>(folder, images.get());
        images->install(*services);
        shelf->install(*services);
        panelService = std::make_unique<host::PanelService>(*services);
        GlobalFunc* lookup = host::Services::globalFunc();
        // These two tables can be looked up only once the services above are installed, so their
        // pointers are filled in here. If either is null, the fatal assertion keeps the test body
        // from running; TearDown still runs.
        hostServices.shelfFuncs = fetchService<LWShelfFuncs>(lookup, LWSHELFFUNCS_GLOBAL);
        hostServices.imageUtil = fetchService<LWImageUtil>(lookup, LWIMAGEUTIL_GLOBAL);
        ASSERT_TRUE(hostServices.shelfFuncs && hostServices.imageUtil);
    }
    void TearDown() override {
        // Panels go while the emitters and the shelf still exist, because a panel's destroy
        // notification acts on the shelf.
        panelService->destroyAll();
        panelService.reset();
        emitterPanelState.resetForTests();
        HandlerFixture::TearDown();  // the emitters unsubscribe before the shelf goes
        shelf.reset();
        images.reset();
        fs::remove_all(folder);
    }

    // An emitter on a new plane with its panel open, as the artist sees it.
    ObjectInstance* emitterWithPanel(const std::string& name, host::Panel** panel) {
        // The fatal assertion macros need a void function, so a failure comes back as null and the
        // caller asserts on it. The panel pointer is written only after a successful activation.
        ObjectInstance* e = emitterOn(addPlane(name));
        if (!e) return nullptr;
        LWInterface ui{};
        ui.inst = e;
        if (veltraActivateEmitterInterface(LWCUSTOMOBJ_IVERSION, host::Services::globalFunc(), &ui,
                                           nullptr) != AFUNC_OK)
            return nullptr;
        *panel = panelService->panel(ui.panel);
        return *panel ? e : nullptr;
    }

    // Black at age 0, white at age 1.
    static void blackToWhite(ObjectInstance& e) {
        // An existing second key is reused, so a gradient that already has one does not gain
        // another. The first key is not touched: the helper relies on it being black at age 0.
        ColorKey* white = e.gradient->next ? e.gradient->next.get() : e.gradient->addKey(1.0);
        white->red = white->green = white->blue = 1.0;
    }

    const host::HostImage& imageOf(const Picture& p) const {
        // An unknown picture is reported as a failure and answered with a static empty image, so
        // the returned reference stays valid. Callers keep the Picture alive while they read the
        // image.
        const host::HostImage* img = images->find(p.get());
        EXPECT_NE(img, nullptr);
        static const host::HostImage none;
        return img ? *img : none;
    }

    // The chain holds one node per frame from `first` on, with no particles yet.
    static void chainFrom(int first, int last) {
        // Assigning the head drops any earlier chain with its particles. With first equal to last
        // the chain is a single node.
        simulationStore.frameChain = std::make_unique<FrameNode>(first);
        FrameNode* n = simulationStore.frameChain.get();
        for (int f = first + 1; f <= last; ++f) {
            n->next = std::make_unique<FrameNode>(f);
            n = n->next.get();
        }
    }
    // The emitter's particles at `frame`, at the given positions.
    static ParticleBlock* particlesAt(int frame, const ObjectInstance& e, const std::vector<Vector3>& at) {
        // The frame must already be in the chain, so chainFrom comes first. An empty position list
        // still adds a block, one with zero particles, which differs from having no block.
        FrameNode* node = findFrame(simulationStore.frameChain.get(), frame);
        ParticleBlock* b = node->appendBlock(e.itemId, static_cast<std::int32_t>(at.size()));
        for (std::size_t i = 0; i < at.size(); ++i) b->particles[i].position = at[i];
        return b;
    }

    // A pixel counts once however many particles land on it, and a particle drawn in black would
    // not count. Together with checks of single pixels, the total shows that nothing else was
    // drawn.
    static int litPixels(const host::HostImage& img) {
        int n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const float* p = img.pixel(x, y);
                if (p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f) ++n;
            }
        return n;
    }

    fs::path folder;
    // Declared in building order: members are destroyed in reverse, so even without the explicit
    // resets the shelf would go before the images it points to.
    std::unique_ptr<host::Images> images;
    std::unique_ptr<host::Shelf> shelf;
    std::unique_ptr<host::PanelService> panelService;
};

// The comparison is exact, with no tolerance, so expected values must be given as the same floats
// the picture holds.
void expectRgb(const float* p, float r, float g, float b, const std::string& where) {
    EXPECT_EQ(p[0], r) << where;
    EXPECT_EQ(p[1], g) << where;
    EXPECT_EQ(p[2], b) << where;
}

// ---- the gradient picture ----

struct StripCase {
    const char* name;
    // The cases below pair 0 with the soft mix, 1 with the hard one and 2 with the linear one.
    std::int32_t mixing;
    int column;
    // Column 32 is age 32 / 128 = 0.25, where the three mixings differ: linear gives 0.25, hard
    // 0.203125 and soft 1.90625 / 6, about 0.3177. A mix-up of modes therefore fails there, while
    // at column 64 symmetric curves could agree.
    double expected;  // grey level of a black-to-white gradient at age column / 128
};
// Lets the test framework print a failing case by its name instead of as raw bytes.
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class GradientStripTest : public PresetsTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(GradientStripTest, ColumnsShowTheGradientAtColumnOver128) {
    const StripCase& c = GetParam();
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    blackToWhite(*e);
    e->colorMixing = c.mixing;
    const Picture pic = gradientPicture(*e, kPresetPictureSize, kPresetPictureSize);
    ASSERT_TRUE(pic);
    const host::HostImage& img = imageOf(pic);
    ASSERT_EQ(img.width, 128);
    ASSERT_EQ(img.height, 128);
    const float g = static_cast<float>(c.expected);
    for (int y : {0, 64, 127}) expectRgb(img.pixel(c.column, y), g, g, g, "row " + std::to_string(y));
}

// Keys 0 black and 1 white: K0 = K1 and K3 = K2, s = the age.
INSTANTIATE_TEST_SUITE_P(
    Modes, GradientStripTest,
    ::testing::Values(StripCase{"LinearMidGreyAtColumn64", 2, 64, 0.5},
                      StripCase{"LinearQuarterAtColumn32", 2, 32, 0.25},
                      StripCase{"LinearBlackAtColumn0", 2, 0, 0.0},
                      StripCase{"LinearLastColumnShort1", 2, 127, 127.0 / 128.0},
                      StripCase{"HardQuarter", 1, 32, 0.203125},  // 3s² - 2s³ at s = 0.25
                      StripCase{"SoftQuarter", 0, 32, (-2 * 0.015625 + 3 * 0.0625 + 3 * 0.25 + 1) / 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetsTest, AddGradientToPresetsStoresTheRampPicture) {
    host::Panel* panel = nullptr;
    ObjectInstance* e = emitterWithPanel("Emitter", &panel);
    ASSERT_NE(e, nullptr);
    blackToWhite(*e);
    panel->set("Use Color Gradient", "on");  // the button is greyed otherwise
    // Linear mixing makes the stored grey levels easy to predict: column 64 is age 0.5, column 127
    // is 127 / 128.
    panel->set("Color Mixing", "linear");
    panel->press("Add Gradient to Presets");

    ASSERT_EQ(shelf->presets().size(), 1u);
    EXPECT_TRUE(shelf->windowOpen()) << "adding opens the shelf";
    // The flag stays set after the preset is added, so a later full preset has to clear it; the
    // full preset test checks that.
    EXPECT_EQ(e->gradientOnlySave, 1);
    EXPECT_EQ(images->liveCount(), 0u) << "the picture is released once the shelf has it";
    PngPixels px;
    ASSERT_TRUE(readRgbPng((folder / shelf->presets()[0].picture).string(), px));
    EXPECT_EQ(px.width, 128);
    EXPECT_EQ(px.height, 128);
    // Each column is read in a different colour channel, so red, green and blue are all covered.
    for (int y : {0, 127}) {
        EXPECT_EQ(px.at(64, y)[0], 128) << "0.5 × 255 = 127.5, rounded up by the PNG";
        EXPECT_EQ(px.at(0, y)[1], 0);
        EXPECT_EQ(px.at(127, y)[2], 253) << "127/128 × 255 = 252.9";
    }
}

// ---- applying presets ----

TEST_F(PresetsTest, AGradientPresetChangesOnlyTheGradientAndSwitchesItOn) {
    host::Panel* panelA = nullptr;
    host::Panel* panelB = nullptr;
    ObjectInstance* a = emitterWithPanel("Source", &panelA);
    ASSERT_NE(a, nullptr);
    blackToWhite(*a);
    a->colorMixing = 2;
    a->showColorInViewports = 0;
    a->useColorGradient = 1;
    // A life span of 33 here against 12 in the target would show up at once if the preset carried
    // more than the gradient.
    a->lifeSpan = 33;
    addGradientPreset(*a);
    ASSERT_EQ(shelf->presets().size(), 1u);

    ObjectInstance* b = emitterWithPanel("Target", &panelB);
    ASSERT_NE(b, nullptr);
    b->lifeSpan = 12;
    b->dissolve = 0.75;
    b->randomSeed = 9;
    b->startFrame = 5;
    b->useColorGradient = 0;
    // Applying a full preset sets this to 0, so finding it still 1 afterwards shows that the
    // gradient preset left the module settings alone.
    moduleSettings.simulationEnabled = 1;
    moduleSettings.computeMode = 0;
    // Adding opened the shelf; "Presets" toggles it, so B opens it anew as its context.
    panelA->press("Presets");
    ASSERT_FALSE(shelf->windowOpen());
    panelB->press("Presets");
    // Counted after the shelf is open, so only refreshes caused by applying the preset can raise
    // it.
    const int refreshes = panelB->refreshCount();
    // An empty string means the preset was applied without an error.
    ASSERT_EQ(shelf->apply(0), "");

    EXPECT_EQ(b->useColorGradient, 1);
    EXPECT_EQ(b->colorMixing, 2);
    EXPECT_EQ(b->showColorInViewports, 0);
    ASSERT_EQ(keyCount(b->gradient.get()), 2);
    EXPECT_EQ(keyAt(b->gradient.get(), 1)->age, 1.0);
    EXPECT_EQ(keyAt(b->gradient.get(), 1)->green, 1.0);
    // Everything else as it was: the block held only rows 1, 2 and 36 to 40.
    EXPECT_EQ(b->lifeSpan, 12);
    EXPECT_EQ(b->dissolve, 0.75);
    EXPECT_EQ(b->randomSeed, 9);
    EXPECT_EQ(b->startFrame, 5);
    EXPECT_EQ(moduleSettings.simulationEnabled, 1);
    EXPECT_EQ(moduleSettings.computeMode, 0);
    EXPECT_GT(panelB->refreshCount(), refreshes) << "the open panel shows the preset";
    EXPECT_EQ(panelB->shown(emitter_panel_id::useColorGradient).integer, 1);
}

TEST_F(PresetsTest, AFullPresetCopiesTheSettingsToAnotherEmitter) {
    host::Panel* panelA = nullptr;
    host::Panel* panelB = nullptr;
    ObjectInstance* a = emitterWithPanel("Source", &panelA);
    ASSERT_NE(a, nullptr);
    a->dissolve = 0.45;
    a->appear = 9;
    a->randomSeed = 77;
    a->colorMixing = 1;
    a->useColorGradient = 0;  // a full preset switches it on all the same
    const double birthRate = 23.0;
    hostServices.vparmFuncs->setVal(a->envelopes[EnvelopeIndex::birthRate], 0.0, &birthRate);
    const double wind[3] = {0.01, 0.0, -0.02};
    hostServices.vparmFuncs->setVal(a->envelopes[EnvelopeIndex::wind], 0.0, wind);
    ASSERT_EQ(showFrame(a, 3).empty(), false) << "frames to picture";

    // A gradient preset first: the full one after it must not stay gradient-only.
    panelA->set("Use Color Gradient", "on");
    panelA->press("Add Gradient to Presets");
    panelA->set("Use Color Gradient", "off");
    panelA->press("Add preset");
    ASSERT_EQ(shelf->presets().size(), 2u);
    EXPECT_EQ(a->gradientOnlySave, 0);
    EXPECT_FALSE(shelf->presets()[1].picture.empty());

    ObjectInstance* b = emitterWithPanel("Target", &panelB);
    ASSERT_NE(b, nullptr);
    closePresetShelf(*a);
    panelB->press("Presets");
    ASSERT_EQ(shelf->apply(1), "");
    EXPECT_EQ(b->dissolve, static_cast<double>(0.45f)) << "doubles travel as floats";
    EXPECT_EQ(b->appear, 9);
    EXPECT_EQ(b->randomSeed, 77);
    EXPECT_EQ(b->colorMixing, 1);
    EXPECT_EQ(b->useColorGradient, 1);
    EXPECT_EQ(moduleSettings.simulationEnabled, 0) << "a full preset switches the simulation off";
    double v[3] = {0, 0, 0};
    hostServices.vparmFuncs->getVal(b->envelopes[EnvelopeIndex::birthRate], 0.0, v);
    EXPECT_EQ(v[0], birthRate);
    hostServices.vparmFuncs->getVal(b->envelopes[EnvelopeIndex::wind], 0.0, v);
    EXPECT_EQ(v[0], 0.01) << "envelopes travel in the host's own form";
    EXPECT_EQ(v[2], -0.02);
    EXPECT_EQ(a->randomSeed, 77) << "the source is untouched";
}

TEST_F(PresetsTest, AddPresetBeforeAnyFrameAddsNothing) {
    host::Panel* panel = nullptr;
    ObjectInstance* e = emitterWithPanel("Emitter", &panel);
    ASSERT_NE(e, nullptr);
    panel->press("Add preset");
    EXPECT_TRUE(shelf->presets().empty());
    EXPECT_TRUE(services->messages().empty()) << "and says nothing";
    EXPECT_TRUE(shelf->windowOpen());

    // A frame that holds no particle of this emitter pictures nothing either.
    chainFrom(0, 2);
    // The shown frame has a node and an empty block of this emitter, so the lack of particles
    // alone stops the picture.
    controlRequests.lastEmitterFrame = 1;
    particlesAt(1, *e, {});
    panel->press("Add preset");
    EXPECT_TRUE(shelf->presets().empty());
    // This counts images ever made, not those still alive, so zero means none was created even
    // briefly.
    EXPECT_EQ(images->createdCount(), 0);
}

// ---- the shelf window ----

TEST_F(PresetsTest, PresetsOpensTheShelfForThisEmitterThenClosesIt) {
    host::Panel* panelA = nullptr;
    host::Panel* panelB = nullptr;
    ObjectInstance* a = emitterWithPanel("A", &panelA);
    ObjectInstance* b = emitterWithPanel("B", &panelB);
    ASSERT_TRUE(a && b);
    // The subscription exists as soon as the emitter does, before any button is pressed.
    ASSERT_NE(a->shelfClient, nullptr);
    EXPECT_EQ(host::Shelf::client(a->shelfClient)->name, "MasterHandler");
    EXPECT_EQ(host::Shelf::client(a->shelfClient)->subName, "Veltra");

    panelA->press("Presets");
    EXPECT_TRUE(shelf->windowOpen());
    EXPECT_EQ(shelf->context(), host::Shelf::client(a->shelfClient));
    panelA->press("Presets");
    EXPECT_FALSE(shelf->windowOpen());
    EXPECT_EQ(shelf->context(), host::Shelf::client(a->shelfClient)) << "closing keeps the context";

    panelB->press("Presets");
    EXPECT_TRUE(shelf->windowOpen());
    EXPECT_EQ(shelf->context(), host::Shelf::client(b->shelfClient));
    // The host closes B's panel: its destroy notification closes the shelf.
    panelService->destroy(panelB->id());
    EXPECT_FALSE(shelf->windowOpen()) << "a closing panel closes the shelf";

    // The second emitter's client was the shelf's context, so cancelling it clears the context,
    // while the first emitter's client remains as the one left.
    destroy(b);
    EXPECT_EQ(shelf->clients().size(), 1u) << "destroy cancels the subscription";
    EXPECT_EQ(shelf->context(), nullptr);
}

TEST_F(PresetsTest, WithoutTheShelfTheButtonsDoNothing) {
    // Cleared before the emitter is made, because the subscription happens on creation.
    hostServices.shelfFuncs = nullptr;  // a host without a shelf: the emitter has no presets
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->shelfClient, nullptr);
    chainFrom(0, 0);
    // With a particle at frame 0 there would be something to picture, so the empty shelf below is
    // due to the absent service and not to a lack of particles.
    particlesAt(0, *e, {{0, 0, 0}});
    togglePresetShelf(*e);
    addFullPreset(*e);
    addGradientPreset(*e);
    closePresetShelf(*e);
    EXPECT_FALSE(shelf->windowOpen());
    EXPECT_TRUE(shelf->presets().empty());
    EXPECT_EQ(images->createdCount(), 0);
}

// ---- the particle picture ----

TEST_F(PresetsTest, ParticlesFillTheWidthAndTheLowerHalfFromTheLargerExtent) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    chainFrom(10, 12);
    controlRequests.lastEmitterFrame = 12;
    // 2 units in x, 1 in y: x fills the 128 columns, y the rows 128 - 128 × (0..1) / 2.
    particlesAt(12, *e, {{-1, 3, 7}, {1, 3, 0}, {-1, 4, 0}, {1, 4, 0}, {0, 3.5, 0}});
    const Picture pic = particlePicture(*e, 128, 128);
    ASSERT_TRUE(pic);
    const host::HostImage& img = imageOf(pic);
    const float green = 0.7f;
    expectRgb(img.pixel(0, 127), 0, green, 0, "smallest x and y: row 128 drawn in the last row");
    expectRgb(img.pixel(127, 127), 0, green, 0, "largest x: column 128 drawn in the last column");
    expectRgb(img.pixel(0, 64), 0, green, 0, "largest y: half-way up");
    expectRgb(img.pixel(127, 64), 0, green, 0, "largest x and y");
    expectRgb(img.pixel(64, 96), 0, green, 0, "the centre: column 64, row 128 - 32");
    EXPECT_EQ(litPixels(img), 5) << "z plays no part: a front view";
}

TEST_F(PresetsTest, TheFrameBeforeIsDrawnUnderTheShownFrame) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    chainFrom(0, 5);
    controlRequests.lastEmitterFrame = 5;
    // The shown frame alone sets the box, 0 to 4 both ways, so one unit is 32 pixels. The particle
    // at (4, 4) reaches column 128, drawn in 127, and row 0.
    ParticleBlock* shown = particlesAt(5, *e, {{0, 0, 0}, {4, 4, 0}});
    // Frame 4: one particle at the shown frame's (4, 4), one inside the box, two outside it.
    particlesAt(4, *e, {{4, 4, 0}, {1, 3, 0}, {-1, 2, 0}, {2, 4.5, 0}});
    // Inside the box this one would land at column 64, row 64, where the count of lit pixels would
    // reveal it.
    particlesAt(3, *e, {{2, 2, 0}});  // two frames back: not drawn

    Picture pic = particlePicture(*e, 128, 128);
    ASSERT_TRUE(pic);
    const host::HostImage& img = imageOf(pic);
    expectRgb(img.pixel(127, 0), 0, 0.7f, 0, "the shown frame covers the frame before");
    // Column 1 × 32 = 32 and row 128 - 3 × 32 = 32.
    expectRgb(img.pixel(32, 32), 0, 0.9f, 0, "frame 4 at (1, 3): lighter green");
    expectRgb(img.pixel(0, 127), 0, 0.7f, 0, "");
    // The three are the two shown particles and the one at (1, 3). Of the others in frame 4, one
    // is covered, one lies left of x = 0 and one above y = 4.
    EXPECT_EQ(litPixels(img), 3) << "outside the shown frame's box nothing is drawn";

    // With the gradient on, each particle shows its own colour.
    e->useColorGradient = 1;
    // The colours are written straight into the blocks, since no simulation ran to set them. Index
    // 1 is (4, 4) in the shown frame and (1, 3) in frame 4.
    shown->particles[1].color = {0.25f, 0.5f, 0.75f, 1.0f};
    findBlock(findFrame(simulationStore.frameChain.get(), 4)->blocks.get(), e->itemId)->particles[1].color = {
        1.0f, 0.0f, 0.5f, 1.0f};
    pic = particlePicture(*e, 128, 128);
    const host::HostImage& coloured = imageOf(pic);
    expectRgb(coloured.pixel(127, 0), 0.25f, 0.5f, 0.75f, "own colour");
    expectRgb(coloured.pixel(32, 32), 1.0f, 0.0f, 0.5f, "own colour, frame before");
}

TEST_F(PresetsTest, ParticlesSharingOnePositionDrawInTheBottomLeftPixel) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ASSERT_NE(e, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<Vector3> shown;
        std::vector<Vector3> before;
    };
    // The box has no extent in these cases, so there is no scale to divide by. In the second, (1,
    // 2) of the frame before falls on the same pixel and (1.5, 2) is dropped. In the third, only
    // (1, 2) has finite coordinates and it alone makes the box.
    const std::vector<Case> cases = {
        {"one particle", {{1, 2, 3}}, {}},
        {"three on one spot", {{1, 2, 3}, {1, 2, -5}, {1, 2, 3}}, {{1, 2, 0}, {1.5, 2, 0}}},
        {"one beside positions that are not finite", {{nan, 0, 0}, {1, 2, 0}, {inf, -inf, 0}}, {{nan, nan, 0}}},
    };
    for (const Case& c : cases) {
        simulationStore.frameChain.reset();
        chainFrom(0, 1);
        controlRequests.lastEmitterFrame = 1;
        particlesAt(1, *e, c.shown);
        // Without earlier positions frame 0 keeps no block at all, which the picture must cope
        // with.
        if (!c.before.empty()) particlesAt(0, *e, c.before);
        const Picture pic = particlePicture(*e, 128, 128);
        ASSERT_TRUE(pic) << c.name;
        const host::HostImage& img = imageOf(pic);
        expectRgb(img.pixel(0, 127), 0, 0.7f, 0, c.name);
        EXPECT_EQ(litPixels(img), 1) << c.name << ": no scale, other positions are left out";
    }
    // Every particle without a finite position: a black picture.
    simulationStore.frameChain.reset();
    // The shown frame is still 1 from the loop, so a chain of that single node is enough. There is
    // no frame before it.
    chainFrom(1, 1);
    // One finite coordinate is not enough: each particle here has one and is still left out. A
    // picture is made all the same, unlike for a block without particles.
    particlesAt(1, *e, {{nan, 1, 0}, {0, inf, 0}});
    const Picture pic = particlePicture(*e, 128, 128);
    ASSERT_TRUE(pic);
    EXPECT_EQ(litPixels(imageOf(pic)), 0);
}

TEST_F(PresetsTest, NoPictureWithoutParticlesAtTheShownFrameOrWithoutImages) {
    ObjectInstance* e = emitterOn(addPlane("Emitter"));
    ObjectInstance* other = emitterOn(addPlane("Other"));
    ASSERT_TRUE(e && other);
    // The steps below add one missing piece at a time, so each refusal has its own cause: chain,
    // node, block, then particles.
    controlRequests.lastEmitterFrame = 2;
    EXPECT_FALSE(particlePicture(*e, 128, 128)) << "no chain";
    chainFrom(0, 1);
    particlesAt(1, *e, {{0, 0, 0}});
    EXPECT_FALSE(particlePicture(*e, 128, 128)) << "no node for frame 2";
    controlRequests.lastEmitterFrame = 1;
    EXPECT_FALSE(particlePicture(*other, 128, 128)) << "no block of that emitter";
    particlesAt(1, *other, {});
    EXPECT_FALSE(particlePicture(*other, 128, 128)) << "a block without particles";
    // This emitter does have a particle at the shown frame, so only the zero width can stop the
    // picture.
    EXPECT_FALSE(particlePicture(*e, 0, 128)) << "the host makes no empty picture";
    EXPECT_EQ(images->liveCount(), 0u);

    hostServices.imageUtil = nullptr;
    EXPECT_FALSE(particlePicture(*e, 128, 128));
    // The emitter still has its gradient here, so this refusal comes from the absent image table.
    EXPECT_FALSE(gradientPicture(*e, 128, 128));
    // Restored so that the next refusal can come only from the missing gradient.
    hostServices.imageUtil = host::Images::table();
    e->gradient.reset();
    EXPECT_FALSE(gradientPicture(*e, 128, 128)) << "no gradient";
    EXPECT_EQ(images->createdCount(), 0);
}

}  // namespace
}  // namespace veltra::testing
