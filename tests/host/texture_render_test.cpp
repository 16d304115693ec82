// The real VeltraOpacity texture of veltra.p rendered by the stand-in host: its activation and
// services, its panel and block, a blank picture without a data object, and the gas of the real
// player's particles, announced frame by frame before the texture's new time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/panels/panels.h"
#include "host/scene/primitives.h"
#include "host/pictures/renderer.h"
#include "host/services/states.h"
#include "host/services/texture_layers.h"
#include "host/services/texture_services.h"
#include "tests/host/host_fixture.h"

namespace veltra::host::testing {
namespace {

class TextureRender : public ModuleHost {
protected:
    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        textures = std::make_unique<TextureServices>(host->services);
        panels = std::make_unique<PanelService>(host->services);
        layers = std::make_unique<SurfaceTextures>(moduleTextureServers(*module, &LookupLog::lookup));
    }
    // Instances go while the module is still loaded.
    void TearDown() override {
        layers.reset();
        if (player && playerRecords.inst.destroy) playerRecords.inst.destroy(player);
        player = nullptr;
        if (panels) panels->destroyAll();
        panels.reset();
        textures.reset();
        ModuleHost::TearDown();
    }

    TextureLayer& addOpacity(Item& object) {
        std::string error;
        TextureLayer* layer = layers->add(object, "VeltraOpacity", &error);
        EXPECT_TRUE(layer) << error;
        return *layer;
    }

    // A particle-movement file of two frames: at frame 5 a 5 x 5 x 5 cube of particles 0.2
    // apart around (0.5, 1.5, 0), at frame 6 the same cube around (-0.5, 1.5, 0), coloured by a
    // gradient of two orange keys (linear mixing: orange at every age).
    std::filesystem::path writeMovements() {
        MemorySaveState s(LWIO_BINARY);
        auto i4 = [&](std::int32_t v) { s.writeI4(&v, 1); };
        auto f4 = [&](float v) { s.writeFP(&v, 1); };
        i4(2);  // version
        i4(1);  // a colour gradient
        i4(2);  // linear mixing
        i4(2);  // keys
        for (float age : {0.0f, 1.0f}) {
            s.writeStr("color_data");
            f4(age);
            f4(1.0f);
            f4(0.5f);
            f4(0.0f);
        }
        i4(2);  // frames
        std::int32_t id = 0;
        for (const auto& [frame, centreX] : {std::pair{5, 0.5f}, std::pair{6, -0.5f}}) {
            i4(frame);
            i4(125);
            for (int a = -2; a <= 2; ++a)
                for (int b = -2; b <= 2; ++b)
                    for (int c = -2; c <= 2; ++c) {
                        i4(++id);
                        f4(centreX + 0.2f * a);
                        f4(1.5f + 0.2f * b);
                        f4(0.2f * c);
                        i4(10);   // age
                        i4(100);  // life span
                        f4(0.8f);  // alpha
                    }
        }
        std::filesystem::create_directories(folder);
        const auto file = folder / "cube.vlp";
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.bytes().data()), static_cast<std::streamsize>(s.bytes().size()));
        return file;
    }

    // The real player on a null object, its scene block naming the file.
    void addPlayer(const std::filesystem::path& file) {
        Item& item = scene.addItem("Player");
        playerRecords.handler.inst = &playerRecords.inst;
        playerRecords.handler.item = &playerRecords.item;
        playerRecords.handler.rend = &playerRecords.rend;
        const Activation a = module->activate(LWCUSTOMOBJ_HCLASS, "VeltraPlayer", LWCUSTOMOBJ_HVERSION,
                                              Services::globalFunc(), &playerRecords.handler);
        ASSERT_TRUE(a.ok()) << a.message;
        LWError error = nullptr;
        player = playerRecords.inst.create(playerRecords.inst.priv, Scene::idOf(item), &error);
        ASSERT_TRUE(player) << (error ? error : "");
        MemorySaveState block(LWIO_ASCII);
        block.writeStr(file.string().c_str());
        const std::int32_t offsetAndShow[2] = {0, 0};
        block.writeI4(offsetAndShow, 2);
        MemoryLoadState load(block);
        ASSERT_EQ(playerRecords.inst.load(player, load.state()), nullptr);
    }
    // What the time-line driver does for a frame before rendering it: the player's new time.
    std::vector<std::string> announceToPlayer(int frame) {
        scene.setFrame(frame);
        ++prepared;
        if (player) playerRecords.rend.newTime(player, frame, scene.time());
        return {};
    }

    static Camera sideCamera() {
        Camera c;
        c.position = {0.0, 1.5, -8.0};
        c.lookAt = {0.0, 1.5, 0.0};
        c.width = c.height = 96;
        return c;
    }
    static int differing(const RgbImage& a, const RgbImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.at(x, y) == b.at(x, y) ? 0 : 1;
        return n;
    }

    std::unique_ptr<TextureServices> textures;
    std::unique_ptr<PanelService> panels;
    std::unique_ptr<SurfaceTextures> layers;
    struct {
        LWInstanceFuncs inst{};
        LWItemFuncs item{};
        LWRenderFuncs rend{};
        LWCustomObjHandler handler{};
    } playerRecords;
    LWInstance player = nullptr;
    int prepared = 0;
};

TEST_F(TextureRender, ActivationFindsItsServicesAndTheLayerAnswersPositionAndColour) {
    TextureLayer& layer = addOpacity(scene.addItem("Smoke"));
    const auto& asked = LookupLog::names();
    for (const char* name : {"Animation Envelopes", "Texture Functions 3", "LWVParmFuncs 2", "LW Item Info 3"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), name), asked.end()) << name;
    EXPECT_EQ(layer.flags(), 0x82u);
    EXPECT_TRUE(layer.answersColor());
}

TEST_F(TextureRender, ActivationIsRefusedWithoutTheTextureFunctions) {
    host->services.withhold("Texture Functions 3");
    std::string error;
    EXPECT_EQ(layers->add(scene.addItem("Smoke"), "VeltraOpacity", &error), nullptr);
    EXPECT_NE(error.find("refused activation"), std::string::npos) << error;
    EXPECT_TRUE(layers->layers().empty());
}

TEST_F(TextureRender, PanelEditsTheLayersInstanceAndTheBlockKeepsIt) {
    scene.addItem("Emitter");
    TextureLayer& layer = addOpacity(scene.addItem("Smoke"));
    std::string error;
    LWXPanelID id = layers->openInterface(layer, &error);
    ASSERT_TRUE(id) << error;
    Panel* panel = panels->panel(id);
    ASSERT_TRUE(panel);
    panel->set("Particle Range", "0.25");
    panel->set("Data Object", "Emitter");

    std::string block;
    ASSERT_EQ(layers->saveBlock(layer, block), "");
    // mode 1, the range as a float, the first object of the scene.
    EXPECT_EQ(block, "1\n0.25\n1");

    // The panel closes before the instance it shows is destroyed.
    EXPECT_TRUE(layers->remove(&layer));
    EXPECT_EQ(panels->panel(id), nullptr);
}

TEST_F(TextureRender, WithoutDataObjectThePictureIsBlank) {
    Item& smoke = scene.addItem("Smoke");
    TextureLayer& layer = addOpacity(smoke);
    layer.volume = Box{{-2, -0.5, -2}, {2, 4, 2}};
    Renderer renderer(scene, *layers);
    renderer.settings.background = {10, 10, 14};
    const RgbImage image = renderer.renderFrame(sideCamera(), 10);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.at(x, y), renderer.settings.background) << x << "," << y;
    EXPECT_GT(renderer.stats().opacityEvaluations, 1000);  // the texture was asked, and answered 0
    EXPECT_EQ(renderer.stats().colorEvaluations, 0);
}

TEST_F(TextureRender, PlayerParticlesShowAtTheirFrameAndNowhereElse) {
    addPlayer(writeMovements());
    if (HasFatalFailure()) return;
    TextureLayer& layer = addOpacity(scene.addItem("Smoke"));
    layer.volume = Box{{-2, 0, -1}, {2, 3, 1}};
    // The block as a scene file gives it: mode 1, range 0.3, data object 1 (the player).
    ASSERT_EQ(layers->loadBlock(layer, "1 0.3 1"), "");

    Renderer renderer(scene, *layers);
    renderer.settings.background = {10, 10, 14};
    renderer.prepareFrame = [this](int frame) { return announceToPlayer(frame); };
    Camera camera = sideCamera();
    camera.width = camera.height = 97;  // the middle pixel looks straight at (0, 1.5, 0)
    const Rgb dark = renderer.settings.background;

    // x = +-0.5 at depth 8 lies 0.0625 / tan(22.5 deg) * 48.5 = 7.3 pixels off the middle,
    // +x on the right.
    const RgbImage five = renderer.renderFrame(camera, 5);
    EXPECT_GT(renderer.stats().colorEvaluations, 0);
    const RgbImage six = renderer.renderFrame(camera, 6);
    const RgbImage twelve = renderer.renderFrame(camera, 12);  // the file ends at frame 6
    EXPECT_EQ(prepared, 3);

    // The gas takes the particles' orange: red over green over blue.
    const Rgb gas = five.at(48 + 7, 48);
    EXPECT_GT(gas.r, gas.g);
    EXPECT_GT(gas.g, gas.b);
    EXPECT_GT(gas.r, 128);
    EXPECT_EQ(five.at(48 - 7, 48), dark);  // 1.0 from the cube centre: beyond 0.4 + 0.3
    EXPECT_EQ(six.at(48 + 7, 48), dark);
    EXPECT_NE(six.at(48 - 7, 48), dark);
    // Far from the cube (it reaches 0.4 + 0.3 from its centre) nothing shows.
    for (int x : {0, 30, 48 - 20, 96}) {
        EXPECT_EQ(five.at(x, 10), dark) << x;
        EXPECT_EQ(five.at(x, 90), dark) << x;
    }
    for (int y = 0; y < twelve.height(); ++y)
        for (int x = 0; x < twelve.width(); ++x) ASSERT_EQ(twelve.at(x, y), dark) << x << "," << y;

    // The same frame renders the same picture.
    EXPECT_EQ(differing(five, renderer.renderFrame(camera, 5)), 0);
    EXPECT_EQ(writePng((folder / "cube.png").string(), five), "");
}

}  // namespace
}  // namespace veltra::host::testing
