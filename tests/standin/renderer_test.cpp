// The volume renderer with a texture of the tests' own: compositing figures, the disc of an
// opaque sphere over a dark background, step-count independence of the absorption, early ray
// termination, colours, meshes in front of and behind the gas, and the per-frame life cycle.

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "host/scene/primitives.h"
#include "host/pictures/renderer.h"
#include "tests/standin/fake_texture.h"

namespace veltra::host {
namespace {

using testing::FakeTexture;
using testing::FakeTextureHandler;
using testing::fakeCalls;

// ---- compositing ----

TEST(Composite, TwoHalfOpaqueSamplesGiveThreeQuarters) {
    Composite c;
    c.add(0.5, {1.0, 0.0, 0.0});
    c.add(0.5, {0.0, 0.0, 1.0});
    EXPECT_DOUBLE_EQ(c.alpha, 0.75);  // 0.5 + (1 - 0.5) * 0.5
    // The front sample weighs 0.5, the one behind it 0.25 (premultiplied).
    EXPECT_DOUBLE_EQ(c.color[0], 0.5);
    EXPECT_DOUBLE_EQ(c.color[1], 0.0);
    EXPECT_DOUBLE_EQ(c.color[2], 0.25);
    // Over a white background the remaining quarter shows it.
    const auto out = c.over({1.0, 1.0, 1.0});
    EXPECT_DOUBLE_EQ(out[0], 0.75);
    EXPECT_DOUBLE_EQ(out[1], 0.25);
    EXPECT_DOUBLE_EQ(out[2], 0.5);
}

TEST(Composite, AnOpaqueSampleHidesEverythingBehindIt) {
    Composite c;
    c.add(1.0, {0.0, 1.0, 0.0});
    c.add(0.7, {1.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(c.alpha, 1.0);
    EXPECT_EQ(c.over({1.0, 1.0, 1.0}), (std::array<double, 3>{0.0, 1.0, 0.0}));
}

struct StepCase {
    const char* name;
    double opacity, length, opacityLength, expected;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepAlpha : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepAlpha, Absorbs) {
    const StepCase& c = GetParam();
    EXPECT_NEAR(stepAlpha(c.opacity, c.length, c.opacityLength), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, StepAlpha,
    ::testing::Values(StepCase{"OneReferenceLengthAbsorbsTheOpacity", 0.5, 0.1, 0.1, 0.5},
                      // Two lengths in one step equal two steps of one: 1 - 0.5^2.
                      StepCase{"TwoLengthsAbsorbLikeTwoSamples", 0.5, 0.2, 0.1, 0.75},
                      StepCase{"HalfALengthAbsorbsLess", 0.75, 0.05, 0.1, 0.5},  // 1 - sqrt(0.25)
                      StepCase{"FullOpacityIsOpaqueAtAnyStep", 1.0, 1e-6, 0.1, 1.0},
                      StepCase{"ZeroOpacityIsClear", 0.0, 5.0, 0.1, 0.0},
                      StepCase{"AboveOneClampsToOne", 3.0, 0.01, 0.1, 1.0},
                      StepCase{"NegativeClampsToZero", -0.5, 0.1, 0.1, 0.0},
                      StepCase{"NotANumberIsClear", std::nan(""), 0.1, 0.1, 0.0},
                      StepCase{"NoLengthAbsorbsNothing", 0.5, 0.0, 0.1, 0.0}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// ---- rendering ----

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override { FakeTextureHandler::reset(); }

    // A volume object carrying the fake texture over the box [-1, 1]^3 unless told otherwise.
    TextureLayer& addSphereLayer(const Box& volume = {{-1, -1, -1}, {1, 1, 1}}) {
        Item& box = scene.addItem("Volume" + std::to_string(layers.layers().size()));
        std::string error;
        TextureLayer* layer = layers.adopt(box, FakeTextureHandler::records(), "FakeSphere", &error);
        EXPECT_TRUE(layer) << error;
        layer->volume = volume;
        return *layer;
    }
    static FakeTexture& fake(const TextureLayer& layer) { return *static_cast<FakeTexture*>(layer.instance); }

    // The camera 5 units in front of the origin looking along +z, an odd size so that the
    // middle pixel looks straight down the axis.
    static Camera frontCamera(int size = 65) {
        Camera c;
        c.position = {0, 0, -5};
        c.lookAt = {0, 0, 0};
        c.fovDegrees = 45.0;
        c.width = c.height = size;
        return c;
    }

    Scene scene;
    SurfaceTextures layers;
};

TEST_F(RendererTest, OpaqueSphereShowsItsDiscOverTheDarkBackground) {
    addSphereLayer();
    Renderer renderer(scene, layers);
    renderer.settings.background = {10, 10, 14};
    const Camera camera = frontCamera();
    const RgbImage image = renderer.renderFrame(camera, 0);
    ASSERT_EQ(image.width(), 65);

    const Rgb red{255, 0, 0}, dark{10, 10, 14};
    EXPECT_EQ(image.at(32, 32), red);
    for (auto [x, y] : {std::pair{0, 0}, {64, 0}, {0, 64}, {64, 64}, {32, 2}, {2, 32}}) EXPECT_EQ(image.at(x, y), dark);

    // A unit sphere 5 away spans tan(asin(1/5)) / tan(22.5 deg) of the half height: 16.0 pixels.
    const double radius = std::tan(std::asin(0.2)) / std::tan(22.5 * 3.14159265358979 / 180.0) * 32.5;
    int disc = 0, other = 0;
    for (int y = 0; y < 65; ++y)
        for (int x = 0; x < 65; ++x) {
            const Rgb p = image.at(x, y);
            if (p == red) ++disc;
            else if (!(p == dark)) ++other;
            const double r = std::hypot(x + 0.5 - 32.5, y + 0.5 - 32.5);
            if (r < radius - 1.5) {
                EXPECT_EQ(p, red) << x << "," << y;
            }
            if (r > radius + 1.5) {
                EXPECT_EQ(p, dark) << x << "," << y;
            }
        }
    const double area = 3.14159265358979 * radius * radius;  // about 805 pixels
    EXPECT_NEAR(disc + other, area, 0.04 * area);
}

TEST_F(RendererTest, OffsetSphereAppearsOnTheCamerasRightAndUp) {
    // Looking along +z, +x is on the right and +y is up.
    addSphereLayer({{0.5, 0.5, -0.5}, {1.5, 1.5, 0.5}});
    fake(*layers.layers()[0]).centre = {1, 1, 0};
    fake(*layers.layers()[0]).radius = 0.5;
    Renderer renderer(scene, layers);
    const RgbImage image = renderer.renderFrame(frontCamera(), 0);
    // x = 1 at depth 5 lies tan^-1(0.2) off the axis: 0.2 / tan(22.5 deg) * 32.5 = 15.7 px.
    EXPECT_EQ(image.at(32 + 16, 32 - 16), (Rgb{255, 0, 0}));
    EXPECT_EQ(image.at(32 - 16, 32 - 16), renderer.settings.background);
    EXPECT_EQ(image.at(32 + 16, 32 + 16), renderer.settings.background);
}

TEST_F(RendererTest, AbsorptionDoesNotDependOnTheSampleCount) {
    // Uniform opacity 0.5 through a slab 0.2 deep along the middle ray: two reference lengths
    // of 0.1 give alpha 0.75 whatever the step, so white gas over black shows 0.75 * 255.
    TextureLayer& layer = addSphereLayer({{-1, -1, -0.1}, {1, 1, 0.1}});
    fake(layer).radius = -1.0;
    fake(layer).opacity = 0.5;
    fake(layer).answersColor = false;  // the layer's own colour, white
    // Whole steps, or a given length whose last step is cut short by the slab's back face.
    for (auto [samples, step] : {std::pair{1, 0.0}, {3, 0.0}, {16, 0.0}, {200, 0.0}, {200, 0.03}, {200, 0.07}}) {
        Renderer renderer(scene, layers);
        renderer.settings.background = {0, 0, 0};
        renderer.settings.maxSamples = samples;
        renderer.settings.stepLength = step;
        renderer.settings.opacityLength = 0.1;
        const Rgb middle = renderer.renderFrame(frontCamera(), 0).at(32, 32);
        EXPECT_EQ(middle, (Rgb{191, 191, 191})) << samples << " samples, step " << step;  // round(0.75 * 255)
    }
}

TEST_F(RendererTest, OverlappingLayersAbsorbTogetherAndMixTheirColours) {
    // Two layers of uniform opacity 0.5 on one slab a reference length deep: each lets half
    // through, together a quarter (alpha 0.75), coloured half red, half blue.
    for (const std::array<double, 3>& colour : {std::array<double, 3>{1, 0, 0}, std::array<double, 3>{0, 0, 1}}) {
        TextureLayer& layer = addSphereLayer({{-1, -1, -0.05}, {1, 1, 0.05}});
        fake(layer).radius = -1.0;
        fake(layer).opacity = 0.5;
        fake(layer).color = colour;
    }
    Renderer renderer(scene, layers);
    renderer.settings.background = {0, 0, 0};
    renderer.settings.opacityLength = 0.1;
    // 0.75 * 0.5 * 255 = 95.6 for red and blue.
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{96, 0, 96}));
}

TEST_F(RendererTest, RaysStopAtFullOpacityAndNeverExceedTheSampleBound) {
    TextureLayer& layer = addSphereLayer();
    Renderer renderer(scene, layers);
    renderer.settings.maxSamples = 50;
    renderer.renderFrame(frontCamera(33), 0);
    const RenderStats& s = renderer.stats();
    EXPECT_EQ(s.rays, 33 * 33);
    // The box [-1, 1]^3 seen from 5 away covers the middle of the picture only.
    EXPECT_GT(s.raysInVolume, 300);
    EXPECT_LT(s.raysInVolume, s.rays);
    EXPECT_GT(s.terminatedEarly, 100);  // every ray that meets the sphere
    EXPECT_LE(s.opacityEvaluations, s.raysInVolume * 50);
    // An opaque sample ends its ray, so each terminated ray used one colour evaluation.
    EXPECT_EQ(s.colorEvaluations, s.terminatedEarly);
    EXPECT_EQ(fake(layer).evaluations, s.opacityEvaluations + s.colorEvaluations);
}

TEST_F(RendererTest, GasColourComesFromTheTextureOrTheLayer) {
    TextureLayer& layer = addSphereLayer();
    fake(layer).color = {0.0, 1.0, 0.0};
    Renderer renderer(scene, layers);
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{0, 255, 0}));

    // A texture that answers no colour shows the colour the access was pre-filled with.
    fake(layer).answersColor = false;
    layer.color = {0.0, 0.0, 1.0};
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{0, 0, 255}));

    // Colours switched off: the layer's colour too, without colour evaluations.
    fake(layer).answersColor = true;
    renderer.settings.colour = false;
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{0, 0, 255}));
    EXPECT_EQ(renderer.stats().colorEvaluations, 0);
}

TEST_F(RendererTest, MeshInFrontHidesTheGasAndMeshBehindShowsThroughThinGas) {
    TextureLayer& layer = addSphereLayer();
    Item& wall = scene.addItem("Wall");
    wall.mesh = std::make_unique<Mesh>(makeBox({4, 4, 0.1}, 1, 1, 1));
    wall.motion.position.setKey(0.0, {0, 0, -3});  // between the camera and the sphere

    Renderer renderer(scene, layers);
    renderer.settings.meshes = MeshShading::Silhouette;
    renderer.settings.meshColor = {100, 100, 100};
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{100, 100, 100}));
    EXPECT_EQ(fake(layer).evaluations, 0);  // nothing in front of the wall was textured

    renderer.settings.meshes = MeshShading::None;
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{255, 0, 0}));

    // Behind a thin slab of gas (opacity 0.6 over its depth of one reference length) the wall
    // shows through: 0.6 * 255 + 0.4 * 100 = 193.
    wall.motion.position.setKey(0.0, {0, 0, 3});
    layer.volume = Box{{-1, -1, -0.05}, {1, 1, 0.05}};
    fake(layer).radius = -1.0;
    fake(layer).opacity = 0.6;
    fake(layer).color = {1.0, 1.0, 1.0};
    renderer.settings.meshes = MeshShading::Silhouette;
    renderer.settings.opacityLength = 0.1;
    EXPECT_EQ(renderer.renderFrame(frontCamera(), 0).at(32, 32), (Rgb{193, 193, 193}));
}

TEST_F(RendererTest, FlatShadingDarkensPolygonsSeenAtAnAngle) {
    Item& ground = scene.addItem("Ground");
    ground.mesh = std::make_unique<Mesh>(makePlane(20, 20, 1, 1));
    ground.motion.position.setKey(0.0, {0, -1, 0});
    Renderer renderer(scene, layers);
    renderer.settings.meshes = MeshShading::Flat;
    renderer.settings.meshColor = {200, 200, 200};
    Camera camera = frontCamera();
    camera.position = {0, 1, -5};  // looking down at the ground at a slant
    const RgbImage image = renderer.renderFrame(camera, 0);
    const Rgb near = image.at(32, 64), far = image.at(32, 40);
    // Both are the ground, lit less than face-on, and the far part at a grazing angle darker.
    EXPECT_LT(near.r, 200);
    EXPECT_GT(near.r, 60);
    EXPECT_LT(far.r, near.r);
    EXPECT_EQ(image.at(32, 5), renderer.settings.background);  // sky
}

TEST_F(RendererTest, VolumeWithoutBoxFollowsTheObjectsMeshAtTheFrame) {
    Item& container = scene.addItem("Container");
    container.mesh = std::make_unique<Mesh>(makeBox({1, 1, 1}, 1, 1, 1));
    container.motion.position.setKey(0.0, {-1, 0, 0});
    container.motion.position.setKey(1.0, {1, 0, 0});  // frame 30 at 30 fps
    std::string error;
    TextureLayer* layer = layers.adopt(container, FakeTextureHandler::records(), "FakeSphere", &error);
    ASSERT_TRUE(layer) << error;
    fake(*layer).radius = -1.0;  // opaque wherever it is asked

    Renderer renderer(scene, layers);
    renderer.settings.meshes = MeshShading::Flat;  // the container itself is not drawn as a mesh
    const Rgb red{255, 0, 0};
    const RgbImage start = renderer.renderFrame(frontCamera(), 0);
    const RgbImage end = renderer.renderFrame(frontCamera(), 30);
    // 1 unit off the axis at depth about 4.5 is some 17 pixels from the middle.
    EXPECT_EQ(start.at(32 - 17, 32), red);
    EXPECT_EQ(start.at(32 + 17, 32), renderer.settings.background);
    EXPECT_EQ(end.at(32 + 17, 32), red);
    EXPECT_EQ(end.at(32 - 17, 32), renderer.settings.background);
}

TEST_F(RendererTest, EachFrameIsPreparedThenAnnouncedBetweenOneInitAndOneCleanup) {
    scene.fps = 24.0;
    TextureLayer& layer = addSphereLayer();
    {
        Renderer renderer(scene, layers);
        renderer.prepareFrame = [](int frame) {
            fakeCalls().push_back("prepare " + std::to_string(frame));
            return std::vector<std::string>{};
        };
        renderer.renderFrame(frontCamera(9), 12);
        EXPECT_DOUBLE_EQ(fake(layer).lastTime, 0.5);  // 12 / 24
        renderer.renderFrame(frontCamera(9), 13);
    }
    const std::vector<std::string> expected = {"create", "init 1", "prepare 12", "newTime 12", "prepare 13", "newTime 13",
                                               "cleanup"};
    EXPECT_EQ(fakeCalls(), expected);
}

TEST_F(RendererTest, PreparationErrorsAreReportedAndThePictureWrittenAnyway) {
    addSphereLayer();
    Renderer renderer(scene, layers);
    renderer.prepareFrame = [](int) { return std::vector<std::string>{"emitter \"E\": cancelled"}; };
    const auto file = std::filesystem::temp_directory_path() / ("veltra_render_" + std::to_string(::getpid()) + ".png");
    EXPECT_EQ(renderer.renderFrameToPng(frontCamera(17), 0, file.string()), "emitter \"E\": cancelled");
    RgbImage read;
    ASSERT_EQ(readPng(file.string(), read), "");
    EXPECT_EQ(read.at(8, 8), (Rgb{255, 0, 0}));
    std::filesystem::remove(file);
}

TEST_F(RendererTest, NoLayersGiveTheBackgroundOnly) {
    Renderer renderer(scene, layers);
    const RgbImage image = renderer.renderFrame(frontCamera(16), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(image.at(x, y), renderer.settings.background);
    EXPECT_EQ(renderer.stats().raysInVolume, 0);
}

}  // namespace
}  // namespace veltra::host
