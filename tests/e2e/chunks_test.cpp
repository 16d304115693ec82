// `veltra-host convert --chunks N`: a bake's conversion spread over jobs of frame ranges on the
// local scheduler writes the very files one conversion writes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli_files.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::kHost;
using testing::readText;
const fs::path kExample = testing::kFireExample;

struct Chunks : ::testing::Test {
    fs::path folder;
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kHost)) << kHost << " is not built";
        folder = testing::freshTestFolder("veltra_chunks_e2e_");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs veltra-host in the test's folder; answers the exit status, the output in *err.
    int run(const std::string& arguments, std::string* err = nullptr) const {
        const testing::HostOutcome o = testing::runHost(folder, arguments, "cd " + testing::quoted(folder.string()) + " && ");
        if (err) *err = o.out + o.err;
        return o.status;
    }
    // The fire example's bake of frames 0..last, as bake/Burner.vlp.
    void bake(int last = 12) const {
        std::ifstream in(kExample);
        bakeScene(json::parse(in), last);
    }
    // The bake of `scene`'s emitter "Burner" over frames 0..last, as bake/Burner.vlp.
    void bakeScene(json scene, int last) const {
        scene["preview"] = {{"start", 0}, {"end", last}};
        scene["outputs"] = {{"contactSheet", false}, {"animation", false}, {"render", false}, {"viewer", false},
                            {"pfx", false},          {"vdb", false},       {"points", false}, {"saveScene", false},
                            {"pictures", {{"frames", "none"}}}};
        std::ofstream(folder / "scene.json") << scene.dump();
        std::string said;
        ASSERT_EQ(run("run scene.json --quiet --out bake", &said), 0) << said;
        ASSERT_TRUE(fs::exists(folder / "bake" / "Burner.vlp"));
    }
    std::map<std::string, std::string> filesIn(const fs::path& dir) const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) files[e.path().lexically_relative(dir).string()] = readText(e.path());
        return files;
    }
};

TEST_F(Chunks, ThreeChunksWriteTheFilesOfOneConversionBitForBit) {
    bake();
    // The voxel size is derived from the gas over every frame (measured once, given to every
    // chunk); the viewer page covers the whole range; the offset, frames and rate pass through.
    for (const std::string options : {"--to vdb,ply,viewer", "--to ply,vdb,viewer --offset 5 --frames 7:15 --fps 24"}) {
        SCOPED_TRACE(options);
        fs::remove_all(folder / "one");
        fs::remove_all(folder / "three");
        std::string said;
        ASSERT_EQ(run("convert bake/Burner.vlp " + options + " --quiet --out one", &said), 0) << said;
        ASSERT_EQ(run("convert bake/Burner.vlp " + options + " --out three --chunks 3 --jobs 2", &said), 0) << said;
        EXPECT_NE(said.find("in 4 jobs on local"), std::string::npos) << said;
        const auto one = filesIn(folder / "one"), three = filesIn(folder / "three");
        ASSERT_GT(one.size(), 10u);
        EXPECT_TRUE(one.count("viewer.html"));
        // The same files (the chunks' logs are gone when every chunk succeeded), byte for byte.
        ASSERT_EQ(three.size(), one.size());
        for (const auto& [name, bytes] : one) {
            ASSERT_TRUE(three.count(name)) << name;
            EXPECT_TRUE(three.at(name) == bytes) << name << " differs";
        }
    }
}

// Over the whole example the first frame's oldest particles are still alive at the last one. A
// conversion that measures the gas first (for the volumes' voxel size) has played every frame
// before it writes the first; its points must still come in the order of one pass from the
// start, as a conversion without the measuring pass and every chunk give them.
TEST_F(Chunks, MeasuringTheGasFirstLeavesTheOrderOfTheParticles) {
    bake(60);
    std::string said;
    ASSERT_EQ(run("convert bake/Burner.vlp --to ply --quiet --out points", &said), 0) << said;
    ASSERT_EQ(run("convert bake/Burner.vlp --to vdb,ply --quiet --out measured", &said), 0) << said;
    ASSERT_EQ(run("convert bake/Burner.vlp --to vdb,ply --quiet --out chunked --chunks 4", &said), 0) << said;
    const auto points = filesIn(folder / "points"), measured = filesIn(folder / "measured"),
               chunked = filesIn(folder / "chunked");
    std::size_t plys = 0;
    for (const auto& [name, bytes] : points) {
        if (fs::path(name).extension() != ".ply") continue;
        ++plys;
        ASSERT_TRUE(measured.count(name)) << name;
        EXPECT_TRUE(measured.at(name) == bytes) << name << " differs after the measuring pass";
    }
    EXPECT_EQ(plys, 61u);
    ASSERT_EQ(chunked.size(), measured.size());
    for (const auto& [name, bytes] : measured) {
        ASSERT_TRUE(chunked.count(name)) << name;
        EXPECT_TRUE(chunked.at(name) == bytes) << name << " differs in chunks";
    }
}

// A growing gas: the late frames hold many times the particles of the early ones. Ranges of equal
// length would leave the last chunk most of the work; each range holds about an equal share of
// it instead (a frame's work: its particles and 3,500 for the frame itself).
TEST_F(Chunks, ChunksShareTheWorkOfAGrowingGas) {
    // 1,000 particles born a frame, none dying before frame 40.
    bakeScene(json::parse(R"({"version": 1, "fps": 30, "settings": {"Enable Veltra": true},
        "objects": [{"name": "Burner", "mesh": {"primitive": "grid", "size": [2, 2], "segments": [10, 10]},
                     "servers": [{"server": "VeltraGenerator", "settings": {"Birth Rate": 1000,
                                  "Particle/Life Span": 70, "Vortexes probability": 0}}]}]})"),
              40);
    std::string said;
    ASSERT_EQ(run("convert bake/Burner.vlp --to ply --quiet --out one", &said), 0) << said;
    std::map<int, double> work;  // by frame
    for (int f = 0; f <= 40; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "Burner_%04d.ply", f);
        std::istringstream header(readText(folder / "one" / name));
        std::string line;
        while (std::getline(header, line) && line != "end_header")
            if (line.rfind("element vertex ", 0) == 0) work[f] = std::stod(line.substr(15)) + 3500.0;
        ASSERT_TRUE(work.count(f)) << name;
    }
    ASSERT_GT(work[40], 3.0 * work[2]) << "the gas does not grow";

    for (const int chunks : {3, 5, 8}) {
        SCOPED_TRACE(chunks);
        fs::remove_all(folder / "chunked");
        ASSERT_EQ(run("convert bake/Burner.vlp --to ply --out chunked --chunks " + std::to_string(chunks), &said), 0)
            << said;
        // The jobs' ranges, from their names in the report ("convert_0000-0013: done").
        std::vector<std::pair<int, int>> ranges;
        std::istringstream report(said);
        std::string line;
        while (std::getline(report, line)) {
            int a = 0, b = 0;
            if (std::sscanf(line.c_str(), "  convert_%d-%d: done", &a, &b) == 2) ranges.emplace_back(a, b);
        }
        ASSERT_EQ(ranges.size(), static_cast<std::size_t>(chunks)) << said;
        double whole = 0.0, largest = 0.0;
        for (const auto& [f, w] : work) {
            whole += w;
            largest = std::max(largest, w);
        }
        int next = 0;
        for (const auto& [a, b] : ranges) {
            EXPECT_EQ(a, next) << "the ranges follow one another";
            ASSERT_LE(a, b);
            double share = 0.0;
            for (int f = a; f <= b; ++f) share += work[f];
            EXPECT_LE(share, whole / chunks + largest) << "frames " << a << " to " << b;
            next = b + 1;
        }
        EXPECT_EQ(next, 41);
        EXPECT_GT(ranges.front().second - ranges.front().first, ranges.back().second - ranges.back().first);
        // The same files as one conversion, byte for byte.
        const auto one = filesIn(folder / "one"), chunked = filesIn(folder / "chunked");
        ASSERT_EQ(chunked.size(), one.size());
        for (const auto& [name, bytes] : one) EXPECT_TRUE(chunked.count(name) && chunked.at(name) == bytes) << name;
    }
}

TEST_F(Chunks, SchedulerOptionsWithoutChunksAreRefused) {
    bake();
    std::string said;
    EXPECT_EQ(run("convert bake/Burner.vlp --to ply --jobs 2", &said), 1);
    EXPECT_NE(said.find("--jobs: only with --chunks N"), std::string::npos) << said;
    EXPECT_EQ(run("convert bake/Burner.vlp --to nothing --chunks 2", &said), 1);
    EXPECT_NE(said.find("--to: \"nothing\" is not a format"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(folder / "veltra-out"));
}

}  // namespace
}  // namespace veltra::host
