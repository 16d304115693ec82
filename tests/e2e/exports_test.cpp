// veltra-host's volume and point exports as a pipeline reads them: the run's "vdb" and "points"
// outputs and `veltra-host convert` of a bake, read back with the OpenVDB library and the tests'
// own PLY reader.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli_files.h"
#include "tests/e2e/ply_reader.h"
#include "tests/e2e/vdb_reading.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PlyFile;
using testing::VdbFile;

using testing::kHost;
using testing::readText;
const fs::path kExample = testing::kFireExample;

struct Exported : ::testing::Test {
    fs::path folder;
    using Outcome = testing::HostOutcome;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kHost)) << kHost << " is not built";
        folder = testing::freshTestFolder("veltra_exports_e2e_");
    }
    void TearDown() override { fs::remove_all(folder); }

    Outcome run(const std::string& arguments) const { return testing::runHost(folder, arguments); }
    // veltra-host `arguments`, held at `hold` ("<window title>@<step>", VELTRA_HOST_HOLD_AT) and
    // sent Ctrl-C (SIGINT) once its stderr says it is held there: the signal lands inside that
    // step however fast the build. Answers whether it said so within 30 s (the signal is sent
    // then anyway), its exit status (-1 unless it exited) and its stderr.
    struct Interrupted {
        bool held = false;
        int status = -1;
        std::string err;
    };
    Interrupted interruptedAt(const std::string& hold, const std::vector<std::string>& arguments) const {
        const fs::path said = folder / "interrupted-stderr.txt";
        std::vector<char*> argv = {const_cast<char*>(kHost.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child < 0) return {false, -1, "cannot fork"};
        if (child == 0) {
            std::signal(SIGINT, SIG_DFL);
            ::setenv("VELTRA_HOST_HOLD_AT", hold.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            std::freopen(said.c_str(), "w", stderr);
            ::execv(kHost.c_str(), argv.data());
            ::_exit(127);
        }
        const std::size_t at = hold.rfind('@');
        const std::string held = "held at step " + hold.substr(at + 1) + " of \"" + hold.substr(0, at) + "\" until Ctrl-C";
        bool isHeld = false;
        for (int i = 0; i < 3000 && !(isHeld = readText(said).find(held) != std::string::npos); ++i) ::usleep(10000);
        ::kill(child, SIGINT);
        int raw = 0;
        ::waitpid(child, &raw, 0);
        return {isHeld, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(said)};
    }
    // The fire example, frames 0..12, with a player "Echo" at the origin replaying the bake.
    json fire() const {
        std::ifstream in(kExample);
        json scene = json::parse(in);
        scene["preview"] = {{"start", 0}, {"end", 12}};
        scene["objects"].push_back({{"name", "Echo"}});
        scene["outputs"] = {{"replay", {{"player", "Echo"}, {"offset", 0}}},
                            {"vdb", {{"frames", {10, 12}}, {"voxelSize", 0.04}}},
                            {"points", {{"frames", "10:12"}}}};
        return scene;
    }
    fs::path write(const json& scene) const {
        const fs::path file = folder / "scene.json";
        std::ofstream(file) << scene.dump(2);
        return file;
    }
    Outcome runScene(const json& scene, const std::string& more = "") const {
        return run("run '" + write(scene).string() + "' --out '" + (folder / "out").string() +
                   "' --pictures none --no-contact-sheet --no-animation --no-pfx --no-render --no-save-scene " + more);
    }

    // Every point of the file lies in an active voxel of the volume's density.
    static void expectInsideDensity(const PlyFile& ply, const VdbFile& vdb) {
        const openvdb::FloatGrid::Ptr density = vdb.floatGrid("density");
        for (std::size_t i = 0; i < ply.vertexCount; ++i) {
            const openvdb::Vec3d at(ply["x"][i], ply["y"][i], ply["z"][i]);
            // Voxel centres lie at whole index coordinates, so rounding finds the voxel that holds
            // the point: at a voxel size of 0.04 with no shift, 0.09 is index 2.25 and belongs to
            // voxel 2. A failed ASSERT leaves only this helper, and the calling test goes on.
            ASSERT_TRUE(density->tree().isValueOn(openvdb::Coord::round(density->worldToIndex(at))))
                << "particle " << ply["id"][i] << " at " << at;
        }
    }
    // Both grids hold the same active voxels with the same values.
    template <typename Grid>
    static void expectSameGrid(const typename Grid::Ptr& a, const typename Grid::Ptr& b) {
        // The loop below walks only the first grid and would miss voxels active in the second
        // alone; equal counts rule those out. Values are compared exactly, without a tolerance.
        ASSERT_EQ(a->activeVoxelCount(), b->activeVoxelCount());
        const auto other = b->getConstAccessor();
        for (auto it = a->cbeginValueOn(); it; ++it) {
            ASSERT_TRUE(other.isValueOn(it.getCoord())) << it.getCoord();
            ASSERT_EQ(*it, other.getValue(it.getCoord())) << it.getCoord();
        }
    }
};

TEST_F(Exported, ARunWritesEachItemsVolumeAndPointsOfTheFramesAskedForFromWhatTheHostHolds) {
    const Outcome o = runScene(fire(), "--only bake,replay,vdb,points");
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path out = folder / "out";
    for (const char* name : {"Burner_0010.vdb", "Burner_0012.vdb", "Echo_0010.vdb", "Echo_0012.vdb", "Burner_0010.ply",
                             "Burner_0011.ply", "Burner_0012.ply", "Echo_0011.ply"})
        EXPECT_TRUE(fs::exists(out / name)) << name;
    EXPECT_FALSE(fs::exists(out / "Burner_0011.vdb"));
    for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    EXPECT_NE(o.out.find("Volumes: Burner_0010.vdb, Echo_0010.vdb, Burner_0012.vdb, Echo_0012.vdb"), std::string::npos) << o.out;
    // A voxel size alone takes the default radius of four voxels.
    EXPECT_NE(o.out.find("voxel 0.04, radius 0.16; density, color, velocity, temperature"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Points: Burner_0010.ply ... Echo_0012.ply (6 files)"), std::string::npos) << o.out;

    const VdbFile vdb = testing::readVdb(out / "Burner_0012.vdb");
    ASSERT_EQ(vdb.grids.size(), 4u);
    EXPECT_TRUE(vdb.grids.at("density")->isType<openvdb::FloatGrid>());
    EXPECT_TRUE(vdb.grids.at("temperature")->isType<openvdb::FloatGrid>());
    EXPECT_TRUE(vdb.grids.at("color")->isType<openvdb::Vec3SGrid>());
    EXPECT_TRUE(vdb.grids.at("velocity")->isType<openvdb::Vec3SGrid>());
    EXPECT_EQ(vdb.grids.at("density")->getGridClass(), openvdb::GRID_FOG_VOLUME);
    for (const auto& [name, grid] : vdb.grids) EXPECT_NEAR(grid->voxelSize()[1], 0.04, 1e-12) << name;
    EXPECT_EQ(vdb.meta->metaValue<std::string>("item"), "Burner");
    EXPECT_EQ(vdb.meta->metaValue<openvdb::Int32>("frame"), 12);

    const PlyFile burner = testing::readPly((out / "Burner_0012.ply").string());
    EXPECT_GT(burner.vertexCount, 50u);
    EXPECT_EQ(std::set<double>(burner["id"].begin(), burner["id"].end()).size(), burner.vertexCount);
    for (const char* item : {"Burner", "Echo"})
        for (const char* frame : {"0010", "0012"}) {
            SCOPED_TRACE(std::string(item) + " " + frame);
            const std::string stem = (out / (std::string(item) + "_" + frame)).string();
            expectInsideDensity(testing::readPly(stem + ".ply"), testing::readVdb(stem + ".vdb"));
        }

    // The player replays the bake where the emitter computed it: the host holds the same
    // particles for both, in the same order (the bake is an independent record of them).
    const PlyFile echo = testing::readPly((out / "Echo_0012.ply").string());
    ASSERT_EQ(echo.vertexCount, burner.vertexCount);
    for (const char* p : {"x", "y", "z", "id", "age"}) EXPECT_EQ(echo[p], burner[p]) << p;
    // Ages are fractions of the life; the emitter moves its gas (up, the fire rises).
    double rising = 0;
    for (std::size_t i = 0; i < burner.vertexCount; ++i) {
        EXPECT_GE(burner["age"][i], 0.0);
        EXPECT_LE(burner["age"][i], 1.0);
        EXPECT_FLOAT_EQ(burner["life"][i], 1.0f - burner["age"][i]);
        rising += burner["vy"][i];
    }
    EXPECT_GT(rising, 0.0);
}

// The run's volume against its own point file of the same frame, recomputed here from the rule:
// each particle splats w = (1 − d² / r²)³ within r = four voxels (0.16) of it; the density is
// Σ opacity × w, the colour and the velocity the means of the particles' weighted by
// opacity × w. The velocities are scene units per second: 30 (the scene's frame rate) times how
// far each particle moved since the frame before, as the point files of both frames show.
TEST_F(Exported, TheRunsVolumeIsItsParticlesWeightedByOpacityAndKernelWithVelocitiesPerSecond) {
    json scene = fire();
    scene["outputs"] = {{"vdb", {{"frames", {12}}, {"voxelSize", 0.04}}}, {"points", {{"frames", "11:12"}}}};
    ASSERT_EQ(runScene(scene, "--only bake,vdb,points").status, 0);
    const fs::path out = folder / "out";
    const PlyFile ply = testing::readPly((out / "Burner_0012.ply").string());
    const PlyFile before = testing::readPly((out / "Burner_0011.ply").string());
    const VdbFile vdb = testing::readVdb(out / "Burner_0012.vdb");
    const double voxel = 0.04, r = 4 * voxel, fps = 30.0;
    EXPECT_DOUBLE_EQ(vdb.meta->metaValue<double>("radius"), r);
    EXPECT_EQ(vdb.meta->metaValue<std::string>("velocity_units"), "scene units per second");

    struct Sums {
        double density = 0.0;
        openvdb::Vec3d colour{0.0}, velocity{0.0};
    };
    std::map<openvdb::Coord, Sums> expected;
    double lowest = 1.0, highest = 0.0;
    for (std::size_t i = 0; i < ply.vertexCount; ++i) {
        const openvdb::Vec3d at(ply["x"][i], ply["y"][i], ply["z"][i]);
        const double a = ply["alpha"][i] / 255.0;
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
        const openvdb::Vec3d rgb(ply["red"][i] / 255.0, ply["green"][i] / 255.0, ply["blue"][i] / 255.0);
        const openvdb::Vec3d v(ply["vx"][i], ply["vy"][i], ply["vz"][i]);
        const openvdb::Coord lo = openvdb::Coord::floor((at - openvdb::Vec3d(r)) / voxel);
        const openvdb::Coord hi = openvdb::Coord::floor((at + openvdb::Vec3d(r)) / voxel) + openvdb::Coord(1);
        for (int x = lo.x(); x <= hi.x(); ++x)
            for (int y = lo.y(); y <= hi.y(); ++y)
                for (int z = lo.z(); z <= hi.z(); ++z) {
                    const double q = (openvdb::Vec3d(x, y, z) * voxel - at).lengthSqr() / (r * r);
                    if (q >= 1.0) continue;
                    const double aw = a * (1.0 - q) * (1.0 - q) * (1.0 - q);
                    Sums& s = expected[openvdb::Coord(x, y, z)];
                    s.density += aw;
                    s.colour += rgb * aw;
                    s.velocity += v * aw;
                }
    }
    ASSERT_LT(lowest, highest - 0.1) << "the fixture needs particles of different opacities";
    const auto density = vdb.floatGrid("density")->getConstAccessor();
    const auto colour = vdb.vecGrid("color")->getConstAccessor();
    const auto velocity = vdb.vecGrid("velocity")->getConstAccessor();
    std::size_t compared = 0;
    for (const auto& [at, s] : expected) {
        ASSERT_TRUE(density.isValueOn(at)) << at;
        EXPECT_NEAR(density.getValue(at), s.density, 1e-4 * std::max(1.0, s.density)) << "density at " << at;
        if (s.density < 1e-2) continue;  // a float sum of tiny weights: its mean is too rough to compare
        ++compared;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(colour.getValue(at)[k], s.colour[k] / s.density, 1e-3)
                << "colour at " << at << ": the mean of the particles' colours weighted by opacity x kernel";
            EXPECT_NEAR(velocity.getValue(at)[k], s.velocity[k] / s.density, 1e-3 * (1.0 + std::abs(s.velocity[k] / s.density)))
                << "velocity at " << at << ": the mean of the particles' velocities weighted by opacity x kernel";
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, 100u);

    // Per second: a particle's velocity over the frame rate is how far it moved since frame 11
    // (give or take what a collision added), on average within a tenth.
    std::map<int, std::size_t> earlier;
    for (std::size_t i = 0; i < before.vertexCount; ++i) earlier.emplace(static_cast<int>(before["id"][i]), i);
    double off = 0.0, moved = 0.0;
    for (std::size_t i = 0; i < ply.vertexCount; ++i) {
        const auto it = earlier.find(static_cast<int>(ply["id"][i]));
        if (it == earlier.end()) continue;
        for (const char* axis : {"x", "y", "z"}) {
            const double step = ply[axis][i] - before[axis][it->second];
            off += std::abs(ply[std::string("v") + axis][i] / fps - step);
            moved += std::abs(step);
        }
    }
    ASSERT_GT(moved, 0.0);
    EXPECT_LT(off / moved, 0.1) << "velocities in scene units per second: 30 x the motion of one frame";
}

TEST_F(Exported, AConvertedBakeEqualsTheRunsOwnExportOfTheSameFrames) {
    ASSERT_EQ(runScene(fire(), "--only bake,replay,vdb,points").status, 0);
    const fs::path out = folder / "out", converted = folder / "converted";
    // The voxel size has to repeat the scene's 0.04, or the grids could not match voxel for voxel.
    // One --frames range serves both formats here, so frame 11 gets a volume too, unlike in the
    // run.
    const Outcome o = run("convert '" + (out / "Burner.vlp").string() + "' --to vdb,ply --frames 10:12 --voxel-size 0.04 --out '" +
                          converted.string() + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Volumes: Burner_0010.vdb, Burner_0011.vdb, Burner_0012.vdb"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Points: Burner_0010.ply, Burner_0011.ply, Burner_0012.ply"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(converted / "Burner_0009.ply"));
    // The run's player replayed the same bake: its exports are the conversion's.
    for (const char* frame : {"0010", "0012"}) {
        SCOPED_TRACE(frame);
        // Hides the fixture's run() inside this loop, so the program cannot be started by that
        // name here. Frame 11 is left out because the run wrote no volume for it.
        const VdbFile run = testing::readVdb(out / ("Echo_" + std::string(frame) + ".vdb"));
        const VdbFile bake = testing::readVdb(converted / ("Burner_" + std::string(frame) + ".vdb"));
        expectSameGrid<openvdb::FloatGrid>(run.floatGrid("density"), bake.floatGrid("density"));
        expectSameGrid<openvdb::FloatGrid>(run.floatGrid("temperature"), bake.floatGrid("temperature"));
        expectSameGrid<openvdb::Vec3SGrid>(run.vecGrid("color"), bake.vecGrid("color"));
        expectSameGrid<openvdb::Vec3SGrid>(run.vecGrid("velocity"), bake.vecGrid("velocity"));
        const PlyFile a = testing::readPly((out / ("Echo_" + std::string(frame) + ".ply")).string());
        const PlyFile b = testing::readPly((converted / ("Burner_" + std::string(frame) + ".ply")).string());
        EXPECT_EQ(a.vertexCount, b.vertexCount);
        EXPECT_EQ(a.values, b.values);
    }
    // Shifted by an offset, the frames take the player's numbers.
    const Outcome shifted = run("convert '" + (out / "Burner.vlp").string() + "' --to ply --offset 100 --frames 110:111 -q --out '" +
                                (folder / "shifted").string() + "'");
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    // Frame 10 of the bake plus the offset of 100 is frame 110, and --frames already counts in the
    // shifted numbers.
    EXPECT_EQ(testing::readPly((folder / "shifted" / "Burner_0110.ply").string()).values,
              testing::readPly((converted / "Burner_0010.ply").string()).values);
}

// A bake of many particles is converted a window of frames at a time (the player never holds the
// whole bake): the files are still those of the run's player replaying it whole, across the
// windows' edges, for the whole bake and for a part of it.
TEST_F(Exported, ABakeConvertedAWindowAtATimeEqualsTheRunsPlayerExport) {
    // 3,000 particles born a frame, none dying: 360,000 records over frames 0 to 14, two windows
    // (frames 3 to 13: 297,000, two windows too).
    json scene = json::parse(R"({"version": 1, "fps": 30, "preview": {"start": 0, "end": 14},
        "settings": {"Enable Veltra": true},
        "objects": [{"name": "Burner", "mesh": {"primitive": "grid", "size": [2, 2], "segments": [10, 10]},
                     "servers": [{"server": "VeltraGenerator", "settings": {"Birth Rate": 3000,
                                  "Particle/Life Span": 70, "Vortexes probability": 0}}]},
                    {"name": "Echo"}],
        "outputs": {"replay": {"player": "Echo", "offset": 0}, "points": {"frames": "all"}}})");
    ASSERT_EQ(runScene(scene, "--only bake,replay,points").status, 0);
    const fs::path out = folder / "out";
    for (const std::string frames : {"", " --frames 3:13"}) {
        SCOPED_TRACE(frames);
        const fs::path converted = folder / "converted";
        fs::remove_all(converted);
        const Outcome o = run("convert '" + (out / "Burner.vlp").string() + "' --to ply -q" + frames + " --out '" +
                              converted.string() + "'");
        ASSERT_EQ(o.status, 0) << o.err;
        const int first = frames.empty() ? 0 : 3, last = frames.empty() ? 14 : 13;
        for (int frame = first; frame <= last; ++frame) {
            char run[32], bake[32];
            std::snprintf(run, sizeof run, "Echo_%04d.ply", frame);
            std::snprintf(bake, sizeof bake, "Burner_%04d.ply", frame);
            const PlyFile a = testing::readPly((out / run).string()), b = testing::readPly((converted / bake).string());
            ASSERT_EQ(a.vertexCount, 3000u * static_cast<unsigned>(frame + 1)) << frame;
            ASSERT_EQ(a.vertexCount, b.vertexCount) << frame;
            EXPECT_TRUE(a.values == b.values) << "frame " << frame << " differs";
        }
        EXPECT_FALSE(fs::exists(converted / (frames.empty() ? "Burner_0015.ply" : "Burner_0014.ply")));
    }
}

// A bake stores no velocities: converted, each particle's velocity is derived from the bake's
// frames before and after, by id. For a gas without vortices or collisions, where every step
// moves a particle by its velocity, the run's own exports give the reference: the derived
// velocity at frame f is the mean of the run's velocities at f and f + 1 (central), the run's
// velocity at f + 1 in a particle's first frame, and its velocity at f in its last. Read back
// with the PLY reader and OpenVDB; the files say where their velocities came from.
TEST_F(Exported, AConvertedBakesVelocitiesAreDerivedFromItsFramesAsTheRunMovedThem) {
    json scene = fire();
    scene["objects"] = json::array({scene["objects"][0]});  // the burner alone: no vortex, no lid
    scene["objects"][0]["servers"][0]["settings"]["Vortexes probability"] = 0;
    scene["preview"] = {{"start", 0}, {"end", 20}};
    scene["outputs"] = {{"vdb", {{"frames", "10:12"}, {"voxelSize", 0.04}}}, {"points", {{"frames", "9:13"}}}};
    ASSERT_EQ(runScene(scene, "--only bake,vdb,points").status, 0);
    const fs::path out = folder / "out", converted = folder / "converted";
    const Outcome o = run("convert '" + (out / "Burner.vlp").string() + "' --to vdb,ply --frames 10:12 --voxel-size 0.04 --out '" +
                          converted.string() + "'");
    ASSERT_EQ(o.status, 0) << o.err;

    auto byId = [](const PlyFile& ply) {
        std::map<int, std::size_t> rows;
        for (std::size_t i = 0; i < ply.vertexCount; ++i) rows.emplace(static_cast<int>(ply["id"][i]), i);
        return rows;
    };
    auto runPly = [&](int frame) {
        char name[32];
        std::snprintf(name, sizeof name, "Burner_%04d.ply", frame);
        return testing::readPly((out / name).string());
    };
    constexpr double kTolerance = 1e-4;  // scene units per second: positions stored as floats
    std::size_t moving = 0, central = 0;
    double offFromRun = 0.0, speeds = 0.0;
    for (int frame = 10; frame <= 12; ++frame) {
        SCOPED_TRACE(frame);
        char name[32];
        std::snprintf(name, sizeof name, "Burner_%04d", frame);
        const PlyFile before = runPly(frame - 1), now = runPly(frame), after = runPly(frame + 1);
        const PlyFile bake = testing::readPly((converted / (std::string(name) + ".ply")).string());
        ASSERT_EQ(bake.vertexCount, now.vertexCount);
        EXPECT_NE(bake.comments.at(0).find("derived from the bake's positions by particle id"), std::string::npos)
            << bake.comments.at(0);
        EXPECT_NE(now.comments.at(0).find("the emitter's own"), std::string::npos) << now.comments.at(0);
        const auto earlier = byId(before), later = byId(after);
        double worst = 0.0;  // the largest difference from the run's velocity at f, any component
        for (std::size_t i = 0; i < now.vertexCount; ++i) {
            ASSERT_EQ(bake["id"][i], now["id"][i]);
            const int id = static_cast<int>(now["id"][i]);
            const bool hadBefore = earlier.count(id) != 0, hasAfter = later.count(id) != 0;
            double speed = 0.0;
            for (const char* v : {"vx", "vy", "vz"}) {
                const double atF = now[v][i], next = hasAfter ? after[v][later.at(id)] : 0.0;
                const double expected = hadBefore && hasAfter ? (atF + next) / 2.0 : hasAfter ? next : atF;
                ASSERT_NEAR(bake[v][i], expected, kTolerance) << "particle " << id << " " << v;
                worst = std::max(worst, std::abs(bake[v][i] - atF));
                if (hadBefore && hasAfter) offFromRun += std::abs(bake[v][i] - atF);
                speed += std::abs(bake[v][i]);
            }
            if (hadBefore && hasAfter) {
                ++central;
                for (const char* v : {"vx", "vy", "vz"}) speeds += std::abs(now[v][i]);
            }
            moving += speed > 0.0;
        }
        // The volumes: the same voxels as the run's; each voxel's velocity is the same weighted
        // mean of its particles', so it lies within the particles' largest difference.
        const VdbFile runVdb = testing::readVdb(out / (std::string(name) + ".vdb"));
        const VdbFile bakeVdb = testing::readVdb(converted / (std::string(name) + ".vdb"));
        EXPECT_EQ(runVdb.meta->metaValue<std::string>("velocity_source").rfind("the emitter's own", 0), 0u);
        EXPECT_EQ(bakeVdb.meta->metaValue<std::string>("velocity_source").rfind("derived from the bake's positions", 0), 0u);
        const openvdb::Vec3SGrid::Ptr a = runVdb.vecGrid("velocity"), b = bakeVdb.vecGrid("velocity");
        ASSERT_EQ(a->activeVoxelCount(), b->activeVoxelCount());
        const auto other = b->getConstAccessor();
        std::size_t nonZero = 0;
        for (auto it = a->cbeginValueOn(); it; ++it) {
            ASSERT_TRUE(other.isValueOn(it.getCoord()));
            const openvdb::Vec3s d = *it - other.getValue(it.getCoord());
            for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(d[k]), worst + kTolerance) << it.getCoord();
            nonZero += other.getValue(it.getCoord()).length() > 0.0f;
        }
        EXPECT_GT(nonZero, a->activeVoxelCount() / 2);
    }
    EXPECT_GT(moving, 600u);  // every particle of the three frames moves, the newborn too
    // Stated in docs/exports.md: central differences stay within a tenth of the run's own
    // velocities on average over the particles with both neighbours.
    ASSERT_GT(central, 500u);
    EXPECT_LT(offFromRun / speeds, 0.1) << offFromRun / speeds;
}

// The voxel size a conversion derives is the whole bake's, whatever frames it converts: a few
// frames re-exported are the bytes of the same frames of the whole conversion, and the summary
// says which grid it used. Frames asked for beyond the bake are named in a warning.
TEST_F(Exported, APartOfABakeConvertsToTheBytesOfTheWholeAndSaysItsVoxelSize) {
    ASSERT_EQ(runScene(fire(), "--only bake").status, 0);
    const std::string bake = (folder / "out" / "Burner.vlp").string();
    const Outcome whole = run("convert '" + bake + "' --to vdb,ply --out '" + (folder / "whole").string() + "'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Outcome part = run("convert '" + bake + "' --to vdb,ply --frames 11:12 --out '" + (folder / "part").string() + "'");
    ASSERT_EQ(part.status, 0) << part.err;
    const std::size_t at = whole.out.find("; voxel ");
    ASSERT_NE(at, std::string::npos) << whole.out;
    const std::string grid = whole.out.substr(at, whole.out.find('\n', at) - at);  // "; voxel 0.01, radius 0.02; density, ..."
    EXPECT_NE(grid.find(", radius "), std::string::npos) << grid;
    EXPECT_NE(part.out.find(grid), std::string::npos) << part.out << "\nwhole: " << grid;
    for (const char* file : {"Burner_0011.vdb", "Burner_0012.vdb", "Burner_0011.ply", "Burner_0012.ply"})
        EXPECT_EQ(readText(folder / "part" / file), readText(folder / "whole" / file)) << file;
    EXPECT_FALSE(fs::exists(folder / "part" / "Burner_0010.vdb"));

    const Outcome shifted = run("convert '" + bake + "' --to ply --offset 10 --frames 5:12 -q --out '" +
                                (folder / "shifted").string() + "'");
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    EXPECT_NE(shifted.err.find("warning: --frames 5:12: frames 5 to 9 are not in the bake (it holds 10 to 22"),
              std::string::npos)
        << shifted.err;
    EXPECT_TRUE(fs::exists(folder / "shifted" / "Burner_0010.ply"));
    const Outcome beyond = run("convert '" + bake + "' --to ply --frames 11:40 -q --out '" + (folder / "beyond").string() + "'");
    ASSERT_EQ(beyond.status, 0) << beyond.err;
    EXPECT_NE(beyond.err.find("frames 13 to 40 are not in the bake"), std::string::npos) << beyond.err;
}

TEST_F(Exported, ADamagedBakeConvertsTheFramesReadWholeAndSaysSo) {
    ASSERT_EQ(runScene(fire(), "--only bake").status, 0);
    const fs::path vlp = folder / "out" / "Burner.vlp", cut = folder / "cut.vlp";
    const std::string bytes = readText(vlp);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    const Outcome o = run("convert '" + cut.string() + "' --to ply --out '" + (folder / "c").string() + "'");
    ASSERT_EQ(o.status, 2) << o.err;  // done with a warning, as `run` for a player's damaged bake
    EXPECT_NE(o.err.find("ended early or is damaged: converted the frames read whole"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("Damaged: Frames read whole: "), std::string::npos) << o.out;
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(folder / "c")) files.insert(e.path().filename().string());
    EXPECT_TRUE(files.count("cut_0000.ply"));
    EXPECT_FALSE(files.count("cut_0012.ply"));
    EXPECT_GT(files.size(), 3u);

    // A part asked for reads the file as far as the whole does, whether its index reads every
    // particle (for the voxel size of volumes) or passes them over: the same damage, the same
    // points, cut inside a record's particles or inside its frame number.
    for (const std::size_t size : {bytes.size() * 2 / 3, bytes.size() / 3 + 1}) {
        SCOPED_TRACE(size);
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
        fs::remove_all(folder / "whole");
        const Outcome whole = run("convert '" + cut.string() + "' --to ply --out '" + (folder / "whole").string() + "'");
        ASSERT_EQ(whole.status, 2) << whole.err;
        const std::string said = whole.out.substr(whole.out.find("Damaged: "));
        const std::string damage = said.substr(0, said.find(';'));
        for (const std::string to : {"ply", "vdb,ply"}) {
            SCOPED_TRACE(to);
            const fs::path part = folder / ("part_" + to);
            const Outcome o = run("convert '" + cut.string() + "' --to " + to + " --frames 1:3 --out '" + part.string() + "'");
            ASSERT_EQ(o.status, 2) << o.err;
            EXPECT_NE(o.out.find(damage), std::string::npos) << o.out;
            for (const char* name : {"cut_0001.ply", "cut_0002.ply", "cut_0003.ply"})
                EXPECT_TRUE(readText(part / name) == readText(folder / "whole" / name)) << name;
        }
    }
}

// A bake whose frames end at the largest int cannot come from a run: refused as damaged at
// once, not converted over a range that would never end.
TEST_F(Exported, ABakeOfFramesNoRunCanReachIsRefusedAsDamaged) {
    std::string bytes;
    auto i4 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((v >> shift) & 0xff));
    };
    i4(2);  // version
    i4(0);  // no gradient
    i4(3);  // frames
    for (std::uint32_t frame = 0x7ffffffd; frame <= 0x7fffffff; ++frame) {
        i4(frame);
        i4(1);                                       // one particle
        i4(7);                                       // id
        for (int k = 0; k < 3; ++k) i4(0x3f800000);  // x y z = 1.0f
        i4(1);                                       // age
        i4(50);                                      // life span
        i4(0x3f800000);                              // alpha
    }
    const fs::path bake = folder / "far.vlp";
    std::ofstream(bake, std::ios::binary) << bytes;
    const Outcome o = run("convert '" + bake.string() + "' --to ply,viewer --out '" + (folder / "c").string() + "'");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("far.vlp: the bake is damaged before its first frame (Frames read whole: 0)"), std::string::npos)
        << o.err;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(folder / "c", ec) || !fs::exists(folder / "c")) << "nothing is written for it";
}

// Ctrl-C while a conversion writes: it stops after the frame being written, every file left is
// whole and no temporary one remains. The conversion is held at its third frame
// (VELTRA_HOST_HOLD_AT) until the signal, so the signal lands while it works however fast the
// build.
TEST_F(Exported, CtrlCDuringAConversionKeepsEveryFileWrittenWhole) {
    json scene = fire();
    scene["preview"] = {{"start", 0}, {"end", 40}};
    ASSERT_EQ(runScene(scene, "--only bake").status, 0);
    const fs::path converted = folder / "converted";
    const Interrupted o = interruptedAt("Converting Frames@3", {"convert", (folder / "out" / "Burner.vlp").string(),
                                                                "--to", "vdb,ply", "--out", converted.string()});
    EXPECT_TRUE(o.held) << "the conversion never said it was held:\n" << o.err;
    EXPECT_EQ(o.status, 130) << o.err;
    std::size_t volumes = 0;
    for (const auto& e : fs::directory_iterator(converted)) {
        EXPECT_NE(e.path().extension(), ".part") << e.path();
        if (e.path().extension() == ".vdb") {
            EXPECT_EQ(testing::readVdb(e.path()).grids.size(), 4u) << e.path();
            ++volumes;
        } else if (e.path().extension() == ".ply") {
            EXPECT_NO_THROW(testing::readPly(e.path().string())) << e.path();
        }
    }
    EXPECT_EQ(volumes, 3u) << "it stops after the frame it was writing";
}

// Ctrl-C while the player loads the next window of a large bake (held at the load's first step,
// so it keeps none of that window's frames): the conversion stops before the frame whose
// velocities need the window's first frame, and every file it wrote is the whole conversion's.
TEST_F(Exported, CtrlCWhileAWindowLoadsStopsBeforeTheFramesItLacks) {
    // A burst: 140,000 particles born at each of frames 0 and 1 and living two frames, then
    // 1,000 a frame: frames 0 and 1 are windows of their own, frames 2 to 20 the third.
    json scene = json::parse(R"({"version": 1, "fps": 30, "preview": {"start": 0, "end": 20},
        "settings": {"Enable Veltra": true},
        "objects": [{"name": "Burner", "mesh": {"primitive": "grid", "size": [2, 2], "segments": [10, 10]},
                     "servers": [{"server": "VeltraGenerator", "settings": {
                         "Birth Rate": {"keys": [[0, 140000], [1, 140000], [2, 1000], [20, 1000]]},
                         "Particle/Life Span": 2, "Life Span variations": 0, "Vortexes probability": 0}}]}]})");
    ASSERT_EQ(runScene(scene, "--only bake").status, 0);
    const std::string bake = (folder / "out" / "Burner.vlp").string();
    const fs::path whole = folder / "whole", converted = folder / "converted";
    ASSERT_EQ(run("convert '" + bake + "' --to ply -q --out '" + whole.string() + "'").status, 0);
    const Interrupted o = interruptedAt("Loading Particles Data from the File@1",
                                        {"convert", bake, "--to", "ply", "--out", converted.string()});
    EXPECT_TRUE(o.held) << "the conversion never said it was held:\n" << o.err;
    EXPECT_EQ(o.status, 130) << o.err;
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(converted)) {
        const std::string name = e.path().filename().string();
        written.insert(name);
        EXPECT_TRUE(readText(e.path()) == readText(whole / name)) << name << " is not the whole conversion's";
    }
    EXPECT_EQ(written, std::set<std::string>{"Burner_0000.ply"});
}

// Under a file-size limit (a small or full disk does the same) a volume that does not fit is
// reported and the run fails; no volume is left cut short under its name, a whole one already
// in the folder stays byte for byte, and no temporary file is left. SIGXFSZ is ignored, as a
// shell or a farm's job may have it.
TEST_F(Exported, AVolumeThatDoesNotFitIsReportedAndTheOldFileStays) {
    json scene = fire();
    scene["outputs"] = {{"vdb", {{"frames", "all"}, {"voxelSize", 0.02}}}, {"bake", true}};
    const fs::path out = folder / "out";
    ASSERT_EQ(runScene(scene, "--only vdb,bake").status, 0);
    std::map<std::string, std::string> whole;
    std::uintmax_t largest = 0, smallest = ~std::uintmax_t{0};
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".vdb") {
            whole[e.path().filename().string()] = readText(e.path());
            largest = std::max(largest, e.file_size());
            smallest = std::min(smallest, e.file_size());
        }
    ASSERT_GE(whole.size(), 10u);
    ASSERT_LT(smallest * 2, largest) << "the frames' volumes differ enough in size for a limit between them";
    // Limits in the shell's 512-byte blocks, below the largest volume.
    const std::uintmax_t limit = largest / 2 / 512;
    const std::string limited = "trap '' XFSZ; ulimit -f " + std::to_string(limit) + "; ";
    // Each volume in the folder is the one that was there, or a new one written whole: smaller
    // than the limit (a cut one is exactly its size) and read by OpenVDB to its last grid.
    auto expectOnlyWholeVolumes = [&](const testing::HostOutcome& o, const fs::path& in, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        for (const auto& e : fs::directory_iterator(in)) {
            EXPECT_NE(e.path().extension(), ".part") << e.path();
            if (e.path().extension() != ".vdb") continue;
            const auto known = whole.find(e.path().filename().string());
            ASSERT_NE(known, whole.end()) << e.path();
            if (readText(e.path()) == known->second) continue;
            EXPECT_LT(e.file_size(), limit * 512) << e.path() << " is cut short";
            EXPECT_NO_THROW({
                const VdbFile vdb = testing::readVdb(e.path());
                EXPECT_GT(vdb.floatGrid("density")->activeVoxelCount(), 0u) << e.path();
            }) << e.path();
        }
    };
    // A run over the volumes of an earlier one: those that fit are the same, the others stay.
    const testing::HostOutcome again = testing::runHost(
        folder, "run '" + write(scene).string() + "' --out '" + out.string() + "' --pictures none --only vdb", limited);
    expectOnlyWholeVolumes(again, out, "run");
    // A conversion into a fresh folder: no volume that does not fit appears.
    const fs::path converted = folder / "converted";
    fs::create_directories(converted);
    for (const auto& [name, bytes] : whole) std::ofstream(converted / name, std::ios::binary) << bytes;
    const testing::HostOutcome conversion = testing::runHost(
        folder, "convert '" + (out / "Burner.vlp").string() + "' --to vdb --voxel-size 0.02 --out '" + converted.string() + "'",
        limited);
    expectOnlyWholeVolumes(conversion, converted, "convert");
}

TEST_F(Exported, AFrameWithoutParticlesGivesAnEmptyVolumeAndAnEmptyPointFile) {
    json scene = fire();
    // Relies on the example's first object being the emitter, with the generator as its first
    // server.
    scene["objects"][0]["servers"][0]["settings"]["Birth Rate"] = 0;
    const Outcome o = runScene(scene, "--only vdb,points");
    ASSERT_EQ(o.status, 0) << o.err;
    const VdbFile vdb = testing::readVdb(folder / "out" / "Burner_0012.vdb");
    EXPECT_EQ(vdb.grids.size(), 4u);
    // The grids have to be present even when they hold nothing, just as the point file below still
    // declares its 13 properties.
    for (const auto& [name, grid] : vdb.grids) EXPECT_EQ(grid->activeVoxelCount(), 0u) << name;
    const PlyFile ply = testing::readPly((folder / "out" / "Burner_0012.ply").string());
    EXPECT_EQ(ply.vertexCount, 0u);
    EXPECT_EQ(ply.properties.size(), 13u);
}

TEST_F(Exported, ByDefaultARunExportsItsLastFrameInAFewMegabytes) {
    json scene = fire();
    // With no outputs in the scene, no frames are named and Echo has nothing to replay.
    scene.erase("outputs");
    const Outcome o = runScene(scene, "--only vdb,points");
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"Burner_0012.vdb", "Burner_0012.ply"}) {
        ASSERT_TRUE(fs::exists(folder / "out" / name)) << name;
        // 4u << 20 is 4,194,304 bytes, a bound on what the default voxel size may produce.
        EXPECT_LT(fs::file_size(folder / "out" / name), 4u << 20) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "out" / "Burner_0011.vdb"));
    EXPECT_FALSE(fs::exists(folder / "out" / "Echo_0012.vdb"));  // a player that plays nothing is not exported
}

// "up": "z" writes the host's (x, y, z) as (x, z, y) for Z-up tools, positions and velocities
// alike; "y", the default, writes what a run without the setting writes, byte for byte.
TEST_F(Exported, ZUpFilesHoldTheSameGasWithYAndZSwappedAndTheDefaultFilesAreUnchanged) {
    json scene = fire();
    scene["outputs"]["vdb"]["frames"] = {12};
    ASSERT_EQ(runScene(scene, "--only bake,replay,vdb,points").status, 0);
    fs::rename(folder / "out", folder / "plain");
    ASSERT_EQ(runScene(scene, "--only bake,replay,vdb,points --up y").status, 0);
    fs::rename(folder / "out", folder / "y");
    scene["outputs"]["up"] = "z";
    const Outcome o = runScene(scene, "--only bake,replay,vdb,points");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("density, color, velocity, temperature; z up"), std::string::npos) << o.out;
    const fs::path plain = folder / "plain", y = folder / "y", z = folder / "out";
    for (const char* name : {"Burner_0012.vdb", "Burner_0012.ply", "Echo_0012.vdb", "Burner_0010.ply"})
        EXPECT_TRUE(fs::exists(y / name) && readText(y / name) == readText(plain / name)) << name;

    const PlyFile a = testing::readPly((plain / "Burner_0012.ply").string());
    const PlyFile b = testing::readPly((z / "Burner_0012.ply").string());
    ASSERT_EQ(a.vertexCount, b.vertexCount);
    for (const auto& [from, to] : std::map<std::string, std::string>{
             {"x", "x"}, {"y", "z"}, {"z", "y"}, {"vx", "vx"}, {"vy", "vz"}, {"vz", "vy"}, {"id", "id"}, {"age", "age"},
             {"red", "red"}, {"alpha", "alpha"}})
        EXPECT_EQ(a[from], b[to]) << from << " as " << to;
    EXPECT_NE(std::find(b.comments.begin(), b.comments.end(), "up_axis z: x y z are the host's x z y"), b.comments.end());
    // The fire rises along +z now.
    double rising = 0;
    for (double v : b["vz"]) rising += v;
    EXPECT_GT(rising, 0.0);

    const VdbFile va = testing::readVdb(plain / "Burner_0012.vdb"), vb = testing::readVdb(z / "Burner_0012.vdb");
    EXPECT_EQ(vb.meta->metaValue<std::string>("up_axis"), "z");
    EXPECT_FALSE((*va.meta)["up_axis"]) << "the host's own axes carry no up_axis entry";
    const openvdb::FloatGrid::Ptr da = va.floatGrid("density"), db = vb.floatGrid("density");
    ASSERT_EQ(da->activeVoxelCount(), db->activeVoxelCount());
    const auto turned = db->getConstAccessor();
    const auto speeds = vb.vecGrid("velocity")->getConstAccessor();
    const auto speedsA = va.vecGrid("velocity")->getConstAccessor();
    for (auto it = da->cbeginValueOn(); it; ++it) {
        const openvdb::Coord c = it.getCoord(), at(c.x(), c.z(), c.y());
        ASSERT_TRUE(turned.isValueOn(at)) << c;
        // The kernel's d² adds its terms in another order: equal to float rounding.
        ASSERT_NEAR(*it, turned.getValue(at), 1e-5f * std::max(1.0f, *it)) << c;
        const openvdb::Vec3s v = speedsA.getValue(c), w = speeds.getValue(at);
        ASSERT_NEAR(v.y(), w.z(), 1e-4f * std::max(1.0f, std::abs(v.y()))) << c;
    }
    expectInsideDensity(b, vb);

    // A conversion in chunks turns its files the same way.
    const Outcome c = run("convert '" + (plain / "Burner.vlp").string() + "' --to ply --frames 11:12 --chunks 2 --up z -q --out '" +
                          (folder / "converted").string() + "'");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(testing::readPly((folder / "converted" / "Burner_0012.ply").string()).values,
              testing::readPly((z / "Echo_0012.ply").string()).values);

    scene["outputs"]["up"] = "x";
    const Outcome refused = runScene(scene, "--only vdb");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("outputs.up: \"x\" is not an up axis"), std::string::npos) << refused.err;
}

// A page is shared: it names the scene or the bake it shows, not the folders of the machine
// that wrote it (the scene's folder and the bake were given by their absolute paths).
TEST_F(Exported, TheViewerPageNamesItsSourceWithoutTheFoldersAboveIt) {
    ASSERT_EQ(runScene(fire(), "--only bake,viewer").status, 0);
    const fs::path out = folder / "out";
    const Outcome o = run("convert '" + (out / "Burner.vlp").string() + "' --to viewer -q --out '" +
                          (folder / "converted").string() + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string runPage = readText(out / "viewer.html"), bakePage = readText(folder / "converted" / "viewer.html");
    ASSERT_FALSE(runPage.empty());
    EXPECT_NE(runPage.find("\"source\":\"" + folder.filename().string() + "/scene.json\""), std::string::npos);
    EXPECT_NE(bakePage.find("\"source\":\"Burner.vlp\""), std::string::npos);
    for (const std::string* page : {&runPage, &bakePage})
        EXPECT_EQ(page->find(folder.string()), std::string::npos) << "the page holds " << folder;
}

TEST_F(Exported, UnusableSettingsAreRefusedWithTheirPlaceBeforeAnythingIsComputed) {
    struct Case {
        const char* what;
        json vdb;           // the scene's outputs.vdb
        const char* flags;  // on the command line
        const char* fault;  // part of the message
    };
    const Case cases[] = {
        {"voxel 0", {{"voxelSize", 0}}, "", "outputs.vdb.voxelSize: expected a distance above 0"},
        {"radius of many voxels", {{"voxelSize", 0.01}, {"radius", 1}}, "", "outputs.vdb.radius: a radius of 1 needs 100 voxels"},
        {"unknown grid", {{"grids", {"density", "smoke"}}}, "", "outputs.vdb.grids: \"smoke\" is not a grid"},
        {"unknown key", {{"voxels", 2}}, "", "outputs.vdb.voxels: unknown key"},
        {"negative voxel flag", true, "--voxel-size -0.5", "--voxel-size: the voxel size must be above 0"},
        {"wide radius flag", true, "--voxel-size 0.01 --radius 0.5", "--voxel-size, --radius: a radius of 0.5 needs 50 voxels"},
        {"unknown grid flag", true, "--grids density,heat", "--grids: \"heat\" is not a grid"},
        // Refused by OpenVDB only after computing, and blamed on the radius, before.
        {"voxel OpenVDB refuses", {{"voxelSize", 1e-9}}, "", "outputs.vdb.voxelSize: a voxel size of 1e-09 is below the smallest"},
        {"voxel OpenVDB refuses flag", true, "--voxel-size 1e-9", "--voxel-size: a voxel size of 1e-09 is below the smallest"},
        {"voxel of 1e308 flag", true, "--voxel-size 1e308", "--voxel-size: a voxel size of 1e+308 is above the largest"},
        {"radius of too small voxels flag", true, "--radius 1e-6", "--radius: a radius of 1e-06 gives voxels of 5e-07"},
        {"no frame of the run", {{"frames", {500}}}, "", "outputs.vdb.frames: no frame of the run is asked for"},
        {"no frame of the run flag", true, "--vdb-frames 30:40", "--vdb-frames: no frame of the run is asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json scene = fire();
        scene["outputs"]["vdb"] = c.vdb;
        const Outcome o = runScene(scene, std::string("--only vdb ") + c.flags);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.fault), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(folder / "out")) << "something was written";
        fs::remove_all(folder / "out");
    }
    for (const std::string& flags : {std::string("--to vdb,obj"), std::string("--to vdb --voxel-size 0")}) {
        SCOPED_TRACE(flags);
        std::ofstream(folder / "some.vlp") << "x";
        const Outcome o = run("convert '" + (folder / "some.vlp").string() + "' " + flags + " --out '" + (folder / "c").string() + "'");
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(flags.find("obj") != std::string::npos ? "--to: \"obj\" is not a format (vdb, ply, viewer)"
                                                                      : "--voxel-size: the voxel size must be above 0"),
                  std::string::npos)
            << o.err;
        EXPECT_FALSE(fs::exists(folder / "c"));
    }
}

}  // namespace
}  // namespace veltra::host
