// `veltra-host wedge` on the local scheduler, as an artist runs it: a 2x2 wedge of a tiny fire,
// the scenes and runs it makes, its sheet and list, its exit status when a variation fails, and
// what it refuses before anything runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/pictures/contact_sheet.h"
#include "host/services/png_image.h"
#include "tests/e2e/cli_files.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::kHost;
using testing::quoted;
using testing::readText;
const fs::path kExample = testing::kFireExample;

struct Wedge : ::testing::Test {
    fs::path folder;
    using Outcome = testing::HostOutcome;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kHost)) << kHost << " is not built";
        folder = testing::freshTestFolder("veltra_wedge_e2e_");
        fs::create_directories(folder / "scene");
    }
    void TearDown() override { fs::remove_all(folder); }

    // The fire example over frames 0..5 with only its small outputs: the perspective view of the
    // last frame (64 pixels) and the bake. A pad beside it is a mesh file relative to the scene.
    fs::path tinyFire() const {
        std::ifstream in(kExample);
        json scene = json::parse(in);
        scene["preview"] = {{"start", 0}, {"end", 5}};
        scene["outputs"] = {{"contactSheet", false}, {"animation", false}, {"render", false}, {"viewer", false},
                            {"pfx", false}, {"vdb", false}, {"points", false}, {"saveScene", false},
                            {"pictures", {{"size", 64}, {"views", {"perspective"}}, {"sheet", false}}}};
        scene["objects"].push_back({{"name", "Pad"}, {"mesh", {{"file", "meshes/pad.obj"}}}});
        fs::create_directories(folder / "scene" / "meshes");
        std::ofstream(folder / "scene" / "meshes" / "pad.obj") << "v 2 0 2\nv 3 0 2\nv 3 0 3\nv 2 0 3\nf 1 2 3 4\n";
        const fs::path file = folder / "scene" / "scene.json";
        std::ofstream(file) << scene.dump(2);
        return file;
    }
    Outcome run(const std::string& arguments, const std::string& shellFirst = "") const {
        return testing::runHost(folder, arguments, shellFirst);
    }
};

TEST_F(Wedge, TwoByTwoMakesAScenePerVariationRunsThemAndComparesThemOnOneSheet) {
    const fs::path scene = tinyFire();
    const fs::path out = folder / "wedge";
    // The bake of 300 particles a frame living 60 frames (about 170 kB) outgrows the file size
    // limit (150 blocks: 75 kB in 512-byte blocks, 150 kB in 1 kB ones); the other three fit.
    const Outcome o = run("wedge " + quoted(scene.string()) + " --vary 'Burner/Birth Rate=2,300' --vary " +
                              "'Burner/Particle/Life Span=1:60:59' --jobs 2 --out " + quoted(out.string()),
                          "ulimit -f 150; ");
    // 10 + one variation failed.
    ASSERT_EQ(o.status, 11) << o.out << o.err;
    EXPECT_NE(o.err.find("wedge_004 (Birth Rate=300, Particle/Life Span=60) failed with status 1"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find((out / "wedge_004" / "run.log").string()), std::string::npos) << o.err;

    const json expected[] = {{2, 1}, {2, 60}, {300, 1}, {300, 60}};
    const json list = json::parse(readText(out / "wedge.json"));
    ASSERT_EQ(list["variations"].size(), 4u);
    EXPECT_EQ(list["failed"], 1);
    EXPECT_EQ(list["vary"][1]["values"], json({1, 60}));
    for (int i = 0; i < 4; ++i) {
        const std::string name = "wedge_00" + std::to_string(i + 1);
        SCOPED_TRACE(name);
        // The variation's scene: the values set where the settings are, and recorded.
        const json variation = json::parse(readText(out / name / "scene.json"));
        const json& settings = variation["objects"][0]["servers"][0]["settings"];
        EXPECT_EQ(settings["Birth Rate"], expected[i][0]);
        EXPECT_EQ(settings["Particle/Life Span"], expected[i][1]);
        EXPECT_EQ(settings["Heat Power"], 1.0);  // what is not varied stays as the scene gives it
        EXPECT_EQ(variation["wedge"]["variation"], i + 1);
        EXPECT_EQ(variation["wedge"]["values"], json({{"Burner/Birth Rate", expected[i][0]},
                                                     {"Burner/Particle/Life Span", expected[i][1]}}));
        EXPECT_EQ(variation["objects"][4]["mesh"]["file"], "../../scene/meshes/pad.obj");

        const json& entry = list["variations"][i];
        EXPECT_EQ(entry["name"], name);
        EXPECT_EQ(entry["values"], variation["wedge"]["values"]);
        EXPECT_EQ(entry["log"], name + "/run.log");
        EXPECT_TRUE(fs::exists(out / entry["log"].get<std::string>()));
        EXPECT_EQ(entry["lastFrame"], name + "/out/frame_0005_perspective.png");
        const auto& outputs = entry["outputs"];
        const bool baked = std::find(outputs.begin(), outputs.end(), name + "/out/Burner.vlp") != outputs.end();
        if (i < 3) {
            EXPECT_EQ(entry["exitStatus"], 0);
            EXPECT_EQ(entry["state"], "done");
            EXPECT_TRUE(baked) << outputs;
        } else {
            EXPECT_EQ(entry["exitStatus"], 1);
            EXPECT_EQ(entry["state"], "failed");
            EXPECT_FALSE(baked) << outputs;
            EXPECT_NE(readText(out / name / "run.log").find("Burner.vlp"), std::string::npos);
        }
    }

    // A variation's run is the run of its scene: the same bake, bit for bit.
    const Outcome alone = run("run " + quoted((out / "wedge_002" / "scene.json").string()) + " --quiet --out " +
                              quoted((folder / "alone").string()));
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(readText(folder / "alone" / "Burner.vlp"), readText(out / "wedge_002" / "out" / "Burner.vlp"));

    // The sheet: 2 x 2 tiles of 256 pixels, each the variation's last frame (64 pixels, enlarged
    // four times) over its label of three lines, four for the failed one.
    RgbImage sheet;
    ASSERT_EQ(readPng((out / "wedge_sheet.png").string(), sheet), "");
    const int label = kSheetLabelHeight + 3 * kSheetLabelLine;
    EXPECT_EQ(sheet.width(), 2 * 256 + 3 * kSheetGap);
    EXPECT_EQ(sheet.height(), 2 * (256 + label) + 3 * kSheetGap);
    std::vector<RgbImage> tiles;
    for (int i = 0; i < 4; ++i) {
        RgbImage frame;
        ASSERT_EQ(readPng((out / ("wedge_00" + std::to_string(i + 1)) / "out" / "frame_0005_perspective.png").string(), frame), "");
        ASSERT_EQ(frame.width(), 64);
        const int x0 = kSheetGap + (i % 2) * (256 + kSheetGap), y0 = kSheetGap + (i / 2) * (256 + label + kSheetGap);
        int wrong = 0;
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 64; ++u)
                for (int k = 0; k < 4; ++k)
                    if (!(sheet.at(x0 + 4 * u + k, y0 + 4 * v + k) == frame.at(u, v))) ++wrong;
        EXPECT_EQ(wrong, 0) << "tile " << i;
        tiles.push_back(frame);
    }
    // Two particles a frame and three hundred, living 60 frames, do not look alike.
    EXPECT_TRUE(tiles[1].bytes() != tiles[3].bytes());
    // The labels are drawn under the pictures: their strips hold label-coloured pixels.
    for (int i = 0; i < 4; ++i) {
        const int x0 = kSheetGap + (i % 2) * (256 + kSheetGap), y0 = kSheetGap + (i / 2) * (256 + label + kSheetGap) + 256;
        int lit = 0;
        for (int y = y0; y < y0 + label; ++y)
            for (int x = x0; x < x0 + 256; ++x) lit += sheet.at(x, y) == kSheetLabelColor;
        EXPECT_GT(lit, 100) << "tile " << i;
    }
}

// Four variations of the whole fire example, one at a time. The first two have Veltra switched
// off, so they end without a bake; the third is held at its bake's first step (VELTRA_HOST_HOLD_AT,
// which the runs inherit) and Ctrl-C is sent once its log says so: the signal lands while it
// works and before the fourth can start, however fast the build or loaded the machine.
TEST_F(Wedge, CtrlCStopsTheRunsStartsNoMoreAndStillListsThem) {
    const fs::path out = folder / "wedge";
    const std::string host = kHost.string(), scene = kExample.string(), dir = out.string();
    const std::string bake = "Writting Particles Data to the File";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGINT, SIG_DFL);
        ::setenv("VELTRA_HOST_HOLD_AT", (bake + "@1").c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(host.c_str(), host.c_str(), "wedge", scene.c_str(), "--vary", "Burner/Enable Veltra=false,true", "--vary",
                "Burner/Random Seed=1:2", "--jobs", "1", "--out", dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string held = "held at step 1 of \"" + bake + "\" until Ctrl-C";
    const fs::path log = out / "wedge_003" / "run.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool isHeld = false;
    while (!(isHeld = fs::exists(log) && readText(log).find(held) != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(isHeld) << "the third variation never said it was held";
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);

    const json list = json::parse(readText(out / "wedge.json"));
    EXPECT_EQ(list["cancelled"], true);
    ASSERT_EQ(list["variations"].size(), 4u);
    // The ones that ended stay done; the one running stopped as Ctrl-C stops a run, without its
    // bake; the last never started: nothing of it ran.
    EXPECT_EQ(list["variations"][0]["state"], "done");
    EXPECT_EQ(list["variations"][1]["state"], "done");
    EXPECT_EQ(list["variations"][2]["state"], "cancelled");
    EXPECT_FALSE(fs::exists(out / "wedge_003" / "out" / "Burner.vlp"));
    EXPECT_EQ(list["variations"][3]["state"], "not run");
    EXPECT_FALSE(fs::exists(out / "wedge_004" / "out"));
    EXPECT_TRUE(fs::exists(out / "wedge_sheet.png"));
}

TEST_F(Wedge, RefusesBadVariationsBeforeAnythingRuns) {
    const fs::path scene = tinyFire();
    const fs::path out = folder / "wedge";
    struct Case {
        const char* vary;
        const char* says;
    };
    const Case cases[] = {
        // Only the second value is refused, by the scene reader, naming the variation and the place.
        {"--vary 'Burner/Heat Power=0.5,abc'", "wedge_002 (Heat Power=abc):\n    "},
        {"--vary 'Burner/Heat Power=0.5,abc'", R"(objects[0].servers[0].settings["Heat Power"]: "abc" is not a number)"},
        {"--vary 'Burner/Heat Powr=1,2'", R"(no control "Heat Powr")"},
        {"--vary 'Burnr/Heat Power=1'", R"(the scene has no object "Burnr")"},
        {"--vary 'Lid/Collision bounce=0.2' --vary 'Burner/Random Seed=4:1'", "holds no value"},
        {"--vary 'Burner/Random Seed=1:2' --vary 'Burner/Random Seed=3'", "is varied twice"},
        {"--vary 'Ground/Random Seed=1:3'", R"(no control "Random Seed")"},
        {"--vary 'Burner/Random Seed=1:2' --no-wait", "--no-wait: only with --scheduler slurm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vary);
        const Outcome o = run("wedge " + quoted(scene.string()) + " " + c.vary + " --out " + quoted(out.string()));
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // Nothing ran and nothing is left behind.
        EXPECT_FALSE(fs::exists(out)) << "the refused wedge left " << out;
    }
    // A farm's scheduler that is not installed here is refused before any folder is made.
    const Outcome noSlurm = run("wedge " + quoted(scene.string()) + " --vary 'Burner/Random Seed=1:2' --scheduler slurm --out " +
                                    quoted(out.string()),
                                "PATH=/nonexistent ");
    EXPECT_EQ(noSlurm.status, 1) << noSlurm.out << noSlurm.err;
    EXPECT_NE(noSlurm.err.find("sbatch is not installed here"), std::string::npos) << noSlurm.err;
    EXPECT_FALSE(fs::exists(out)) << "the refused wedge left " << out;
}

// The wedge never writes over its own scene: a source scene among the names it writes (its
// list, or a variation's folder, which it makes afresh) is refused before anything is made.
TEST_F(Wedge, ASourceSceneAmongTheFilesTheWedgeWritesIsRefused) {
    const fs::path out = folder / "wedge";
    const std::string source = readText(tinyFire());
    for (const char* name : {"wedge.json", "wedge_001/scene.json", "wedge_sheet.png"}) {
        SCOPED_TRACE(name);
        fs::remove_all(out);
        const fs::path scene = out / name;
        fs::create_directories(scene.parent_path());
        std::ofstream(scene) << source;
        fs::copy(folder / "scene" / "meshes", scene.parent_path() / "meshes", fs::copy_options::recursive);
        const Outcome o = run("wedge " + quoted(scene.string()) + " --vary 'Burner/Random Seed=1:2' --out " + quoted(out.string()));
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find("it would be overwritten"), std::string::npos) << o.err;
        EXPECT_EQ(readText(scene), source) << "the source scene was written over";
    }
}

}  // namespace
}  // namespace veltra::host
