// The volume and point files of host/exports, read back with the OpenVDB library and with the
// tests' own PLY reader: grids, transforms and metadata; where the gas lies; how density,
// colour, velocity and temperature follow the particles; empty frames; refused settings.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/exports/point_file.h"
#include "host/exports/volume_file.h"
#include "tests/e2e/ply_reader.h"
#include "tests/e2e/vdb_reading.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every test gets a folder of its own, named by
// process id and test name. Tests running side by side in separate processes therefore never write
// to each other's files.
struct ExportFiles : ::testing::Test {
    fs::path folder = fs::temp_directory_path() /
                      ("veltra_exports_" + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        // OpenVDB must have its grid and metadata types registered before it can read a file.
        // Repeating the call for each test does no harm.
        openvdb::initialize();
        // A run that ended before TearDown may have left a folder under the same process id, and
        // its old files could make a test pass or fail wrongly.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    using Volume = testing::VdbFile;
    static Volume readVolume(const fs::path& file) { return testing::readVdb(file); }
    static openvdb::FloatGrid::Ptr floatGrid(const Volume& v, const std::string& name) { return v.floatGrid(name); }
    static openvdb::Vec3SGrid::Ptr vecGrid(const Volume& v, const std::string& name) { return v.vecGrid(name); }

    // Age and velocity keep the defaults of HostParticle, so a test that depends on them has to
    // set them itself.
    static HostParticle particle(float x, float y, float z, std::uint8_t alpha = 255, std::int32_t id = 1) {
        HostParticle p;
        p.position = {x, y, z};
        p.rgba = {200, 100, 50, alpha};
        p.id = id;
        return p;
    }
    // A cloud of particles around (1, 2, -3), a unit wide, with varied colours, ages and velocities.
    static std::vector<HostParticle> cloud(std::size_t n) {
        // The fixed seed repeats the same number sequence on every run. Tests should still compare
        // with the returned particles, not with literal coordinates, because the order in which
        // the arguments of particle() draw their numbers is up to the compiler.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<HostParticle> out;
        for (std::size_t i = 0; i < n; ++i) {
            // Alpha runs from 20 to 219 and then starts again, so no particle of the cloud is
            // fully transparent or fully opaque. Ids count from 1.
            HostParticle p = particle(1 + u(random), 2 + u(random), -3 + u(random),
                                      static_cast<std::uint8_t>(20 + i % 200), static_cast<std::int32_t>(i + 1));
            // The cast wraps modulo 256: particle 37 gives 259, stored as 3.
            p.rgba[0] = static_cast<std::uint8_t>(i * 7);
            // The draw lies between -0.5 and 0.5, which keeps the age within 0 to 1.
            p.age = 0.5f + u(random);
            p.velocity = {u(random), u(random), u(random)};
            out.push_back(p);
        }
        return out;
    }
    // Writes the particles as item "Gas", frame 12, and returns the path. The path is the same on
    // every call, so a test that writes twice must read the first file before the second write. A
    // fault is reported with EXPECT because GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value.
    fs::path write(const std::vector<HostParticle>& particles, VolumeSettings settings = {}, double fps = 30.0) {
        const fs::path file = folder / "gas_0012.vdb";
        const std::string fault = writeVolumeFile(file, particles, settings, {"Gas", 12, fps});
        EXPECT_EQ(fault, "");
        return file;
    }
};

TEST_F(ExportFiles, AVolumeHoldsTheFourGridsInWorldSpaceWithTheirClassesAndMetadata) {
    VolumeSettings settings;
    settings.voxelSize = 0.05;
    settings.radius = 0.12;
    const Volume v = readVolume(write(cloud(50), settings));
    EXPECT_EQ(v.grids.size(), 4u);
    EXPECT_TRUE(v.grids.at("density")->isType<openvdb::FloatGrid>());
    EXPECT_TRUE(v.grids.at("temperature")->isType<openvdb::FloatGrid>());
    EXPECT_TRUE(v.grids.at("color")->isType<openvdb::Vec3SGrid>());
    EXPECT_TRUE(v.grids.at("velocity")->isType<openvdb::Vec3SGrid>());
    EXPECT_EQ(v.grids.at("density")->getGridClass(), openvdb::GRID_FOG_VOLUME);
    // This vector type tells readers that the velocities turn and scale with the grid's transform
    // but are not shifted by its translation.
    EXPECT_EQ(v.grids.at("velocity")->getVectorType(), openvdb::VEC_CONTRAVARIANT_RELATIVE);
    for (const auto& [name, grid] : v.grids) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(grid->isInWorldSpace());
        EXPECT_TRUE(grid->transform().isLinear());
        EXPECT_NEAR(grid->voxelSize()[0], 0.05, 1e-12);
        EXPECT_NEAR(grid->voxelSize()[2], 0.05, 1e-12);
        // Voxel (i, j, k) is centred on (i, j, k) × voxel size.
        const openvdb::Vec3d at = grid->indexToWorld(openvdb::Coord(20, 40, -60));
        // The index (20, 40, -60) times 0.05 gives (1, 2, -3), the middle of the cloud. An offset
        // of half a voxel in the transform would show here as 0.025.
        EXPECT_NEAR(at.x(), 1.0, 1e-12);
        EXPECT_NEAR(at.y(), 2.0, 1e-12);
        EXPECT_NEAR(at.z(), -3.0, 1e-12);
        EXPECT_EQ(grid->getCreator(), "veltra-host");
        EXPECT_GT(grid->activeVoxelCount(), 0u);
        // The grids are meant to cover the same voxels. Only the counts are compared, not the
        // positions.
        EXPECT_EQ(grid->activeVoxelCount(), v.grids.at("density")->activeVoxelCount());
    }
    // These values belong to the file as a whole, not to a single grid. Item and frame are the
    // ones write() passes, and the particle count is the size of the cloud.
    EXPECT_EQ(v.meta->metaValue<std::string>("item"), "Gas");
    EXPECT_EQ(v.meta->metaValue<openvdb::Int32>("frame"), 12);
    EXPECT_DOUBLE_EQ(v.meta->metaValue<double>("voxel_size"), 0.05);
    EXPECT_DOUBLE_EQ(v.meta->metaValue<double>("radius"), 0.12);
    EXPECT_EQ(v.meta->metaValue<openvdb::Int64>("particles"), 50);
}

TEST_F(ExportFiles, OnlyTheGridsAskedForAreWritten) {
    VolumeSettings settings;
    settings.grids = {"velocity", "density"};
    const Volume v = readVolume(write(cloud(5), settings));
    EXPECT_EQ(v.grids.size(), 2u);
    // Together with the size of 2, finding both names rules out any other grid.
    EXPECT_TRUE(v.grids.count("density") && v.grids.count("velocity"));
}

TEST_F(ExportFiles, TheSameGasGivesTheSameBytesAndItsOwnFileId) {
    // OpenVDB's file id (36 characters after the first 21 bytes) would be random: the same
    // particles written twice must give identical files, as every node of a farm must.
    auto bytesOf = [&](const std::vector<HostParticle>& particles, const std::string& name) {
        const fs::path file = folder / name;
        EXPECT_EQ(writeVolumeFile(file, particles, {}, {"Gas", 12, 30.0}), "");
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string first = bytesOf(cloud(40), "a.vdb");
    const std::string again = bytesOf(cloud(40), "b.vdb");
    const std::string other = bytesOf(cloud(41), "c.vdb");
    ASSERT_GT(first.size(), 57u);
    EXPECT_TRUE(first == again) << "two writes of the same gas differ";
    const std::string id = first.substr(21, 36), otherId = other.substr(21, 36);
    EXPECT_NE(id, otherId);
    // A well-formed name-based UUID (version 5: "xxxxxxxx-xxxx-5xxx-...").
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
    EXPECT_EQ(id[14], '5') << id;
    // And OpenVDB reads the file as before.
    const Volume v = readVolume(folder / "a.vdb");
    EXPECT_EQ(v.grids.size(), 4u);
    EXPECT_GT(v.grids.at("density")->activeVoxelCount(), 0u);
}

TEST_F(ExportFiles, EveryParticleLiesInAnActiveVoxelOfTheDensity) {
    // Also with a radius below half a voxel, where the kernel reaches no voxel centre.
    for (double radius : {0.1, 0.02}) {
        SCOPED_TRACE(radius);
        VolumeSettings settings;
        settings.voxelSize = 0.05;
        settings.radius = radius;
        std::vector<HostParticle> particles = cloud(300);
        // In voxels this is (0.5, -0.5, 1.5), halfway between centres on each axis, so the
        // smallest rounding difference decides which voxel counts as the nearest.
        particles.push_back(particle(0.025f, -0.025f, 0.075f, 0));  // on voxel boundaries, and transparent
        const Volume v = readVolume(write(particles, settings));
        const openvdb::FloatGrid::Ptr density = floatGrid(v, "density");
        for (const HostParticle& p : particles) {
            // Voxel centres lie on whole indices, so the voxel holding a point is found by
            // rounding. Taking the floor would pick a neighbour for half of all positions.
            const openvdb::Coord c =
                openvdb::Coord::round(density->worldToIndex(openvdb::Vec3d(p.position[0], p.position[1], p.position[2])));
            // The active state is tested, not the value: a transparent particle, or one whose
            // kernel reaches no centre, may leave a density of 0 in its voxel.
            EXPECT_TRUE(density->tree().isValueOn(c)) << p.id;
        }
    }
}

TEST_F(ExportFiles, DensityGrowsWithOpacityAndAddsWhereParticlesOverlap) {
    VolumeSettings settings;
    settings.voxelSize = 0.1;
    settings.radius = 0.3;
    // Each call writes the file anew and reads it back before returning, so the calls can share
    // one path. The radius is 3 voxels, and the particles sit exactly on the centre of voxel (0,
    // 0, 0), where the kernel is 1 and the density is simply alpha / 255.
    auto densityAtOrigin = [&](const std::vector<HostParticle>& particles) {
        const Volume v = readVolume(write(particles, settings));
        return floatGrid(v, "density")->tree().getValue(openvdb::Coord(0, 0, 0));
    };
    const float quarter = densityAtOrigin({particle(0, 0, 0, 64)});
    const float half = densityAtOrigin({particle(0, 0, 0, 128)});
    const float full = densityAtOrigin({particle(0, 0, 0, 255)});
    EXPECT_FLOAT_EQ(full, 1.0f);  // one opaque particle: 1 at its centre
    EXPECT_FLOAT_EQ(quarter, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(half, 128.0f / 255.0f);
    EXPECT_LT(quarter, half);
    // Densities are summed without a cap: two opaque particles at one spot give 2, not 1.
    EXPECT_FLOAT_EQ(densityAtOrigin({particle(0, 0, 0, 255), particle(0, 0, 0, 255, 2)}), 2.0f);
    // The kernel falls off smoothly: a voxel away it is (1 − 1/9)³ of the centre.
    const Volume v = readVolume(write({particle(0, 0, 0)}, settings));
    // The expected value fits (1 - d²/r²)³ for a distance d and a radius r: 0.1² / 0.3² = 1/9,
    // which gives about 0.702.
    EXPECT_NEAR(floatGrid(v, "density")->tree().getValue(openvdb::Coord(1, 0, 0)), std::pow(8.0 / 9.0, 3), 1e-6);
    EXPECT_FALSE(floatGrid(v, "density")->tree().isValueOn(openvdb::Coord(3, 0, 0)));  // at the radius: 0, left out
}

TEST_F(ExportFiles, AOneColourGasIsThatColourAndAGasAtOneSpeedHasThatVelocity) {
    // The host holds velocities in scene units per second.
    std::vector<HostParticle> particles = cloud(200);
    for (HostParticle& p : particles) {
        // The varied alphas are kept on purpose. Particles of unequal weight overlap, so the
        // colour comes out unchanged only if the weighted sum is divided by the sum of the
        // weights.
        p.rgba = {255, 128, 0, p.rgba[3]};
        p.velocity = {3.0f, -1.5f, 0.75f};
        p.age = 0.25f;
    }
    const Volume v = readVolume(write(particles));
    const openvdb::FloatGrid::Ptr density = floatGrid(v, "density");
    // An OpenVDB accessor does not own the tree it reads, so v has to stay alive for as long as
    // these three are in use.
    const auto colour = vecGrid(v, "color")->getConstAccessor();
    const auto velocity = vecGrid(v, "velocity")->getConstAccessor();
    const auto temperature = floatGrid(v, "temperature")->getConstAccessor();
    std::size_t checked = 0;
    for (auto it = density->cbeginValueOn(); it; ++it) {
        // A voxel can be active with a density of 0, for instance when it holds a particle whose
        // kernel misses the centre. There is no weighted mean to check there.
        if (*it <= 0.0f) continue;
        const openvdb::Vec3s c = colour.getValue(it.getCoord()), s = velocity.getValue(it.getCoord());
        // ASSERT ends the test at the first wrong voxel, where EXPECT would report every one of
        // them.
        ASSERT_NEAR(c.x(), 1.0, 1e-5);
        ASSERT_NEAR(c.y(), 128.0 / 255.0, 1e-5);
        ASSERT_NEAR(c.z(), 0.0, 1e-5);
        ASSERT_NEAR(s.x(), 3.0, 1e-4);
        ASSERT_NEAR(s.y(), -1.5, 1e-4);
        ASSERT_NEAR(s.z(), 0.75, 1e-4);
        ASSERT_NEAR(temperature.getValue(it.getCoord()), 0.75, 1e-5);  // a quarter of its life: 1 − 0.25
        ++checked;
    }
    // Without this count the test would also pass if the loop had skipped every voxel.
    EXPECT_GT(checked, 200u);
}

TEST_F(ExportFiles, YoungGasIsHotterThanOldGas) {
    VolumeSettings settings;
    settings.voxelSize = 0.1;
    settings.radius = 0.2;
    // At 5 units apart with a radius of 0.2 the two never share a voxel, so each centre shows the
    // temperature of one particle alone.
    HostParticle young = particle(0, 0, 0), old = particle(5, 0, 0);
    young.age = 0.1f;
    old.age = 0.9f;
    const Volume v = readVolume(write({young, old}, settings));
    const auto t = floatGrid(v, "temperature")->getConstAccessor();
    EXPECT_NEAR(t.getValue(openvdb::Coord(0, 0, 0)), 0.9, 1e-6);
    // The old particle at x = 5 lies in voxel 5 / 0.1 = 50. Its temperature is 1 - 0.9 = 0.1.
    EXPECT_NEAR(t.getValue(openvdb::Coord(50, 0, 0)), 0.1, 1e-6);
}

// An empty frame is a valid frame, not a fault: both files are written, with their grids and
// properties declared as usual, so a sequence has no gaps and its layout does not change.
TEST_F(ExportFiles, AFrameWithoutParticlesGivesAnEmptyVolumeAndAnEmptyPointFile) {
    const Volume v = readVolume(write({}));
    EXPECT_EQ(v.grids.size(), 4u);
    for (const auto& [name, grid] : v.grids) EXPECT_EQ(grid->activeVoxelCount(), 0u) << name;
    const fs::path ply = folder / "gas_0012.ply";
    ASSERT_EQ(writePointFile(ply, {}, "empty"), "");
    const testing::PlyFile file = testing::readPly(ply.string());
    EXPECT_EQ(file.format, "binary_little_endian 1.0");
    EXPECT_EQ(file.vertexCount, 0u);
    EXPECT_EQ(file.properties.size(), 13u);
}

TEST_F(ExportFiles, APointFileHasOneTypedVertexPerParticleInOrder) {
    const std::vector<HostParticle> particles = cloud(40);
    const fs::path ply = folder / "gas_0012.ply";
    // The header of a PLY file is read line by line, so a line break in the comment must start a
    // second comment line. Otherwise "line two" would stand in the header as an unknown entry.
    ASSERT_EQ(writePointFile(ply, particles, "line one\nline two"), "");
    const testing::PlyFile file = testing::readPly(ply.string());
    EXPECT_EQ(file.format, "binary_little_endian 1.0");
    EXPECT_EQ(file.comments, (std::vector<std::string>{"line one", "line two"}));
    // The order matters as much as names and types, because it fixes where each value lies in the
    // binary vertex record.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"float", "x"},   {"float", "y"},     {"float", "z"},   {"uchar", "red"},  {"uchar", "green"},
        {"uchar", "blue"}, {"uchar", "alpha"}, {"int", "id"},    {"float", "age"},  {"float", "life"},
        {"float", "vx"},  {"float", "vy"},    {"float", "vz"}};
    EXPECT_EQ(file.properties, expected);
    ASSERT_EQ(file.vertexCount, particles.size());
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const HostParticle& p = particles[i];
        // Exact comparison is right here: the floats are stored in binary and lose nothing on the
        // way through the file.
        EXPECT_EQ(file["x"][i], p.position[0]);
        EXPECT_EQ(file["y"][i], p.position[1]);
        EXPECT_EQ(file["z"][i], p.position[2]);
        EXPECT_EQ(file["red"][i], p.rgba[0]);
        EXPECT_EQ(file["green"][i], p.rgba[1]);
        EXPECT_EQ(file["blue"][i], p.rgba[2]);
        EXPECT_EQ(file["alpha"][i], p.rgba[3]);
        EXPECT_EQ(file["id"][i], p.id);
        EXPECT_EQ(file["age"][i], p.age);
        // Life is derived from the age, with the same float subtraction expected on both sides.
        EXPECT_EQ(file["life"][i], 1.0f - p.age);
        EXPECT_EQ(file["vx"][i], p.velocity[0]);
        EXPECT_EQ(file["vy"][i], p.velocity[1]);
        EXPECT_EQ(file["vz"][i], p.velocity[2]);
    }
}

TEST_F(ExportFiles, UnusableSettingsAreRefusedWithTheirFault) {
    struct Case {
        const char* what;
        double voxel, radius;
        std::vector<std::string> grids;
        const char* fault;  // part of the message
    };
    const std::vector<std::string> all = volumeGridNames();
    const Case cases[] = {
        {"voxel 0", 0.0, 0.1, all, "voxel size must be above 0"},
        {"negative voxel", -0.1, 0.1, all, "voxel size must be above 0"},
        {"radius 0", 0.1, 0.0, all, "radius must be above 0"},
        {"radius of 9 voxels", 0.1, 0.9, all, "at most 8"},
        // OpenVDB's own refusal ("Non-zero scale values required") came only after computing.
        {"voxel OpenVDB refuses", 1e-6, 4e-6, all, "a voxel size of 1e-06 is below the smallest OpenVDB takes, 2e-05"},
        {"voxel of 1e308", 1e308, 1e308, all, "a voxel size of 1e+308 is above the largest, 1e+09"},
        {"unknown grid", 0.1, 0.2, {"density", "heat"}, "\"heat\" is not a grid"},
        {"no grid", 0.1, 0.2, {}, "no grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VolumeSettings s{c.voxel, c.radius, c.grids};
        EXPECT_NE(checkVolumeSettings(s).find(c.fault), std::string::npos) << checkVolumeSettings(s);
        const fs::path file = folder / "refused.vdb";
        EXPECT_NE(writeVolumeFile(file, cloud(3), s, {}), "");
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(checkVolumeSettings({0.1, 0.8, all}), "");  // 8 voxels exactly
    // The smallest voxel taken is one OpenVDB writes.
    EXPECT_EQ(writeVolumeFile(folder / "smallest.vdb", cloud(3), {kSmallestVoxelSize, 2 * kSmallestVoxelSize, all}, {}), "");
    EXPECT_DOUBLE_EQ(defaultVoxelSize(1e-6), kSmallestVoxelSize);  // however small the gas
}

// A hundredth of the extent is rounded down to 1, 2 or 5 times a power of ten: 4.5 gives 0.045 and
// so 0.02, 7 gives 0.07 and so 0.05, 130 gives 1.3 and so 1. An extent of 0 offers nothing to
// divide, so a fixed 0.05 is used.
TEST_F(ExportFiles, TheDefaultVoxelIsAHundredthOfTheGasRoundedDown) {
    EXPECT_DOUBLE_EQ(defaultVoxelSize(2.0), 0.02);
    EXPECT_DOUBLE_EQ(defaultVoxelSize(4.5), 0.02);
    EXPECT_DOUBLE_EQ(defaultVoxelSize(7.0), 0.05);
    EXPECT_DOUBLE_EQ(defaultVoxelSize(1.0), 0.01);
    EXPECT_NEAR(defaultVoxelSize(130.0), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(defaultVoxelSize(0.0), 0.05);  // one particle or none
}

}  // namespace
}  // namespace veltra::host
