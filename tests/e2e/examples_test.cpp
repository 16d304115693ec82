#include <gtest/gtest.h>

#include <gif_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/png_image.h"
#include "tests/e2e/cli_files.h"

// Every example scene run by the built veltra-host over a short range, as a user would try it
// first: what it writes, whether the pictures show something, and whether the scene it saved
// computes the same particles again.
namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::kHost;
const fs::path kExamples = fs::path(VELTRA_SOURCE_DIR) / "examples";
constexpr int kLastFrame = 12;  // frames 0..12: thirteen frames, a moment per example
constexpr int kViewSize = 128;

const std::vector<std::string> kExampleNames = {"fire", "chimney", "dust", "steam", "replay"};

using testing::quoted;
using testing::readText;

using Outcome = testing::HostOutcome;

// Pixels that are neither the viewport background nor a shade of grey (meshes, axes' grey,
// text): particles in their gradient colours, collision meshes, vortex rings, wind arrows.
int colouredPixels(const RgbImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Rgb c = image.at(x, y);
            const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
            if (hi - lo > 24) ++n;
        }
    return n;
}
// Pixels that differ from the viewport background.
int drawnPixels(const RgbImage& image) {
    const Rgb background{22, 24, 28};
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += !(image.at(x, y) == background);
    return n;
}

// The emitters of a scene file: the objects carrying a VeltraGenerator.
std::vector<std::string> emittersOf(const json& scene) {
    std::vector<std::string> names;
    for (const json& object : scene["objects"])
        if (object.contains("servers"))
            for (const json& server : object["servers"])
                if (server.value("server", server.value("name", "")) == "VeltraGenerator")
                    names.push_back(object["name"].get<std::string>());
    return names;
}

// Whether an output the run writes by default is switched off in the scene's "outputs".
bool switchedOff(const json& scene, const std::string& output) {
    return scene.contains("outputs") && scene["outputs"].contains(output) && scene["outputs"][output].is_boolean() &&
           !scene["outputs"][output].get<bool>();
}

class ExampleScene : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kHost)) << kHost << " is not built";
        file = kExamples / GetParam() / "scene.json";
        ASSERT_TRUE(fs::exists(file)) << file;
        scene = json::parse(readText(file));
        folder = fs::temp_directory_path() / ("veltra_examples_" + std::to_string(::getpid()) + "_" + GetParam());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    Outcome run(const fs::path& sceneFile, const fs::path& out) {
        fs::create_directories(out);
        return testing::runHost(folder, "run " + quoted(sceneFile.string()) + " --frames 0:" + std::to_string(kLastFrame) +
                                            " --size " + std::to_string(kViewSize) + " --out " + quoted(out.string()));
    }

    fs::path file, folder;
    json scene;
};

TEST_P(ExampleScene, RunsOverAShortRangeAndWritesWhatItShould) {
    const fs::path out = folder / "out";
    const Outcome o = run(file, out);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");

    // Every emitter computed particles by the last frame ("Burner: VeltraGenerator, simulated
    // from frame 0, 123 particles at frame 12").
    const std::vector<std::string> emitters = emittersOf(scene);
    ASSERT_FALSE(emitters.empty());
    for (const std::string& e : emitters) {
        const std::string head = "  " + e + ": VeltraGenerator";
        const auto at = o.out.find(head);
        ASSERT_NE(at, std::string::npos) << o.out;
        const std::string line = o.out.substr(at, o.out.find('\n', at) - at);
        const auto count = line.find(" particles at frame " + std::to_string(kLastFrame));
        ASSERT_NE(count, std::string::npos) << line;
        const auto number = line.rfind(' ', count - 1);
        EXPECT_GT(std::stol(line.substr(number + 1, count - number - 1)), 0) << line;
    }

    // The sheet of the four views of the last frame: two views across and two down, with
    // particles, meshes and guides drawn on a good share of it.
    RgbImage sheet;
    ASSERT_EQ(readPng((out / "frame_0012.png").string(), sheet), "");
    EXPECT_EQ(sheet.width(), 2 * kViewSize + 1);
    EXPECT_EQ(sheet.height(), 2 * kViewSize + 1);
    EXPECT_GT(drawnPixels(sheet), sheet.width() * sheet.height() / 50);
    EXPECT_GT(colouredPixels(sheet), 40) << "no particle, collision mesh or vortex drawn";
    for (const char* view : {"front", "top", "side", "perspective"}) {
        RgbImage picture;
        ASSERT_EQ(readPng((out / ("frame_0012_" + std::string(view) + ".png")).string(), picture), "");
        EXPECT_EQ(picture.width(), kViewSize);
    }

    // The contact sheet and the animation of the range: the animation holds every frame.
    RgbImage contact;
    ASSERT_EQ(readPng((out / "contact_sheet.png").string(), contact), "");
    EXPECT_GT(colouredPixels(contact), 40);
    int code = 0;
    GifFileType* gif = DGifOpenFileName((out / "animation.gif").c_str(), &code);
    ASSERT_NE(gif, nullptr) << GifErrorString(code);
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->ImageCount, kLastFrame + 1);
    DGifCloseFile(gif, nullptr);

    // The bake of every emitter (or the one file the scene names) and the path export: a
    // .vlp holds at least a header and a frame per computed frame; both are far above 100 bytes.
    std::set<std::string> vlp, pfx;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".vlp") vlp.insert(entry.path().filename().string());
        if (entry.path().extension() == ".pfx") pfx.insert(entry.path().filename().string());
        if (entry.path().extension() == ".vlp" || entry.path().extension() == ".pfx") {
            EXPECT_GT(fs::file_size(entry.path()), 100u) << entry.path();
        }
    }
    const json bake = scene.contains("outputs") ? scene["outputs"].value("bake", json(true)) : json(true);
    if (bake.is_object()) {
        EXPECT_EQ(vlp, std::set<std::string>{bake["file"].get<std::string>()});
    } else if (bake.get<bool>()) {
        for (const std::string& e : emitters) EXPECT_TRUE(vlp.count(e + ".vlp")) << e;
    }
    if (!switchedOff(scene, "pfx")) {
        for (const std::string& e : emitters) EXPECT_TRUE(pfx.count(e + ".pfx")) << e;
    } else {
        EXPECT_TRUE(pfx.empty());
    }

    // The replay's picture shows the player's particles.
    if (scene.contains("outputs") && scene["outputs"].contains("replay")) {
        bool found = false;
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().filename().string().rfind("replay_frame_", 0) == 0) {
                found = true;
                RgbImage replay;
                ASSERT_EQ(readPng(entry.path().string(), replay), "");
                EXPECT_GT(colouredPixels(replay), colouredPixels(sheet) / 2) << "the player draws few particles";
            }
        EXPECT_TRUE(found) << o.out;
        // One summary line per player; a player whose shifted bake has started by the picture's
        // frame shows particles, one that starts later shows none yet.
        const json& replay = scene["outputs"]["replay"];
        const json players = replay.is_array() ? replay : json::array({replay});
        for (const json& p : players) {
            const std::string head = "Replay: " + p["player"].get<std::string>() + " plays ";
            const auto at = o.out.find(head);
            ASSERT_NE(at, std::string::npos) << o.out;
            const std::string line = o.out.substr(at, o.out.find('\n', at) - at);
            const bool started = p.value("offset", 0) <= kLastFrame;
            EXPECT_EQ(line.find(", 0 particles") == std::string::npos, started) << line;
        }
    }

    // The opacity render of the last frame: a picture with the gas on it.
    if (!switchedOff(scene, "render")) {
        RgbImage render;
        ASSERT_EQ(readPng((out / "render_frame_0012.png").string(), render), "");
        int lit = 0;
        const Rgb corner = render.at(0, 0);
        for (int y = 0; y < render.height(); ++y)
            for (int x = 0; x < render.width(); ++x) lit += !(render.at(x, y) == corner);
        EXPECT_GT(lit, render.width() * render.height() / 100) << "the render is blank";
    }

    // No file was left half written.
    for (const auto& entry : fs::recursive_directory_iterator(out))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_P(ExampleScene, TheSavedSceneComputesTheSameParticles) {
    const fs::path first = folder / "first", second = folder / "second";
    const Outcome a = run(file, first);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_TRUE(fs::exists(first / "saved-scene.json")) << a.out;
    const Outcome b = run(first / "saved-scene.json", second);
    ASSERT_EQ(b.status, 0) << b.err;
    // The same settings, gradient and blocks give the same bake, byte for byte.
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(first))
        if (entry.path().extension() == ".vlp") {
            ASSERT_TRUE(fs::exists(second / entry.path().filename())) << entry.path().filename();
            EXPECT_EQ(readText(entry.path()), readText(second / entry.path().filename())) << entry.path().filename();
            ++compared;
        }
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleScene, ::testing::ValuesIn(kExampleNames),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A new example folder gets its run checked too.
TEST(ExampleScenes, EveryExampleFolderIsRunByTheseTests) {
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(kExamples))
        if (entry.is_directory() && fs::exists(entry.path() / "scene.json")) folders.insert(entry.path().filename().string());
    EXPECT_EQ(folders, std::set<std::string>(kExampleNames.begin(), kExampleNames.end()));
}

}  // namespace
}  // namespace veltra::host
