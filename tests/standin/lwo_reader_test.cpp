#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/scene/lwo_reader.h"
#include "host/scene/scene_file.h"

namespace veltra::host {
namespace {

// Builds LWO2 files byte by byte: big-endian numbers, chunks padded to even sizes.
struct Lwo {
    std::vector<std::uint8_t> body;
    static void u2(std::vector<std::uint8_t>& b, unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static void u4(std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // LWO2 stores the IEEE bit pattern of a float. Copying it into an integer lets u4 put the
    // bytes in big-endian order whatever the machine's own order is.
    static void f4(std::vector<std::uint8_t>& b, float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        u4(b, u);
    }
    static void id(std::vector<std::uint8_t>& b, const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
    }
    // A string ends in a zero byte and takes a second one if its length would be odd: "Heat" takes
    // 4 + 1 + 1 = 6 bytes, the empty string 2.
    static void s0(std::vector<std::uint8_t>& b, const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        if ((s.size() + 1) % 2) b.push_back(0);
    }
    void chunk(const char* tag, const std::vector<std::uint8_t>& data) {
        id(body, tag);
        // The stored size leaves out the padding byte added below, so a reader has to skip that
        // byte itself to find the next chunk.
        u4(body, static_cast<std::uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() % 2) body.push_back(0);
    }
    // The fields are number, flags, pivot and name. Each layer made here has the number 0, so only
    // the position of its chunk sets it apart from the others.
    void layer() {
        std::vector<std::uint8_t> d;
        u2(d, 0);
        u2(d, 0);
        for (int i = 0; i < 3; ++i) f4(d, 0);
        s0(d, "");
        chunk("LAYR", d);
    }
    void points(const std::vector<Vec3>& pts) {
        std::vector<std::uint8_t> d;
        for (const Vec3& p : pts) {
            f4(d, static_cast<float>(p.x));
            f4(d, static_cast<float>(p.y));
            f4(d, static_cast<float>(p.z));
        }
        chunk("PNTS", d);
    }
    void polygons(const char* type, const std::vector<std::vector<unsigned>>& polys) {
        std::vector<std::uint8_t> d;
        id(d, type);
        for (const auto& p : polys) {
            // The format keeps the upper six bits of this field for flags, so a polygon must have
            // fewer than 1024 points.
            u2(d, static_cast<unsigned>(p.size()));
            for (unsigned v : p) u2(d, v);
        }
        chunk("POLS", d);
    }
    void weights(const std::string& name, const std::vector<std::pair<unsigned, float>>& values) {
        std::vector<std::uint8_t> d;
        id(d, "WGHT");
        // The dimension of the map: one float for each point listed.
        u2(d, 1);
        s0(d, name);
        for (auto [i, w] : values) {
            u2(d, i);
            f4(d, w);
        }
        chunk("VMAP", d);
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        id(out, "FORM");
        // The FORM size counts the four bytes of "LWO2" and the chunks, but neither the word FORM
        // nor the size field itself.
        u4(out, static_cast<std::uint32_t>(body.size() + 4));
        id(out, "LWO2");
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

TEST(LwoReader, KeepsPointOrderPolygonTypesWeightMapsAndLayers) {
    Lwo f;
    f.layer();
    // A quad stored clockwise as seen from -z, and a point no polygon uses.
    f.points({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {5, 5, 5}});
    f.polygons("FACE", {{0, 1, 2, 3}});
    f.polygons("CURV", {{0, 4}});
    f.weights("Heat", {{0, 0.0f}, {2, 1.0f}});
    f.layer();  // a second layer: its indices count from its own first point
    f.points({{0, 0, 2}, {1, 0, 2}, {1, 0, 3}});
    f.polygons("PTCH", {{0, 1, 2}});
    f.weights("Heat", {{1, 0.5f}});

    const Mesh m = readLwo(f.bytes(), "test.lwo");
    ASSERT_EQ(m.points.size(), 8u);
    EXPECT_EQ(m.points[4], (Vec3{5, 5, 5}));  // kept although unused
    ASSERT_EQ(m.polygons.size(), 3u);
    EXPECT_EQ(m.polygons[0].type, PolygonType::Face);
    EXPECT_EQ(m.polygons[0].vertices, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m.polygons[1].type, PolygonType::Curve);
    EXPECT_EQ(m.polygons[2].type, PolygonType::Patch);
    // The first layer has five points, so the second layer's 0, 1, 2 become 5, 6, 7.
    EXPECT_EQ(m.polygons[2].vertices, (std::vector<int>{5, 6, 7}));
    // The stored order gives the face's front: (C - B) x (A - B) toward -z.
    const auto& v = m.polygons[0].vertices;
    // For the first three points this is (1, 0, 0) x (0, -1, 0) = (0, 0, -1).
    const Vec3 n = polygonNormal(m.points[v[0]], m.points[v[1]], m.points[v[2]]);
    EXPECT_LT(n.z, 0);
    EXPECT_EQ(n.x, 0);

    // The two "Heat" chunks become one map, with an entry for each of the eight points of the
    // joined mesh.
    ASSERT_EQ(m.weightMaps.size(), 1u);
    const WeightMap& heat = m.weightMaps[0];
    ASSERT_EQ(heat.values.size(), 8u);
    EXPECT_EQ(heat.values[0], 0.0f);
    // A point the file does not list has no value at all, which differs from the stored 0.0 of
    // point 0.
    EXPECT_FALSE(heat.values[1].has_value());
    EXPECT_EQ(heat.values[2], 1.0f);
    EXPECT_EQ(heat.values[6], 0.5f);  // second layer's point 1
    EXPECT_FALSE(heat.values[7].has_value());
}

TEST(LwoReader, RefusesBrokenFilesNamingThem) {
    Lwo f;
    f.points({{0, 0, 0}});
    f.polygons("FACE", {{0, 3}});  // point 3 does not exist
    try {
        readLwo(f.bytes(), "bad.lwo");
        FAIL() << "accepted";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.lwo"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("point 3 does not exist"), std::string::npos) << e.what();
    }
    std::vector<std::uint8_t> cut = Lwo{}.bytes();
    // Six bytes end in the middle of the FORM size field.
    cut.resize(6);
    EXPECT_THROW(readLwo(cut, "cut.lwo"), SceneFileError);
    std::vector<std::uint8_t> old = Lwo{}.bytes();
    // The file type stands at byte 8, after FORM and the four size bytes.
    std::memcpy(&old[8], "LWOB", 4);
    try {
        readLwo(old, "old.lwo");
        FAIL() << "accepted";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("LWOB"), std::string::npos) << e.what();
    }
}

// A file cut short is refused wherever the cut falls. A cut between two chunks used to load
// silently without the chunks after it (here the polygons, or the weights).
TEST(LwoReader, AFileCutShortIsRefusedAtEveryChunkBoundary) {
    Lwo f;
    f.layer();
    f.points({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    f.polygons("FACE", {{0, 1, 2}});
    f.weights("Heat", {{0, 1.0f}});
    const std::vector<std::uint8_t> whole = f.bytes();
    ASSERT_EQ(readLwo(whole, "whole.lwo").polygons.size(), 1u);
    std::vector<std::size_t> boundaries;  // where each chunk after the first ends
    for (std::size_t pos = 12; pos < whole.size();) {
        const std::size_t size = (std::size_t{whole[pos + 4]} << 24) | (std::size_t{whole[pos + 5]} << 16) |
                                 (std::size_t{whole[pos + 6]} << 8) | whole[pos + 7];
        pos += 8 + size + size % 2;
        if (pos < whole.size()) boundaries.push_back(pos);
    }
    ASSERT_EQ(boundaries.size(), 3u);
    for (std::size_t cut = 12; cut < whole.size(); ++cut) {
        std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        try {
            readLwo(bytes, "cut.lwo");
            ADD_FAILURE() << "a file cut at byte " << cut << " of " << whole.size() << " was accepted";
        } catch (const SceneFileError& e) {
            EXPECT_NE(std::string(e.what()).find("cut.lwo"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << cut << ": " << e.what();
        }
    }
}

// A file that cannot be read says why (the reason used to be left out).
TEST(LwoReader, AFileThatCannotBeReadSaysWhy) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("veltra_lwo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const struct {
        std::filesystem::path file;
        const char* reason;
    } cases[] = {
        {folder / "missing.lwo", "No such file or directory"},
        {folder, "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            readLwoFile(c.file);
            ADD_FAILURE() << "read " << c.file;
        } catch (const SceneFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.file.string() + "\": " + c.reason), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(LwoReader, SceneFileTakesWeightMapsFromTheFile) {
    Lwo f;
    f.points({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    f.polygons("FACE", {{0, 1, 2}});
    f.weights("Heat", {{1, 0.75f}});
    const auto dir = std::filesystem::temp_directory_path() / ("veltra_lwo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        const auto bytes = f.bytes();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the scene loader opens the file.
        std::ofstream(dir / "tri.lwo", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The mesh is named by a relative path, which is looked up in the folder passed as the last
    // argument. The scene adds a constant map beside the one the file carries, and both must be
    // found.
    const LoadedScene s = loadSceneText(R"({"version": 1, "objects": [{"name": "T", "mesh": {"file": "tri.lwo"},
        "weightMaps": [{"name": "Other", "constant": 1}]}]})", "lwo.json", dir);
    const Mesh& m = *s.scene->items()[0]->mesh;
    ASSERT_TRUE(m.findWeightMap("Heat"));
    EXPECT_EQ(m.findWeightMap("Heat")->values[1], 0.75f);
    ASSERT_TRUE(m.findWeightMap("Other"));
    // A map of the same name as one the file carries is refused.
    EXPECT_THROW(loadSceneText(R"({"version": 1, "objects": [{"name": "T", "mesh": {"file": "tri.lwo"},
        "weightMaps": [{"name": "Heat", "constant": 1}]}]})", "lwo.json", dir), SceneFileError);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace veltra::host
