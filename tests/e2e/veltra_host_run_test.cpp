#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/png_image.h"
#include "tests/e2e/cli_files.h"
#include "tests/support/test_helpers.h"

// The built veltra-host run on small copies of the fire example, as a user runs it from a shell:
// the pictures it writes, its exit status and its messages.
namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::kHost;
using testing::quoted;
using testing::readText;
using Outcome = testing::HostOutcome;
const fs::path kModule = fs::path(VELTRA_BINARY_DIR) / "veltra.p";
const fs::path kExample = testing::kFireExample;

// Pixels of the fire's young particles: yellow to orange (the example's gradient starts at
// (255, 242, 165) and passes (255, 178, 38)). The ground's collision mesh and the vortex rings
// are drawn pure red, the wind arrow blue, meshes and text grey: none of them passes.
int firePixels(const RgbImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Rgb c = image.at(x, y);
            if (c.r > 180 && c.g > 90 && c.b < 180 && c.r > c.b + 60) ++n;
        }
    return n;
}

// The scene's object of that name.
json& objectNamed(json& scene, const std::string& name) {
    for (json& object : scene["objects"])
        if (object["name"] == name) return object;
    throw std::runtime_error("the scene has no object " + name);
}

struct VeltraHostRun : ::testing::Test {
    fs::path folder;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kHost)) << kHost << " is not built (cmake --build builds it with the tests)";
        ASSERT_TRUE(fs::exists(kModule)) << kModule << " is not built";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() /
                 ("veltra_e2e_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The example, shortened to frames 0..12 so that it runs in a moment.
    json smallFire() const {
        std::ifstream in(kExample);
        json scene = json::parse(in);
        scene["preview"] = {{"start", 0}, {"end", 12}};
        return scene;
    }
    fs::path write(const json& scene, const std::string& name) const {
        const fs::path file = folder / name;
        std::ofstream(file) << scene.dump(2);
        return file;
    }
    // Runs veltra-host; with `timeoutSeconds`, a run still going after that long is killed (its
    // status is then 137), so that a test of a hang cannot hang itself.
    // `shellLimits` goes first (e.g. "ulimit -v 1000000; ").
    Outcome run(const std::string& arguments, int timeoutSeconds = 0, const std::string& shellLimits = "") const {
        const std::string limit = timeoutSeconds > 0 ? "timeout --signal=KILL " + std::to_string(timeoutSeconds) + " " : "";
        return testing::runHost(folder, arguments, shellLimits + limit);
    }
    // The small fire with a null object "Replay" beside it that replays the bake 5 frames late.
    json fireWithReplay() const {
        json scene = smallFire();
        scene["objects"].push_back({{"name", "Replay"}, {"motion", {{"position", {{{"frame", 0}, {"value", {1.5, 0, 0}}}}}}}});
        scene["outputs"]["replay"] = {{"player", "Replay"}, {"offset", 5}};
        return scene;
    }
    RgbImage picture(const fs::path& file) const {
        RgbImage image;
        const std::string fault = readPng(file.string(), image);
        EXPECT_EQ(fault, "") << file;
        return image;
    }
};

// A bake is the unit that leaves the machine: the same scene bakes the same bytes whatever code
// paths the C library takes (a render node with another CPU), here every GLIBC_TUNABLES setting
// that changes this machine's, on all its workers. The fire with its vortices made denser so
// that the vortex field turns many particles every frame.
TEST_F(VeltraHostRun, TheSameBakeOnEveryCLibraryPath) {
    json scene = smallFire();
    scene["preview"] = {{"start", 0}, {"end", 40}};
    json& burner = objectNamed(scene, "Burner")["servers"][0]["settings"];
    burner["Birth Rate"] = 200;
    burner["Vortexes probability"] = 10;
    const fs::path file = write(scene, "dense.json");
    auto bake = [&](const std::string& tunables) {
        const fs::path out = folder / ("out" + std::to_string(std::hash<std::string>{}(tunables)));
        const Outcome o = run("run " + quoted(file.string()) + " --only bake --pictures none -q -o " + quoted(out.string()),
                              0, "GLIBC_TUNABLES=" + quoted(tunables) + " ");
        EXPECT_EQ(o.status, 0) << tunables << ": " << o.err;
        return readText(out / "Burner.vlp");
    };
    const std::string reference = bake("");
    ASSERT_GT(reference.size(), 100000u);
    for (const std::string& tunables : testing::kCLibraryPathTunables) {
        const std::string other = bake(tunables);
        EXPECT_EQ(other.size(), reference.size()) << tunables;
        EXPECT_TRUE(other == reference) << "GLIBC_TUNABLES=" << tunables << " bakes other bytes";
    }
}

// The last frame as a 2x2 sheet and the four single views, each a valid PNG of the asked size
// with the fire in it; the summary names the folder and the emitter's particles.
TEST_F(VeltraHostRun, WritesPicturesOfTheFireAtTheLastFrame) {
    const fs::path scene = write(smallFire(), "fire.json");
    const fs::path out = folder / "pictures";
    const Outcome o = run("run " + quoted(scene.string()) + " --out " + quoted(out.string()) + " --size 256");
    ASSERT_EQ(o.status, 0) << o.err;

    const RgbImage sheet = picture(out / "frame_0012.png");
    EXPECT_EQ(sheet.width(), 2 * 256 + 1);  // two views of 256 side by side, a line between
    EXPECT_EQ(sheet.height(), 2 * 256 + 1);
    EXPECT_GT(firePixels(sheet), 100);
    for (const char* view : {"front", "top", "side", "perspective"}) {
        const RgbImage image = picture(out / ("frame_0012_" + std::string(view) + ".png"));
        EXPECT_EQ(image.width(), 256) << view;
        EXPECT_EQ(image.height(), 256) << view;
        EXPECT_GT(firePixels(image), 20) << view;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().filename().string().rfind("frame_", 0) == 0) ++files;
    EXPECT_EQ(files, 5u);  // only the last frame by default

    EXPECT_NE(o.out.find(out.string()), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Burner: VeltraGenerator, "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("particles at frame 12"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(" 0 particles"), std::string::npos) << o.out;
}

// The same scene with the module switched off draws the meshes but no fire: the pixel test above
// does not pass on the scene's own geometry, and the summary says why nothing was computed.
TEST_F(VeltraHostRun, WithVeltraSwitchedOffThePicturesHoldNoFire) {
    json scene = smallFire();
    scene["settings"]["Enable Veltra"] = false;
    const fs::path file = write(scene, "off.json");
    const fs::path out = folder / "off";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) + " --views front");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(firePixels(picture(out / "frame_0012.png")), 0);
    EXPECT_EQ(firePixels(picture(out / "frame_0012_front.png")), 0);
    EXPECT_FALSE(fs::exists(out / "frame_0012_top.png"));
    EXPECT_NE(o.out.find("Enable Veltra"), std::string::npos) << o.out;
}

// Pictures of every frame of a range, each frame drawn from the cache of the one computation.
TEST_F(VeltraHostRun, PicturesOfEveryFrameOfTheRange) {
    const fs::path scene = write(smallFire(), "fire.json");
    const fs::path out = folder / "range";
    const Outcome o = run("run " + quoted(scene.string()) + " --out " + quoted(out.string()) +
                          " --frames 8:10 --pictures all --views none --size 128");
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"frame_0008.png", "frame_0009.png", "frame_0010.png"})
        EXPECT_GT(firePixels(picture(out / name)), 0) << name;
    EXPECT_FALSE(fs::exists(out / "frame_0011.png"));
    EXPECT_FALSE(fs::exists(out / "frame_0010_front.png"));
}

// Played frame by frame (the default), every frame is computed at its own time; --catch-up
// computes them all at the last frame. A scene where nothing moves or is keyed gives the same
// picture both ways; the example's circling vortex controller, moving lid and keyed life span
// do not.
TEST_F(VeltraHostRun, PlayingHonoursMotionThatCatchingUpDoesNot) {
    json still = smallFire();
    still["objects"][0]["servers"][0]["settings"]["Particle/Life Span"] = 50;
    for (json& object : still["objects"]) object.erase("motion");
    auto frontView = [&](const json& scene, const std::string& name, const std::string& flags) {
        const fs::path file = write(scene, name + ".json");
        const fs::path out = folder / name;
        const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                              " --views front --no-sheet --size 200 " + flags);
        EXPECT_EQ(o.status, 0) << o.err;
        return readText(out / "frame_0012_front.png");
    };
    const std::string stillPlayed = frontView(still, "still_played", "");
    ASSERT_FALSE(stillPlayed.empty());
    EXPECT_EQ(stillPlayed, frontView(still, "still_caught_up", "--catch-up"));
    EXPECT_NE(frontView(smallFire(), "moving_played", ""), frontView(smallFire(), "moving_caught_up", "--catch-up"));
}

// Faults in a scene: the message names the file, the place and the fault, the status is not
// zero and no picture is written.
TEST_F(VeltraHostRun, ABrokenSceneIsRefusedNamingThePlace) {
    struct Case {
        const char* what;
        void (*breakIt)(json&);
        const char* place;
        const char* fault;
    };
    const Case cases[] = {
        {"unknown label", [](json& s) { s["objects"][0]["servers"][0]["settings"]["Birth Rat"] = 3; },
         "objects[0].servers[0].settings[\"Birth Rat\"]", "no control \"Birth Rat\""},
        {"label shared by two groups", [](json& s) { s["objects"][0]["servers"][0]["settings"]["Life Span"] = 50; },
         "objects[0].servers[0].settings[\"Life Span\"]", "Vortex/Life Span"},
        {"value that is not a number", [](json& s) { s["objects"][0]["servers"][0]["settings"]["Birth Rate"] = "many"; },
         "objects[0].servers[0].settings[\"Birth Rate\"]", "\"many\" is not a number"},
        {"unknown server", [](json& s) { s["objects"][1]["servers"][0]["server"] = "VeltraColision"; },
         "objects[1].servers[0].server", "no CustomObjHandler \"VeltraColision\""},
        {"module-wide switch no panel has", [](json& s) { s["settings"]["Enable Veltar"] = true; },
         "settings[\"Enable Veltar\"]", "no panel"},
        {"key of the wrong size", [](json& s) { s["objects"][0]["servers"][0]["settings"]["Wind"] = {{"keys", {{0, 1}}}}; },
         "objects[0].servers[0].settings[\"Wind\"].keys[0]", "three numbers"},
        {"mesh primitive", [](json& s) { s["objects"][1]["mesh"]["primitive"] = "cone"; },
         "objects[1].mesh.primitive", "cone"},
    };
    for (const Case& c : cases) {
        json scene = smallFire();
        c.breakIt(scene);
        const fs::path file = write(scene, "broken.json");
        const fs::path out = folder / "broken_out";
        const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()));
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_NE(o.err.find(file.string() + ": " + c.place), std::string::npos) << c.what << ": " << o.err;
        EXPECT_NE(o.err.find(c.fault), std::string::npos) << c.what << ": " << o.err;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

// Item names no panel could choose again are refused by --check, before anything is
// computed: they used to pass it and fail a stage after every frame was computed ("Burner "),
// or give a render of no gas reported as done ("(none)"). Names and file names from outside are
// printed escaped: a newline or an escape sequence cannot forge a line or drive the terminal.
TEST_F(VeltraHostRun, NamesNoPanelCouldChooseAreRefusedByTheCheck) {
    for (const char* name : {"Burner ", " Burner", "(none)", "Bur\nner", "Burner\xe2\x80\xae"}) {
        json scene = smallFire();
        objectNamed(scene, "Burner")["name"] = name;
        scene["outputs"] = {{"bake", {{"emitter", name}}}, {"render", {{"data", name}}}};
        const fs::path file = write(scene, "names.json");
        const Outcome o = run("run " + quoted(file.string()) + " --check --out " + quoted((folder / "out").string()));
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(file.string() + ": objects[0].name (line "), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        EXPECT_EQ(o.err.find("\xe2\x80\xae"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
    // A scene file whose own name holds an escape sequence and a newline.
    const fs::path odd = folder / "odd\x1b[2J\nError: fine.json";
    std::ofstream(odd) << "{\"version\": 1, \"fps\": \"fast\"}";
    const Outcome o = run("run " + quoted(odd.string()) + " --check");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("odd\\x1b[2J\\nError: fine.json: fps"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

// A value nested deeper than a scene may nest is refused by --check with the line: a key nested
// a hundred thousand deep used to pass it and then exhaust the stack while the scene was saved.
// At the bound the value is kept, and the saved scene grows by about its own size.
TEST_F(VeltraHostRun, DeepNestingIsRefusedByTheCheckAndTheSavedSceneStaysItsSize) {
    auto withPipeline = [&](int arrays) {
        std::ifstream in(kExample);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string value = std::string(static_cast<std::size_t>(arrays), '[') + "1" + std::string(static_cast<std::size_t>(arrays), ']');
        text.insert(text.find('{') + 1, "\n  \"pipeline\": " + value + ",");
        const fs::path file = folder / ("deep" + std::to_string(arrays) + ".json");
        std::ofstream(file) << text;
        return file;
    };
    const fs::path tooDeep = withPipeline(100000);
    const Outcome refused = run("run " + quoted(tooDeep.string()) + " --check", 60);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find(tooDeep.string() + ": line 2: arrays and objects nested more than 32 deep"), std::string::npos)
        << refused.err;

    // The top level and 31 arrays: the deepest a scene may be.
    const fs::path deepest = withPipeline(31);
    const std::string fast = " --frames 0:2 --only saveScene --pictures none --no-sheet -q";
    const Outcome kept = run("run " + quoted(deepest.string()) + fast + " --out " + quoted((folder / "deep").string()));
    ASSERT_EQ(kept.status, 0) << kept.err;
    const Outcome plain = run("run " + quoted(kExample.string()) + fast + " --out " + quoted((folder / "plain").string()));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const json saved = json::parse(readText(folder / "deep" / "saved-scene.json"));
    json value = saved["pipeline"];
    for (int k = 0; k < 31; ++k) {
        ASSERT_TRUE(value.is_array() && value.size() == 1) << k;
        value = json(value[0]);
    }
    EXPECT_EQ(value, 1);
    // One line per bracket, each indented one more: about 1,100 bytes for the 63 bytes given.
    const auto grown = static_cast<long long>(fs::file_size(folder / "deep" / "saved-scene.json")) -
                       static_cast<long long>(fs::file_size(folder / "plain" / "saved-scene.json"));
    EXPECT_LT(grown, 2000) << "the saved scene grew by " << grown << " bytes";
}

// --check makes every check the run makes before its stages write: each of these used to pass
// it and fail the run only after every frame was computed.
TEST_F(VeltraHostRun, TheCheckRefusesWhatTheStagesWouldRefuseAfterComputing) {
    const fs::path aFile = folder / "a_file";
    std::ofstream(aFile) << "x";
    const struct {
        const char* what;
        std::function<void(json&)> change;
        std::string flags;
        std::string said;
    } cases[] = {
        {"--out is a file", {}, "--out " + quoted(aFile.string()), "--out: " + aFile.string() + ": is a file, not a folder"},
        {"--out below a file", {}, "--out " + quoted((aFile / "out").string()),
         aFile.string() + " is a file, not a folder"},
        {"a voxel OpenVDB refuses", {}, "--only vdb --voxel-size 1e-7", "--voxel-size: a voxel size of 1e-07 is below"},
        {"a voxel of 1e308, not the radius", {}, "--only vdb --voxel-size 1e308", "--voxel-size: a voxel size of 1e+308"},
        {"a replay without its bake", [](json& s) { s["objects"].push_back({{"name", "Echo"}}); s["outputs"]["replay"] = {{"player", "Echo"}}; },
         "--only replay", "outputs.replay: there is no bake to replay (outputs.bake is off)"},
        {"a replay of an emitter not baked",
         [](json& s) {
             json second = objectNamed(s, "Burner");
             second["name"] = "Second";
             s["objects"].push_back(second);
             s["objects"].push_back({{"name", "Echo"}});
             s["outputs"]["bake"] = {{"emitter", "Burner"}};
             s["outputs"]["replay"] = {{"player", "Echo"}, {"emitter", "Second"}};
         },
         "", "outputs.replay: \"Second\" is not baked"},
        {"a render of an item without gas", [](json& s) { s["outputs"]["render"] = {{"data", "Ground"}}; }, "",
         "outputs.render.data: \"Ground\" has no emitter and no player"},
        {"frames beyond the limit", {}, "--frames 0:2000000", "each a whole number from -1000000 to 1000000"},
        {"a frame in another form", {}, "--frames 1e3", "\"1e3\" is not A:B"},
        {"scene frames beyond the limit", [](json& s) { s["outputs"]["frames"] = {0, 5000000000LL}; }, "",
         "outputs.frames: frames are whole numbers from -1000000 to 1000000"},
    };
    for (const auto& c : cases) {
        json scene = smallFire();
        if (c.change) c.change(scene);
        const fs::path file = write(scene, "check.json");
        const std::string out = c.flags.find("--out") == std::string::npos ? " --out " + quoted((folder / "out").string()) : "";
        const Outcome o = run("run " + quoted(file.string()) + " --check " + c.flags + out);
        EXPECT_EQ(o.status, 1) << c.what << "\n" << o.out;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << c.what << ": " << o.err;
        EXPECT_FALSE(fs::exists(folder / "out")) << c.what;
    }
    // A folder the run cannot write into. Root writes into every folder, so as root the run is
    // made as the user nobody (setpriv), where nobody may run it and read the scene (a build in
    // a folder only root may enter cannot: the case is then left out).
    const fs::path fire = write(smallFire(), "fire.json");
    const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const bool runnable = asUser.empty() || std::system((asUser + "test -x " + quoted(kHost.string()) + " -a -r " +
                                                         quoted((kHost.parent_path() / "veltra.p").string()) + " -a -r " +
                                                         quoted(fire.string()))
                                                            .c_str()) == 0;
    if (runnable) {
        const fs::path locked = folder / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const Outcome o = run("run " + quoted(fire.string()) + " --check --out " + quoted((locked / "out").string()), 0, asUser);
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(locked.string() + " cannot be written: Permission denied"), std::string::npos) << o.err;
    }
}

// A server the module refuses is left out and said so; the rest of the scene still runs.
TEST_F(VeltraHostRun, ARefusedServerIsReportedAndTheSceneRunsOn) {
    json scene = smallFire();
    objectNamed(scene, "Stirrer")["servers"].push_back({{"server", "VeltraGenerator"}});  // a null object
    const fs::path file = write(scene, "refused.json");
    const fs::path out = folder / "refused";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) + " --views none");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Stirrer: VeltraGenerator was refused"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Need some polygons to emit particles from."), std::string::npos) << o.out;
    EXPECT_GT(firePixels(picture(out / "frame_0012.png")), 100);
}

// A big-endian 32-bit integer at the byte offset, as the .vlp and .pfx files store them.
std::int32_t bigEndianAt(const std::string& bytes, std::size_t offset) {
    if (bytes.size() < offset + 4) return -1;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return static_cast<std::int32_t>(v);
}

// The render's gas: pixels well away from the renderer's dark background (10, 10, 14) and the
// grey of the ground (equal channels), warm as the fire's gradient is.
int gasPixels(const RgbImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Rgb c = image.at(x, y);
            if (c.r > 120 && c.r > c.b + 60) ++n;
        }
    return n;
}

std::string summaryLine(const std::string& out, const std::string& start) {
    const auto at = out.find(start);
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('\n', at) - at);
}

// One run writes, besides the pictures: the emitter's bake (version 2 with the gradient), its
// replay on the player, the .pfx (format 3 with paths), a render in which the gas shows and the
// saved scene with every server's block; nothing is left under a temporary name.
TEST_F(VeltraHostRun, AShortRunWritesTheBakeReplayExportRenderAndSavedScene) {
    const json fire = fireWithReplay();
    std::size_t servers = 1;  // the player attached for the replay
    for (const json& object : fire["objects"]) servers += object.value("servers", json::array()).size();
    const fs::path scene = write(fire, "fire.json");
    const fs::path out = folder / "all";
    const Outcome o = run("run " + quoted(scene.string()) + " --out " + quoted(out.string()) + " --size 128 --views none");
    ASSERT_EQ(o.status, 0) << o.err;

    const std::string vlp = readText(out / "Burner.vlp");
    EXPECT_EQ(bigEndianAt(vlp, 0), 2);  // version
    EXPECT_EQ(bigEndianAt(vlp, 4), 1);  // the example uses its colour gradient
    const std::string pfx = readText(out / "Burner.pfx");
    EXPECT_EQ(bigEndianAt(pfx, 0), 3);  // format
    EXPECT_GT(bigEndianAt(pfx, 4), 100);  // 25 births a frame over 13 frames: a path each
    EXPECT_NE(o.out.find("Bake: Burner.vlp (Burner, frames 0 to 12"), std::string::npos) << o.out;

    // The player shows stored frame 7 at frame 12; its particles are drawn at its item, 1.5 to
    // the right of the burner, so the replay picture holds more fire than the run's own.
    EXPECT_NE(o.out.find("Replay: Replay plays Burner.vlp from frame 5, "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Replay plays Burner.vlp from frame 5, 0 particles"), std::string::npos) << o.out;
    EXPECT_GT(firePixels(picture(out / "replay_frame_0012.png")), firePixels(picture(out / "frame_0012.png")));

    const RgbImage render = picture(out / "render_frame_0012.png");
    EXPECT_EQ(render.width(), 256);
    EXPECT_GT(gasPixels(render), 500) << "the gas does not show in the render";

    std::ifstream savedIn(out / "saved-scene.json");
    const json saved = json::parse(savedIn);
    EXPECT_EQ(saved["savedBy"]["program"], "veltra-host");
    EXPECT_EQ(saved["outputs"]["frames"], "0:12");
    std::size_t blocks = 0;
    for (const json& object : saved["objects"])
        for (const json& server : object.value("servers", json::array())) {
            EXPECT_TRUE(server.contains("block")) << object["name"];
            ++blocks;
        }
    EXPECT_EQ(blocks, servers);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// The saved scene reloads to the same settings: run again from it, the emitter computes the same
// particles, so the bake, the export and the render are the same bytes and its blocks read the
// same; the player it restored is there from the start.
TEST_F(VeltraHostRun, TheSavedSceneCarriesOnWithTheSameSettings) {
    const fs::path scene = write(fireWithReplay(), "fire.json");
    const fs::path first = folder / "first", second = folder / "second";
    const Outcome a = run("run " + quoted(scene.string()) + " --out " + quoted(first.string()) +
                          " --size 128 --views none --no-contact-sheet --no-animation");
    ASSERT_EQ(a.status, 0) << a.err;
    const Outcome b = run("run " + quoted((first / "saved-scene.json").string()) + " --out " + quoted(second.string()) +
                          " --size 128 --views none --no-contact-sheet --no-animation");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("(saved, restored with its blocks)"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("Replay: VeltraPlayer"), std::string::npos) << b.out;
    EXPECT_EQ(summaryLine(a.out, "  Burner: "), summaryLine(b.out, "  Burner: "));
    for (const char* file : {"Burner.vlp", "Burner.pfx", "render_frame_0012.png"}) {
        const std::string bytes = readText(first / file);
        ASSERT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(bytes, readText(second / file)) << file;
    }
    std::ifstream inA(first / "saved-scene.json"), inB(second / "saved-scene.json");
    const json savedA = json::parse(inA), savedB = json::parse(inB);
    ASSERT_EQ(savedA["objects"].size(), savedB["objects"].size());
    for (std::size_t i = 0; i < savedA["objects"].size(); ++i) {
        if (savedA["objects"][i]["name"] == "Replay") continue;  // the player's block names its own run's file
        EXPECT_EQ(savedA["objects"][i]["servers"], savedB["objects"][i]["servers"]) << savedA["objects"][i]["name"];
    }
    EXPECT_EQ(savedA["settings"], savedB["settings"]);
}

// A list of replays loads the one bake into each player with its own offset; the summary
// gives each player's particles at the last frame: none for the one that starts after it.
TEST_F(VeltraHostRun, ABakeReplaysOnSeveralPlayersWithTheirOffsets) {
    json scene = fireWithReplay();
    scene["objects"].push_back({{"name", "Late"}});
    scene["outputs"]["replay"] = json::array({{{"player", "Replay"}, {"offset", 2}}, {{"player", "Late"}, {"offset", 20}}});
    const fs::path file = write(scene, "two.json");
    const fs::path out = folder / "two";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                          " --size 64 --views none --only bake,replay");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Replay: Replay plays Burner.vlp from frame 2, "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Replay: Replay plays Burner.vlp from frame 2, 0 particles"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Replay: Late plays Burner.vlp from frame 20, 0 particles at frame 12"), std::string::npos) << o.out;
    EXPECT_TRUE(fs::exists(out / "replay_frame_0012.png"));
}

// The opacity render reads a replayed bake as well: with the player as its data object the gas
// of the stored frame shows (the texture reads the particles where the file stored them).
TEST_F(VeltraHostRun, TheRenderShowsTheGasOfAReplayedBake) {
    json scene = fireWithReplay();
    scene["outputs"]["render"] = {{"data", "Replay"}, {"size", {128, 128}}};
    const fs::path file = write(scene, "replay_render.json");
    const fs::path out = folder / "replay_render";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                          " --size 64 --views none --only bake,replay,render");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Render: render_frame_0012.png (Replay's gas"), std::string::npos) << o.out;
    EXPECT_GT(gasPixels(picture(out / "render_frame_0012.png")), 150);
}

// The scene's actions run around the computation: a preset saved after the run lands on the
// shelf beside the pictures, and the summary reports it.
TEST_F(VeltraHostRun, TheScenesActionsRunBeforeAndAfterTheFrames) {
    json scene = smallFire();
    scene["actions"] = json::array({{{"action", "savePreset"}, {"emitter", "Burner"}, {"when", "afterRun"}}});
    const fs::path file = write(scene, "actions.json");
    const fs::path out = folder / "actions";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) + " --size 64 --views none --only none");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("  Action: "), std::string::npos) << o.out;
    ASSERT_TRUE(fs::exists(out / "presets"));
    EXPECT_FALSE(fs::is_empty(out / "presets"));
    EXPECT_FALSE(fs::exists(out / "saved-scene.json"));  // --only none

    scene["actions"][0]["emitter"] = "Nobody";
    const Outcome bad = run("run " + quoted(write(scene, "bad_actions.json").string()) + " --out " +
                            quoted((folder / "bad_actions").string()));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("actions[0].emitter"), std::string::npos) << bad.err;
}

// A null object before the burner, removed once the frames are computed: the burner is
// renumbered onto the null's id, as a host renumbers items, and still bakes every frame it
// computed, byte for byte the bake of the same fire without the null.
TEST_F(VeltraHostRun, AnEmitterRenumberedAfterItsFramesStillBakesThem) {
    const fs::path plain = folder / "plain", removed = folder / "removed";
    const std::string options = " --size 64 --views none --only bake";
    const Outcome first = run("run " + quoted(write(smallFire(), "plain.json").string()) + " --out " + quoted(plain.string()) + options);
    ASSERT_EQ(first.status, 0) << first.err;

    json scene = smallFire();
    scene["objects"].insert(scene["objects"].begin(), json{{"name", "Marker"}});
    scene["actions"] = json::array({{{"action", "removeItem"}, {"item", "Marker"}, {"when", "afterRun"}}});
    const Outcome o = run("run " + quoted(write(scene, "removed.json").string()) + " --out " + quoted(removed.string()) + options);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("removeItem: Marker removed; "), std::string::npos) << o.out;
    ASSERT_TRUE(fs::exists(removed / "Burner.vlp")) << o.out;
    EXPECT_EQ(readText(removed / "Burner.vlp"), readText(plain / "Burner.vlp"));
}

// Each output switch turns its step off, from the command line or the scene's "outputs";
// --only keeps the listed ones.
TEST_F(VeltraHostRun, OutputSwitchesTurnStepsOff) {
    struct Case {
        const char* what;
        std::string flags;
        json outputs;
        std::vector<std::string> absent;
        std::vector<std::string> present;
    };
    const std::vector<Case> cases = {
        {"--no-bake", "--no-bake", json::object(), {"Burner.vlp"}, {"Burner.pfx", "render_frame_0012.png", "saved-scene.json"}},
        {"--no-pfx", "--no-pfx", json::object(), {"Burner.pfx"}, {"Burner.vlp"}},
        {"--no-render", "--no-render", json::object(), {"render_frame_0012.png"}, {"Burner.vlp"}},
        {"--no-save-scene", "--no-save-scene", json::object(), {"saved-scene.json"}, {"render_frame_0012.png"}},
        {"scene switches", "", {{"bake", false}, {"pfx", false}, {"render", false}, {"saveScene", false}},
         {"Burner.vlp", "Burner.pfx", "render_frame_0012.png", "saved-scene.json"}, {"frame_0012.png"}},
        {"--only pfx", "--only pfx", json::object(), {"Burner.vlp", "render_frame_0012.png", "saved-scene.json"},
         {"Burner.pfx", "frame_0012.png"}},
        {"--only over the scene's false", "--only bake", {{"bake", false}}, {"Burner.pfx"}, {"Burner.vlp"}},
        {"named file", "--only bake", {{"bake", {{"emitter", "Burner"}, {"file", "fire.vlp"}}}}, {"Burner.vlp"}, {"fire.vlp"}},
        {"render frames", "--only render --render-frames 4,8", json::object(), {"render_frame_0012.png"},
         {"render_frame_0004.png", "render_frame_0008.png"}},
    };
    for (const Case& c : cases) {
        json scene = smallFire();
        scene["outputs"] = c.outputs;
        const fs::path file = write(scene, "switches.json");
        const fs::path out = folder / "switches";
        fs::remove_all(out);
        const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                              " --size 64 --views none --no-contact-sheet --no-animation " + c.flags);
        ASSERT_EQ(o.status, 0) << c.what << ": " << o.err;
        for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(out / name)) << c.what << ": " << name;
        for (const std::string& name : c.present) EXPECT_TRUE(fs::exists(out / name)) << c.what << ": " << name;
    }
}

// Faults of the outputs name the file and the place; nothing is written.
TEST_F(VeltraHostRun, FaultsOfTheOutputsNameThePlace) {
    struct Case {
        json outputs;
        const char* place;
        const char* fault;
    };
    const Case cases[] = {
        {{{"replay", {{"player", "Nobody"}}}}, "outputs.replay.player", "no object \"Nobody\""},
        {{{"render", {{"object", "Nothing"}}}}, "outputs.render.object", "no object \"Nothing\""},
        {{{"render", {{"size", {8, 8}}}}}, "outputs.render.size", "16..4096"},
        {{{"bake", {{"file", "fire.vlp"}}}}, "outputs.bake.file", "needs the \"emitter\""},
        {{{"pfx", {{"emitter", "Burner"}, {"file", "fire.txt"}}}}, "outputs.pfx.file", "a .pfx file name"},
        {{{"gif", true}}, "outputs.gif", "unknown output"},
        {{{"bake", {{"emitter", "Ground"}}}}, "outputs.bake.emitter", "has no VeltraGenerator"},
        // A file the scene names is written into the output folder and nowhere else.
        {{{"bake", {{"emitter", "Burner"}, {"file", "../fire.vlp"}}}}, "outputs.bake.file", "names a folder"},
        {{{"pfx", {{"emitter", "Burner"}, {"file", "/tmp/fire.pfx"}}}}, "outputs.pfx.file", "names a folder"},
        {{{"bake", {{"emitter", "Burner"}, {"file", ".vlp"}}}}, "outputs.bake.file", "hidden file"},
    };
    for (const Case& c : cases) {
        json scene = smallFire();
        scene["outputs"] = c.outputs;
        const fs::path file = write(scene, "bad.json");
        const fs::path out = folder / "bad_out";
        fs::remove_all(out);
        const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()));
        EXPECT_EQ(o.status, 1) << c.place;
        EXPECT_NE(o.err.find(file.string() + ": " + c.place), std::string::npos) << c.place << ": " << o.err;
        EXPECT_NE(o.err.find(c.fault), std::string::npos) << c.place << ": " << o.err;
        EXPECT_FALSE(fs::exists(out)) << c.place;
    }
}

TEST_F(VeltraHostRun, AMissingModuleIsAClearMessage) {
    const fs::path scene = write(smallFire(), "fire.json");
    const fs::path missing = folder / "nowhere" / "veltra.p";
    const Outcome o = run("run " + quoted(scene.string()) + " --module " + quoted(missing.string()) + " --out " +
                          quoted((folder / "out").string()));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("the module " + missing.string() + " does not exist"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST_F(VeltraHostRun, HelpListsTheRunOptions) {
    const Outcome top = run("--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("run"), std::string::npos) << top.out;
    const Outcome help = run("run --help");
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--out", "--module", "--frames", "--pictures", "--views", "--no-sheet", "--size", "--catch-up", "--quiet",
          "--no-contact-sheet", "--no-animation", "--no-bake", "--no-replay", "--no-pfx", "--no-render",
          "--no-save-scene", "--only", "--render-frames", "saved-scene.json"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
    const Outcome none = run("");
    EXPECT_EQ(none.status, 1);  // a command is required
}

// Threads of process `pid` named `name` now (the module names its workers "veltra-worker").
int threadsNamed(pid_t pid, const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        n += comm == name;
    }
    return n;
}

// Under taskset the module computes on the CPUs it was given, not on every CPU of the machine
// (as on a farm node that gives a job a few of its cores): with two CPUs, the host's thread and
// one worker, seen from /proc while it runs; and the bake is the one of an unconstrained run.
TEST_F(VeltraHostRun, UnderTasksetTheWorkersAreTheCpusGiven) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
    }
    if (allowed.size() < 2) GTEST_SKIP() << "this test needs two CPUs";
    json scene = smallFire();
    scene["objects"][0]["servers"][0]["settings"]["Birth Rate"] = 200;  // enough to share out
    const fs::path file = write(scene, "fire.json");

    const fs::path given = folder / "given";
    const std::string cpus = std::to_string(allowed[0]) + "," + std::to_string(allowed[1]);
    const std::string hostPath = kHost.string(), filePath = file.string(), outPath = given.string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execlp("taskset", "taskset", "-c", cpus.c_str(), hostPath.c_str(), "run", filePath.c_str(), "--out",
                 outPath.c_str(), "--only", "bake", "--quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The workers live from the first frame step to the end of the run: sampled all along.
    int most = 0, status = 0;
    for (;;) {
        most = std::max(most, threadsNamed(pid, "veltra-worker"));
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        ::usleep(1000);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "taskset veltra-host ended with " << status;
    EXPECT_EQ(most, 1) << "workers beside the host's thread, on 2 CPUs";

    const fs::path free = folder / "free";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(free.string()) + " --only bake --quiet");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string bake = readText(given / "Burner.vlp");
    EXPECT_FALSE(bake.empty());
    EXPECT_TRUE(bake == readText(free / "Burner.vlp")) << "the bake on 2 CPUs differs from the bake on all";
}

// Item names become file names inside the output folder, whatever they hold: an emitter named
// "../escaped" writes no file beside the folder (it used to overwrite ../escaped.vlp), and two
// emitters whose names give the same file each get their own. The summary names the files
// written.
TEST_F(VeltraHostRun, FilesNamedFromItemsStayInsideTheOutputFolder) {
    json scene = smallFire();
    objectNamed(scene, "Burner")["name"] = "../escaped";
    json second = objectNamed(scene, "../escaped");
    second["name"] = "a/b";
    second["mesh"]["center"] = {1.5, 0.08, 0};
    scene["objects"].push_back(second);
    second["name"] = "a_b";
    second["mesh"]["center"] = {-1.5, 0.08, 0};
    scene["objects"].push_back(second);
    const fs::path file = write(scene, "names.json");
    const fs::path out = folder / "deep" / "out";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                          " --only bake,pfx --pictures none --no-sheet");
    ASSERT_EQ(o.status, 0) << o.err;
    for (const fs::path& outside : {folder / "deep" / "escaped.vlp", folder / "escaped.vlp", folder / "deep" / "escaped.pfx",
                                    out / "a" / "b.vlp"})
        EXPECT_FALSE(fs::exists(outside)) << outside;
    for (const char* name : {"_._escaped.vlp", "_._escaped.pfx", "a_b.vlp", "a_b-2.vlp", "a_b.pfx", "a_b-2.pfx"}) {
        EXPECT_TRUE(fs::exists(out / name)) << name;
        EXPECT_NE(o.out.find(std::string(": ") + name + " ("), std::string::npos) << name << "\n" << o.out;
    }
    EXPECT_NE(readText(out / "a_b.vlp"), readText(out / "a_b-2.vlp")) << "each emitter's own bake";
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            EXPECT_TRUE(entry.path().parent_path() == out || entry.path().parent_path() == folder) << entry.path();
        }
    }
}

// Every finite position of a path export (.pfx: a header, then per path a 24-byte record and,
// when it spans frames, x, y, z floats per point); the count of points that are not finite.
std::size_t nonFinitePfxPoints(const std::string& pfx, std::size_t* points) {
    std::size_t bad = 0, at = 12;
    *points = 0;
    const std::int32_t paths = bigEndianAt(pfx, 4);
    for (std::int32_t i = 0; i < paths && at + 24 <= pfx.size(); ++i) {
        const std::int32_t first = bigEndianAt(pfx, at), last = bigEndianAt(pfx, at + 4), span = bigEndianAt(pfx, at + 8);
        at += 24;
        if (first == last) continue;
        for (std::int32_t k = 0; k < span && at + 12 <= pfx.size(); ++k, at += 12, ++*points)
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t word = static_cast<std::uint32_t>(bigEndianAt(pfx, at + 4 * c));
                float f;
                std::memcpy(&f, &word, sizeof f);
                if (!std::isfinite(f)) ++bad;
            }
    }
    return bad;
}

// Absurd values an envelope can still carry end a frame and bake finite particles: a "Vortexes
// probability" of 1e9 used to run one birth test per unit for ever (the run is bounded by a
// timeout here), and a "Heat Power" or "Wind" of 1e308 baked NaN positions with exit 0.
TEST_F(VeltraHostRun, AbsurdSettingsNeitherHangNorBakeNaN) {
    const struct {
        const char* label;
        json value;
    } cases[] = {
        {"Vortexes probability", 1e9},
        {"Vortexes probability", {{"keys", {{0, 0.1}, {12, 1e308}}}}},
        {"Heat Power", 1e308},
        {"Wind", {1e308, -1e308, 1e308}},
    };
    for (const auto& c : cases) {
        json scene = smallFire();
        objectNamed(scene, "Burner")["servers"][0]["settings"][c.label] = c.value;
        const fs::path file = write(scene, "absurd.json");
        const fs::path out = folder / "absurd";
        fs::remove_all(out);
        const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                              " --only pfx --pictures none --no-sheet", 120);
        ASSERT_EQ(o.status, 0) << c.label << " " << c.value << ": " << o.err;
        std::size_t points = 0;
        EXPECT_EQ(nonFinitePfxPoints(readText(out / "Burner.pfx"), &points), 0u) << c.label << " " << c.value;
        EXPECT_GT(points, 100u) << c.label;
    }
}

// Every value of a bake's particle records that is not finite (.vlp: version, gradient flag,
// the gradient section when flagged, then per frame its number, its count and 28-byte records of
// id, x, y, z, age, life span and alpha); the records read go to *particles.
std::size_t nonFiniteVlpValues(const std::string& vlp, std::size_t* particles) {
    std::size_t at = 8, bad = 0;
    *particles = 0;
    auto floatAt = [&](std::size_t offset) {
        const std::uint32_t word = static_cast<std::uint32_t>(bigEndianAt(vlp, offset));
        float f = 0.0f;
        std::memcpy(&f, &word, sizeof f);
        return f;
    };
    if (bigEndianAt(vlp, 4) == 1) at += 8 + 28 * static_cast<std::size_t>(bigEndianAt(vlp, 12));
    const std::int32_t frames = bigEndianAt(vlp, at);
    at += 4;
    for (std::int32_t f = 0; f < frames && at + 8 <= vlp.size(); ++f) {
        const std::int32_t count = bigEndianAt(vlp, at + 4);
        at += 8;
        for (std::int32_t i = 0; i < count && at + 28 <= vlp.size(); ++i, at += 28) {
            ++*particles;
            for (std::size_t field : {4u, 8u, 12u, 24u}) bad += !std::isfinite(floatAt(at + field));
        }
    }
    return bad;
}

// Settings that used to overflow the motion into infinities and NaN positions (a tiny "Object
// Size" under a wind; a "Get Velocity from Emitter" of 1e9 on a moving emitter, multiplied into
// the particles' inherited velocity every frame) bake only finite values, and the same bytes on
// one CPU as on all of them.
TEST_F(VeltraHostRun, OverflowingSettingsBakeFiniteValuesOnAnyNumberOfCpus) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int firstCpu = 0;
    while (firstCpu < CPU_SETSIZE && !CPU_ISSET(firstCpu, &mine)) ++firstCpu;
    const struct {
        const char* name;
        json settings;
        bool moving;
    } cases[] = {
        {"a tiny Object Size under a wind", {{"Object Size", 1e-300}, {"Wind", {1.0, 0.0, 0.5}}}, false},
        {"a huge inherited velocity", {{"Get Velocity from Emitter", 1e9}}, true},
        {"both", {{"Object Size", 1e-300}, {"Wind", {1.0, 0.0, 0.5}}, {"Get Velocity from Emitter", 1e9}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json scene = smallFire();
        json& burner = objectNamed(scene, "Burner");
        for (const auto& [label, value] : c.settings.items()) burner["servers"][0]["settings"][label] = value;
        if (c.moving) {
            burner["motion"]["position"] = {{{"frame", 0}, {"value", {0.0, 0.0, 0.0}}},
                                            {{"frame", 12}, {"value", {1.2, 0.0, 0.3}}}};
        }
        const fs::path file = write(scene, "overflow.json");
        std::string bakes[2];
        for (int one = 0; one < 2; ++one) {
            const fs::path out = folder / (one ? "one" : "all");
            fs::remove_all(out);
            const std::string first = one ? "taskset -c " + std::to_string(firstCpu) + " " : "";
            const Outcome o = testing::runHost(
                folder, "run " + quoted(file.string()) + " --out " + quoted(out.string()) + " --only bake --quiet", first);
            ASSERT_EQ(o.status, 0) << o.err;
            bakes[one] = readText(out / "Burner.vlp");
            std::size_t particles = 0;
            EXPECT_EQ(nonFiniteVlpValues(bakes[one], &particles), 0u) << (one ? "one CPU" : "all CPUs");
            EXPECT_GT(particles, 100u);
        }
        EXPECT_TRUE(bakes[0] == bakes[1]) << "the bake on one CPU differs from the bake on all";
    }
}

// A scene asking for more particles than the memory holds (every "Birth Rate" and "Life Span" at
// the module's limits, a million of each, over three frames) under a 600 MB address-space limit:
// played frame by frame and caught up in one go, the run ends with a clear message and status 1,
// not a crash or a hang, and writes no bake. The sanitizers reserve terabytes of address space:
// not there. Played frame by frame it used to take half a minute, the viewport recorder trying
// a failing allocation for each of the million points of every frame.
TEST_F(VeltraHostRun, AScenePastTheMemoryEndsWithAClearMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#endif
    json scene = smallFire();
    json& settings = objectNamed(scene, "Burner")["servers"][0]["settings"];
    settings["Birth Rate"] = 1000000;
    settings["Particle/Life Span"] = 1000000;
    scene["preview"] = {{"start", 0}, {"end", 2}};
    const fs::path file = write(scene, "huge.json");
    for (const char* mode : {"", " --catch-up"}) {
        const fs::path out = folder / "huge";
        fs::remove_all(out);
        const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()) +
                                  " --only bake --pictures none --no-sheet" + mode,
                              300, "ulimit -v 600000; ");
        EXPECT_EQ(o.status, 1) << mode << ": " << o.err;
        // Either the allocation fails under the limit, or, on a machine with less memory free
        // than the run's estimate, the run is refused before it starts: both say so.
        const bool ranOut = o.err.find("out of memory") != std::string::npos;
        const bool refused = o.err.find("this machine has free") != std::string::npos;
        EXPECT_TRUE(ranOut || refused) << mode << ": " << o.err;
        EXPECT_NE(o.err.find("Birth Rate"), std::string::npos) << mode << ": what to lower";
        EXPECT_FALSE(fs::exists(out / "Burner.vlp")) << mode;
    }
}

// The fire and steam examples over their whole ranges, saved and run again from the saved scene:
// the bakes are the same bytes. Their "Collision bounce" and "Collision slide" (0.8, 0.9, ...)
// are not exact in single precision, the precision of a scene block, and used to come back one
// float step off, which moved the particles that bounce.
TEST_F(VeltraHostRun, TheExamplesSavedScenesBakeTheSameBytes) {
    for (const char* example : {"fire", "steam"}) {
        const fs::path scene = fs::path(VELTRA_SOURCE_DIR) / "examples" / example / "scene.json";
        const fs::path first = folder / (std::string(example) + "_first"), second = folder / (std::string(example) + "_again");
        const std::string flags = " --only bake,saveScene --pictures none --no-sheet";
        const Outcome a = run("run " + quoted(scene.string()) + " --out " + quoted(first.string()) + flags, 300);
        ASSERT_EQ(a.status, 0) << example << ": " << a.err;
        const Outcome b = run("run " + quoted((first / "saved-scene.json").string()) + " --out " + quoted(second.string()) + flags, 300);
        ASSERT_EQ(b.status, 0) << example << ": " << b.err;
        std::size_t bakes = 0;
        for (const auto& entry : fs::directory_iterator(first)) {
            if (entry.path().extension() != ".vlp") continue;
            ++bakes;
            const std::string bytes = readText(entry.path());
            EXPECT_GT(bytes.size(), 1000u) << entry.path();
            EXPECT_TRUE(bytes == readText(second / entry.path().filename())) << example << ": " << entry.path().filename();
        }
        EXPECT_EQ(bakes, 1u) << example;
    }
}

// A player's block names its bake relative to the output folder, so the saved scene still finds
// it after the folder has moved: it used to store the absolute path, and the moved scene's player
// silently held nothing.
TEST_F(VeltraHostRun, AMovedOutputFolderKeepsItsReplays) {
    const fs::path scene = write(fireWithReplay(), "fire.json");
    const fs::path first = folder / "first", moved = folder / "elsewhere" / "moved";
    const std::string flags = " --only bake,replay,saveScene --pictures none --no-sheet --views none";
    const Outcome a = run("run " + quoted(scene.string()) + " --out " + quoted(first.string()) + flags, 120);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(readText(first / "saved-scene.json").find(first.string()), std::string::npos) << "no absolute path of the folder";
    fs::create_directories(moved.parent_path());
    fs::rename(first, moved);
    const Outcome b = run("run " + quoted((moved / "saved-scene.json").string()) + " --out " + quoted((folder / "again").string()) +
                              " --only saveScene --pictures none --no-sheet --views none",
                          120);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("Replay: VeltraPlayer, holds frames 5 to 17"), std::string::npos) << b.out;
}

// veltra-host run on a terminal of its own (so that it draws its progress bars), held at step
// `hold` ("<window title>@<step>", the host's VELTRA_HOST_HOLD_AT) and sent Ctrl-C (SIGINT) once
// its output says it is held there. The run cannot pass that step before the signal has arrived,
// so the signal lands inside the stage however loaded the machine is. The run is killed if it
// has not ended `limitSeconds` after starting. Answers the exit status (-1 when it did not exit
// by itself) and everything it printed.
// `whileHeld` runs while the run waits at its hold, before the signal; `signals` are sent in
// turn, each once the run said it was held (the first) or once it printed `after` (the others).
Outcome interruptedRun(const std::vector<std::string>& arguments, const std::string& hold, int limitSeconds = 60,
                       const std::function<void()>& whileHeld = {}, std::vector<int> signals = {SIGINT},
                       const std::string& after = "") {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        ::setenv("VELTRA_HOST_HOLD_AT", hold.c_str(), 1);
        // A test started in the background inherits Ctrl-C ignored, and so would the run.
        ::signal(SIGINT, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kHost.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kHost.c_str(), argv.data());
        ::_exit(127);
    }
    const std::string firstHold = hold.substr(0, hold.find(';'));
    const std::size_t at = firstHold.rfind('@');
    const std::string held = "held at step " + firstHold.substr(at + 1) + " of \"" + firstHold.substr(0, at) + "\" until Ctrl-C";
    Outcome o;
    bool sent = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the terminal closed: the run ended
            o.out.append(buffer, static_cast<std::size_t>(n));
            if (!sent && o.out.find(held) != std::string::npos) {
                if (whileHeld) whileHeld();
                ::kill(pid, signals.front());
                signals.erase(signals.begin());
                sent = true;
            } else if (sent && !signals.empty() && o.out.find(after, o.out.find(held)) != std::string::npos) {
                ::kill(pid, signals.front());
                signals.erase(signals.begin());
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(limitSeconds)) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ::close(master);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (!sent) o.err = "the run never said \"" + held + "\"";
    return o;
}

// Ctrl-C in every stage of a run stops it at the stage's next step: the run keeps only what is
// whole, says "Cancelled" and what was written, and exits 130. It used to be ignored while the
// bake and the render ran (both went on to the end and wrote everything), and with --catch-up
// it ended the process at once without a word.
TEST_F(VeltraHostRun, CtrlCStopsEveryStageAndExits130) {
    json fire = smallFire();
    fire["outputs"]["render"] = {{"frames", "all"}, {"size", {64, 64}}};
    const fs::path scene = write(fire, "fire.json");
    const struct {
        const char* name;
        std::vector<std::string> flags;
        const char* hold;           // the step of the stage's progress window the signal lands in
        const char* said;           // in the summary
        std::vector<const char*> written, left;  // files kept whole, and files not written
        // Not in the output: claims of what was not done. Caught up, the module stopped in its
        // own window, so the run cannot know how far; a stopped bake leaves no file to hold frames.
        std::vector<const char*> unsaid = {};
    } cases[] = {
        {"playing", {"--only", "bake"}, "Playing Frames@6", "Cancelled: the frames after", {"Burner.vlp"}, {}},
        {"catching up", {"--only", "bake", "--catch-up"}, "Computing Frames@6",
         "Cancelled while the frames were computed: no output was written", {}, {"Burner.vlp"},
         {"13 computed", "particles at frame"}},
        {"baking", {"--only", "bake"}, "Writting Particles Data to the File@6",
         "Cancelled: Burner.vlp was not written: the bake was stopped", {}, {"Burner.vlp"}, {"The file holds"}},
        {"rendering", {"--only", "render"}, "Rendering@20", "was not written: the render was stopped", {},
         {"render_frame_0000.png", "render_frame_0012.png"}},
    };
    for (const auto& c : cases) {
        const fs::path out = folder / (std::string("cancel_") + c.name);
        std::vector<std::string> arguments = {"run", scene.string(), "--out", out.string(), "--pictures", "none", "--no-sheet"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const Outcome o = interruptedRun(arguments, c.hold);
        ASSERT_EQ(o.err, "") << c.name << "\n" << o.out;
        EXPECT_EQ(o.status, 130) << c.name << "\n" << o.out;
        EXPECT_NE(o.out.find("Ctrl-C"), std::string::npos) << c.name;
        EXPECT_NE(o.out.find(c.said), std::string::npos) << c.name << "\n" << o.out;
        for (const char* claim : c.unsaid) EXPECT_EQ(o.out.find(claim), std::string::npos) << c.name << "\n" << o.out;
        for (const char* f : c.written) EXPECT_GT(fs::exists(out / f) ? fs::file_size(out / f) : 0u, 1000u) << c.name << ": " << f;
        for (const char* f : c.left) EXPECT_FALSE(fs::exists(out / f)) << c.name << ": " << f;
        if (!fs::exists(out)) continue;
        for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

// The default output folder is named from the scene file's name as an item's files are: a name
// of dots, or "scene.json" reached through "..", never leads out of veltra-out/ (it used to be
// veltra-out/.., so the run wrote into the current folder).
TEST_F(VeltraHostRun, TheDefaultOutputFolderStaysInsideVeltraOut) {
    fs::create_directories(folder / "shots" / "sub");
    const struct {
        const char* scene;     // relative to the current folder
        const char* expected;  // the folder the saved scene lands in
    } cases[] = {
        {"...json", "veltra-out/_."},
        {"..json", "veltra-out/_"},
        {".hidden.json", "veltra-out/_hidden"},
        {"shots/sub/../scene.json", "veltra-out/shots"},
        {"fire.json", "veltra-out/fire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        fs::remove_all(folder / "veltra-out");
        write(smallFire(), c.scene);
        const Outcome o = run("run " + quoted(c.scene) + " --only saveScene --pictures none", 0, "cd " + quoted(folder.string()) + " && ");
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(fs::exists(folder / c.expected / "saved-scene.json")) << o.out;
        EXPECT_FALSE(fs::exists(folder / "saved-scene.json")) << "written outside veltra-out/";
        EXPECT_FALSE(fs::exists(folder / "shots" / "saved-scene.json")) << "written outside veltra-out/";
    }
}

// An input of the run (the scene, a mesh) that is one of the files the run would write is
// refused before anything is computed, and stays as it was.
TEST_F(VeltraHostRun, AnInputAmongTheFilesTheRunWritesIsRefusedBeforeAnythingIsComputed) {
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const struct {
        const char* scene;
        std::vector<std::string> flags;
    } cases[] = {
        {"saved-scene.json", {"--only", "saveScene"}},
        {"viewer.html", {"--only", "viewer"}},
        {"Burner.vlp", {"--only", "bake"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        const fs::path scene = write(smallFire(), "out/" + std::string(c.scene));
        const std::string before = readText(scene);
        std::string arguments = "run " + quoted(scene.string()) + " --out " + quoted(out.string()) + " --pictures none";
        for (const std::string& f : c.flags) arguments += " " + f;
        const Outcome o = run(arguments);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(scene.string() + " is one of the files written into"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("computed in"), std::string::npos) << "nothing is computed\n" << o.out;
        EXPECT_EQ(readText(scene), before);
        fs::remove(scene);
    }
    // The same scene beside the files, under a name the run does not write, runs.
    const fs::path beside = write(smallFire(), "out/shot.json");
    EXPECT_EQ(run("run " + quoted(beside.string()) + " --out " + quoted(out.string()) + " --only saveScene --pictures none").status, 0);
}

// Two runs into one folder would mix their files: while a run holds the folder, a second run
// or a conversion into it is refused at once, saying why; once the first ended, the folder is
// free again.
TEST_F(VeltraHostRun, ASecondRunIntoTheSameFolderIsRefusedWhileTheFirstHoldsIt) {
    const fs::path scene = write(smallFire(), "fire.json"), out = folder / "out";
    ASSERT_EQ(run("run " + quoted(scene.string()) + " --out " + quoted((folder / "baked").string()) + " --only bake --pictures none").status, 0);
    Outcome second, conversion, check;
    const Outcome first = interruptedRun({"run", scene.string(), "--out", out.string(), "--only", "bake", "--pictures", "none"},
                                         "Playing Frames@4", 60, [&] {
                                             second = run("run " + quoted(scene.string()) + " --out " + quoted(out.string()) +
                                                          " --only bake --pictures none");
                                             conversion = run("convert " + quoted((folder / "baked" / "Burner.vlp").string()) +
                                                              " --to ply --out " + quoted(out.string()));
                                             check = run("run --check " + quoted(scene.string()) + " --out " + quoted(out.string()));
                                         });
    ASSERT_EQ(first.err, "") << first.out;
    EXPECT_EQ(first.status, 130) << first.out;
    for (const Outcome* o : {&second, &conversion, &check}) {
        EXPECT_EQ(o->status, 1) << o->out << o->err;
        EXPECT_NE(o->err.find("another veltra-host is writing into"), std::string::npos) << o->err;
        EXPECT_NE(o->err.find(out.string()), std::string::npos) << o->err;
    }
    EXPECT_TRUE(fs::exists(out / "Burner.vlp")) << "the first run's bake of the frames it reached";
    // What a killed run left under a temporary name goes with the next run that holds the folder.
    const fs::path left = out / "Burner.vlp.0123456789ab.part";
    std::ofstream(left) << "cut short";
    EXPECT_EQ(run("run " + quoted(scene.string()) + " --out " + quoted(out.string()) + " --only bake --pictures none").status, 0)
        << "the folder is free once the first run ended";
    EXPECT_FALSE(fs::exists(left));
}

// A farm's SIGTERM (Slurm's, at a job's time limit) is Ctrl-C: the stage stops at its next step,
// whole files stay, no temporary file is left, and the status is 143.
TEST_F(VeltraHostRun, SigtermStopsAsCtrlCDoesAndExits143) {
    const fs::path scene = write(smallFire(), "fire.json");
    const struct {
        const char* name;
        const char* hold;
        const char* said;
        std::vector<const char*> written, left;
    } cases[] = {
        {"playing", "Playing Frames@6", "Cancelled: the frames after", {"Burner.vlp"}, {}},
        {"baking", "Writting Particles Data to the File@6", "Cancelled: Burner.vlp was not written: the bake was stopped", {},
         {"Burner.vlp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder / (std::string("term_") + c.name);
        const Outcome o = interruptedRun({"run", scene.string(), "--out", out.string(), "--pictures", "none", "--only", "bake"},
                                         c.hold, 60, {}, {SIGTERM});
        ASSERT_EQ(o.err, "") << o.out;
        EXPECT_EQ(o.status, 143) << o.out;
        EXPECT_NE(o.out.find("SIGTERM"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
        for (const char* f : c.written) EXPECT_GT(fs::exists(out / f) ? fs::file_size(out / f) : 0u, 1000u) << f;
        for (const char* f : c.left) EXPECT_FALSE(fs::exists(out / f)) << f;
        if (fs::exists(out)) {
            for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        }
    }
}

// After Ctrl-C stopped the frames, the outputs of the frames reached are written; a second
// Ctrl-C (here SIGTERM) stops the rest at once: the bake being written is given up, the outputs
// after it are left out, the summary says so, and no temporary file is left.
TEST_F(VeltraHostRun, ASecondRequestStopsTheRemainingStagesAtOnce) {
    const fs::path scene = write(smallFire(), "fire.json"), out = folder / "out";
    const Outcome o = interruptedRun({"run", scene.string(), "--out", out.string(), "--pictures", "none", "--only", "bake,pfx,saveScene"},
                                     "Playing Frames@8;Writting Particles Data to the File@3", 60, {}, {SIGINT, SIGTERM},
                                     "held at step 3 of \"Writting");
    ASSERT_EQ(o.err, "") << o.out;
    EXPECT_EQ(o.status, 130) << "the first request's status\n" << o.out;
    EXPECT_NE(o.out.find("stopping the rest at once"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Cancelled: the frames after"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Burner.vlp was not written"), std::string::npos) << o.out;
    for (const char* f : {"Burner.vlp", "Burner.pfx", "saved-scene.json"}) EXPECT_FALSE(fs::exists(out / f)) << f;
    if (fs::exists(out)) {
        for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

// A bake that cannot be written (the file outgrows the size limit the shell sets, as on a full
// disk): the run stops with status 1 and says why, and leaves nothing under the bake's name,
// neither the file nor a part of it. The pictures before it are small enough to be written.
TEST_F(VeltraHostRun, ABakeThatCannotBeWrittenFailsTheRunAndLeavesNoFile) {
    json scene = smallFire();
    scene["preview"] = {{"start", 0}, {"end", 24}};  // a bake of about 230 kB
    const fs::path file = write(scene, "fire.json");
    const fs::path out = folder / "out";
    const fs::path err = folder / "stderr.txt";
    const std::string command = "bash -c " + quoted("ulimit -f 64; exec " + quoted(kHost.string()) + " run " +
                                                    quoted(file.string()) + " --out " + quoted(out.string()) +
                                                    " --only bake --size 128") +
                                " >/dev/null 2>" + quoted(err.string());
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(raw != -1 && WIFEXITED(raw)) << "the run ended by a signal, not by itself";
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string messages = readText(err);
    EXPECT_NE(messages.find("Cannot write the file"), std::string::npos) << messages;
    EXPECT_NE(messages.find("cannot bake"), std::string::npos) << messages;
    EXPECT_TRUE(fs::exists(out / "frame_0024.png")) << "the stages before the bake were written";
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().rfind("Burner.vlp", 0), std::string::npos) << entry.path();
}

// A full disk (here the shell's file size limit) while an output is written: the message names
// the file as the user knows it, with the reason, and the summary still says what the run did
// before it stopped. The messages used to name the temporary file ("frame_0030.png.part"), libpng
// printed its own line, and the run stopped without a summary.
TEST_F(VeltraHostRun, AFullDiskNamesTheFileItCouldNotWriteAndStillSummarises) {
    json scene = smallFire();
    scene["preview"] = {{"start", 0}, {"end", 30}};
    const fs::path file = write(scene, "fire.json");
    const struct {
        const char* only;
        const char* file;  // the output that cannot be written
        const char* said;  // in the fault, after the file's name
    } cases[] = {
        {"bake", "Burner.vlp", ": Burner: \"Bake Particles\": Cannot write the file (File too large)"},
        {"saveScene", "saved-scene.json", ""},
        {"animation", "animation.gif", ": Write failed"},
        {"render", "render_frame_0030.png", ": File too large"},
        {"viewer", "viewer.html", ""},
        {"points", "Burner_0030.ply", ""},
    };
    for (const auto& c : cases) {
        const fs::path out = folder / c.only;
        const fs::path err = folder / "stderr.txt", stdoutFile = folder / "stdout.txt";
        const std::string command = "bash -c " + quoted("ulimit -f 8; exec " + quoted(kHost.string()) + " run " +
                                                        quoted(file.string()) + " --out " + quoted(out.string()) +
                                                        " --only " + c.only + " --pictures none --no-sheet --size 64") +
                                    " >" + quoted(stdoutFile.string()) + " 2>" + quoted(err.string());
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(raw != -1 && WIFEXITED(raw)) << c.only << ": the run ended by a signal";
        EXPECT_EQ(WEXITSTATUS(raw), 1) << c.only;
        const std::string messages = readText(err), summary = readText(stdoutFile);
        EXPECT_NE(messages.find((out / c.file).string() + c.said), std::string::npos) << c.only << "\n" << messages;
        EXPECT_EQ(messages.find(".part"), std::string::npos) << c.only << "\n" << messages;
        EXPECT_EQ(messages.find("libpng"), std::string::npos) << c.only << "\n" << messages;
        EXPECT_NE(summary.find("Burner: VeltraGenerator, simulated from frame 0"), std::string::npos) << c.only << "\n" << summary;
        EXPECT_NE(summary.find("Stopped by the fault below"), std::string::npos) << c.only << "\n" << summary;
        EXPECT_FALSE(fs::exists(out / c.file)) << c.only;
        if (!fs::exists(out)) continue;
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_TRUE(entry.path().extension() != ".part" && entry.path().extension() != ".tmp") << entry.path();
    }
}

// The summary counts an emitter's particles alone: the vortex centres it draws are not
// particles (an emitter that bears none used to report its vortices as particles).
TEST_F(VeltraHostRun, TheSummaryCountsParticlesNotVortices) {
    json scene = smallFire();
    json& settings = objectNamed(scene, "Burner")["servers"][0]["settings"];
    settings["Birth Rate"] = 0;
    settings["Vortexes probability"] = 3;
    const fs::path file = write(scene, "vortices.json");
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted((folder / "v").string()) +
                          " --only saveScene --pictures none --no-sheet", 120);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Burner: VeltraGenerator, simulated from frame 0, 0 particles at frame 12"), std::string::npos) << o.out;
}

// What the scene cannot give is a warning in the summary and the exit status 2, unless its
// outputs say "keepGoing": a player whose bake is missing or damaged (it used to show nothing, or
// print a line on stderr, and exit 0), an emitter on a mesh of points without polygons (it used
// to write an empty bake and exit 0).
TEST_F(VeltraHostRun, WhatTheSceneCannotGiveIsAWarningAndExit2) {
    const fs::path fire = write(fireWithReplay(), "fire.json");
    const fs::path first = folder / "first";
    const Outcome a = run("run " + quoted(fire.string()) + " --out " + quoted(first.string()) +
                              " --only bake,replay,saveScene --pictures none --no-sheet --views none",
                          120);
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string bake = readText(first / "Burner.vlp");
    json saved = json::parse(readText(first / "saved-scene.json"));
    json points = smallFire();
    objectNamed(points, "Burner")["mesh"] = {{"points", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}}};
    objectNamed(points, "Burner").erase("weightMaps");
    objectNamed(points, "Burner")["servers"][0]["settings"].erase("Emission WeightMap");

    const struct {
        const char* name;
        std::function<void(const fs::path& out)> prepare;  // writes scene.json into the folder
        const char* warning;
    } cases[] = {
        {"missing bake", [&](const fs::path& out) { std::ofstream(out / "scene.json") << saved.dump(); },
         "Warning: the file \"Burner.vlp\" could not be read"},
        {"damaged bake",
         [&](const fs::path& out) {
             std::ofstream(out / "scene.json") << saved.dump();
             std::ofstream(out / "Burner.vlp", std::ios::binary) << bake.substr(0, bake.size() / 2);
         },
         "Warning: Particle file ended early or is damaged: Burner.vlp"},
        {"points only", [&](const fs::path& out) { std::ofstream(out / "scene.json") << points.dump(); },
         "Warning: Burner: its mesh has points but no polygons"},
    };
    for (const auto& c : cases) {
        for (const bool keepGoing : {false, true}) {
            const fs::path out = folder / (std::string(c.name) + (keepGoing ? " going" : ""));
            fs::create_directories(out);
            c.prepare(out);
            if (keepGoing) {
                json scene = json::parse(readText(out / "scene.json"));
                scene["outputs"]["keepGoing"] = true;
                std::ofstream(out / "scene.json") << scene.dump();
            }
            const Outcome o = run("run " + quoted((out / "scene.json").string()) + " --out " + quoted((out / "run").string()) +
                                      " --only saveScene --pictures none --no-sheet --views none",
                                  120);
            EXPECT_EQ(o.status, keepGoing ? 0 : 2) << c.name << "\n" << o.out << o.err;
            EXPECT_NE(o.out.find(c.warning), std::string::npos) << c.name << "\n" << o.out;
        }
    }
}

// Mistakes on the command line are refused with the flag they are in, before anything runs: a
// mistyped command used to read "A subcommand is required", `--out ""` and `--only bake
// --no-bake` passed silently, and a render frame outside the run blamed the scene file.
TEST_F(VeltraHostRun, CommandLineMistakesNameTheirFlag) {
    json withRender = smallFire();
    withRender["outputs"]["render"] = {{"frames", {500}}};
    const fs::path fire = write(smallFire(), "fire.json"), rendered = write(withRender, "render.json");
    const std::string scene = quoted(fire.string());
    const fs::path out = folder / "mistakes";
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"rnu " + scene, "\"rnu\" is not a command"},
        {"run " + scene + " --out ''", "--out: expected a folder"},
        {"run " + scene + " --out " + quoted(out.string()) + " --only bake --no-bake", "--only bake and --no-bake contradict"},
        {"run " + scene + " --out " + quoted(out.string()) + " --pictures 500", "--pictures: no frame of the run is asked for"},
        {"run " + scene + " --out " + quoted(out.string()) + " --render-frames 500",
         "--render-frames: no frame of the run is asked for (the run computes frames 0 to 12"},
        {"run " + quoted(rendered.string()) + " --out " + quoted(out.string()),
         rendered.string() + ": outputs.render.frames: no frame of the run is asked for"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.arguments, 120);
        EXPECT_EQ(o.status, 1) << c.arguments << "\n" << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << c.arguments << "\n" << o.err;
        EXPECT_FALSE(fs::exists(out)) << c.arguments;
    }
}

// Negative frames keep four digits after the sign in file names, so that they sort and read as
// the others do (frame_-010.png before).
TEST_F(VeltraHostRun, NegativeFramesNameTheirPicturesWithFourDigits) {
    const fs::path scene = write(smallFire(), "fire.json");
    const fs::path out = folder / "negative";
    const Outcome o = run("run " + quoted(scene.string()) + " --out " + quoted(out.string()) +
                              " --frames -12:-10 --pictures all --views none --only none",
                          120);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"frame_-0012.png", "frame_-0011.png", "frame_-0010.png"}) EXPECT_TRUE(fs::exists(out / name)) << name;
}

// A run whose frames cannot fit in memory is refused with the figure before anything is
// computed: "Birth Rate" 1,000,000 over 200 frames used to grow until the system killed it.
TEST_F(VeltraHostRun, ARunThatCannotFitIsRefusedWithTheFigure) {
    json scene = smallFire();
    scene["preview"] = {{"start", 0}, {"end", 200}};
    objectNamed(scene, "Burner")["servers"][0]["settings"]["Birth Rate"] = 1000000;
    const fs::path file = write(scene, "huge.json");
    const fs::path out = folder / "huge";
    const Outcome o = run("run " + quoted(file.string()) + " --out " + quoted(out.string()), 60);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("the run would keep about "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Burner: 1000000 a frame"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace veltra::host
