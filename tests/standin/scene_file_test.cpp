#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>

#include "host/scene/scene_file.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
struct SceneFiles : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The test name and process id keep tests run in parallel from sharing, and then deleting,
        // each other's files.
        dir = fs::temp_directory_path() /
              ("veltra_scene_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
        // A parameterised test's name contains a slash, so the path can be two levels deep and
        // both levels have to be created.
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller hands its path to the loader.
        std::ofstream(p) << text;
        return p;
    }
};

// A unit cube whose faces are listed counter-clockwise seen from outside, as OBJ files do.
const char* kCubeObj = R"(v -0.5 -0.5 -0.5
v 0.5 -0.5 -0.5
v 0.5 0.5 -0.5
v -0.5 0.5 -0.5
v -0.5 -0.5 0.5
v 0.5 -0.5 0.5
v 0.5 0.5 0.5
v -0.5 0.5 0.5
f 1 4 3 2
f 5 6 7 8
f 1 5 8 4
f 2 3 7 6
f 1 2 6 5
f 4 8 7 3
)";

TEST_F(SceneFiles, ReadsObjectsMotionWeightMapsAndKeepsReservedEntries) {
    // The scene below names this mesh by bare file name, so the load succeeds only if that name is
    // resolved against the scene file's folder and not the working directory.
    write("cube.obj", kCubeObj);
    const fs::path file = write("scene.json", R"({
  "version": 1,
  "fps": 25,
  "preview": {"start": 5, "end": 50},
  "objects": [
    {"name": "Ground", "mesh": {"primitive": "plane", "size": [4, 4], "segments": [2, 2]},
     "weightMaps": [{"name": "Ramp", "ramp": {"axis": "x", "start": -2, "end": 2}},
                    {"name": "Some", "values": [1, null, 0.5, null, null, null, null, null, 0.25]}]},
    {"name": "Wind"},
    {"name": "Cube", "mesh": {"file": "cube.obj", "center": [0, 1, 0]},
     "motion": {"position": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 25, "value": [5, 0, 0]}],
                "rotation": [{"time": 0, "value": [90, 0, 0]}]},
     "servers": [{"class": "CustomObjHandler", "name": "VeltraCollision"}],
     "colour": "red"}
  ],
  "settings": {"Enable Veltra": true},
  "outputs": [{"viewport": "top"}],
  "render": 1
})");
    const LoadedScene loaded = loadSceneFile(file);
    const Scene& scene = *loaded.scene;
    EXPECT_EQ(scene.fps, 25);
    EXPECT_EQ(scene.previewStart, 5);
    EXPECT_EQ(scene.previewEnd, 50);
    EXPECT_EQ(scene.frame(), 5);  // no "frame": the preview start
    ASSERT_EQ(scene.itemCount(), 3u);

    const Item& ground = *scene.items()[0];
    ASSERT_TRUE(ground.mesh);
    // Two segments each way make a 3 by 3 grid. The "Some" map therefore lists nine entries, one
    // per point.
    EXPECT_EQ(ground.mesh->points.size(), 9u);
    const WeightMap* ramp = ground.mesh->findWeightMap("Ramp");
    ASSERT_TRUE(ramp);
    // Points run along x first: x = -2, 0, 2 give weights 0, 0.5, 1.
    EXPECT_FLOAT_EQ(*ramp->values[0], 0.0f);
    EXPECT_FLOAT_EQ(*ramp->values[1], 0.5f);
    EXPECT_FLOAT_EQ(*ramp->values[2], 1.0f);
    const WeightMap* some = ground.mesh->findWeightMap("Some");
    ASSERT_TRUE(some);
    // A null entry means the point has no value in the map, which is different from a weight of 0.
    EXPECT_FALSE(some->values[1].has_value());
    EXPECT_FLOAT_EQ(*some->values[8], 0.25f);

    EXPECT_FALSE(scene.items()[1]->mesh);  // a null object

    const Item& cube = *scene.items()[2];
    ASSERT_TRUE(cube.mesh);
    EXPECT_EQ(cube.mesh->points.size(), 8u);  // corners shared by the faces, not one per face
    EXPECT_EQ(cube.mesh->polygons.size(), 6u);
    for (const Polygon& p : cube.mesh->polygons) {
        ASSERT_EQ(p.vertices.size(), 4u);
        const auto& pt = cube.mesh->points;
        // The first three corners are enough for the normal because the faces are flat.
        const Vec3 n = polygonNormal(pt[p.vertices[0]], pt[p.vertices[1]], pt[p.vertices[2]]);
        Vec3 c;
        for (int v : p.vertices) c = c + pt[v];
        // On a convex solid, the vector from its centre to a face's centre points outward, e.g.
        // (0.5, 0, 0) for the face at x = 0.5. A positive dot product then proves the winding,
        // whatever the normal's length.
        c = c * 0.25 - Vec3{0, 1, 0};  // relative to the moved centre
        EXPECT_GT(dotProduct(n, c), 0) << "imported face must face out of the cube";
    }
    // Frame 25 of 25 fps is 1 second: x = 5 at the second key; halfway at 0.5 s.
    EXPECT_NEAR(cube.worldPosition(0.5).x, 2.5, 1e-12);
    // This key is given by "time" and the position keys by "frame"; both forms must be accepted.
    EXPECT_NEAR(cube.motion.rotation.valueAt(0).x, std::numbers::pi / 2, 1e-12);  // degrees in the file

    // The per-object records run parallel to the scene's items, so the null object has one too and
    // the cube is at index 2 in both lists.
    ASSERT_EQ(loaded.objects.size(), 3u);
    EXPECT_EQ(loaded.objects[2].item, &cube);
    EXPECT_EQ(loaded.objects[2].servers[0]["name"], "VeltraCollision");
    EXPECT_EQ(loaded.objects[2].extra["colour"], "red");
    // An object without "servers" gets a JSON null here, not an empty array.
    EXPECT_TRUE(loaded.objects[0].servers.is_null());
    EXPECT_EQ(loaded.settings["Enable Veltra"], true);
    EXPECT_EQ(loaded.outputs[0]["viewport"], "top");
    // Unrecognised keys are kept rather than refused, at the top level here and per object for
    // "colour" above. Motion keys are stricter: the UnknownMotionKey case below is an error.
    EXPECT_EQ(loaded.extra["render"], 1);
}

TEST_F(SceneFiles, ExplicitPointsAndPolygonTypes) {
    const LoadedScene s = loadSceneText(R"({"version": 1, "objects": [{"name": "E", "mesh": {
        "points": [[0,0,0], [0,0,1], [1,0,1], [1,0,0]],
        "polygons": [[0, 1, 2], {"type": "curve", "vertices": [0, 3]}, {"type": "patch", "vertices": [0, 2, 3]}]}}]})",
                                        "inline.json");
    const Mesh& m = *s.scene->items()[0]->mesh;
    ASSERT_EQ(m.polygons.size(), 3u);
    // A polygon written as a bare index list has no type of its own and becomes a face; the object
    // form names its type.
    EXPECT_EQ(m.polygons[0].type, PolygonType::Face);
    EXPECT_EQ(m.polygons[1].type, PolygonType::Curve);
    EXPECT_EQ(m.polygons[2].type, PolygonType::Patch);
    EXPECT_EQ(m.polygons[1].vertices, (std::vector<int>{0, 3}));
}

// What the caller keeps is the document as JSON reads it, value for value and type for type:
// nesting, empty and long arrays, every kind of number, escapes, and a key given twice (the
// last one counts).
TEST_F(SceneFiles, KeptEntriesAreTheDocumentAsWritten) {
    const std::string settings = R"({"a": [[1, 2, 3], [], [[]], [4.5, -6, 18446744073709551615, 1e-300]],
        "b": {"c": {"d": null, "e": true, "f": false}, "c": "again"},
        "g": "\u00e9\n\"quoted\" and long enough for the heap",
        "h": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, {"i": []}], "": {}})";
    const LoadedScene s = loadSceneText(R"({"version": 1, "settings": )" + settings +
                                            R"(, "objects": [{"name": "A", "servers": )" + settings + "}]}",
                                        "kept.json");
    const nlohmann::json expected = nlohmann::json::parse(settings);
    // Equal values of the same kinds (== takes 1, 1u and 1.0 as equal).
    std::function<void(const nlohmann::json&, const nlohmann::json&, const std::string&)> same =
        [&](const nlohmann::json& got, const nlohmann::json& want, const std::string& where) {
            ASSERT_EQ(got.type(), want.type()) << where;
            ASSERT_EQ(got.size(), want.size()) << where;
            if (got.is_object())
                for (auto it = want.begin(); it != want.end(); ++it) {
                    ASSERT_TRUE(got.contains(it.key())) << where << "." << it.key();
                    same(got[it.key()], it.value(), where + "." + it.key());
                }
            else if (got.is_array())
                for (std::size_t i = 0; i < want.size(); ++i) same(got[i], want[i], where + "[" + std::to_string(i) + "]");
            else
                EXPECT_EQ(got, want) << where;
        };
    same(s.settings, expected, "settings");
    EXPECT_EQ(s.settings["b"]["c"], "again");
    ASSERT_EQ(s.objects.size(), 1u);
    same(s.objects[0].servers, expected, "servers");
}

// Arrays and objects nest at most kDeepestNesting deep, the top level counting as one: a
// scene at the bound is read and keeps its value; one level more is refused naming the line
// where it goes too deep, and so is a text nested a hundred thousand deep, at once.
TEST_F(SceneFiles, NestingIsBoundedNamingTheLineWhereItGoesTooDeep) {
    auto nested = [](int levels) {
        return "{\"version\": 1,\n \"pipeline\": " + std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    const LoadedScene atTheBound = loadSceneText(nested(kDeepestNesting), "deep.json", dir);
    int levels = 1;  // the top level
    for (nlohmann::json v = atTheBound.extra["pipeline"]; v.is_array(); v = v.empty() ? nlohmann::json() : v[0]) ++levels;
    EXPECT_EQ(levels, kDeepestNesting) << "kept whole";
    for (const int levels : {kDeepestNesting + 1, 100000}) {
        try {
            loadSceneText(nested(levels), "deep.json", dir);
            ADD_FAILURE() << levels << " levels were read";
        } catch (const SceneFileError& e) {
            EXPECT_EQ(std::string(e.what()), "deep.json: line 2: arrays and objects nested more than " +
                                                 std::to_string(kDeepestNesting) +
                                                 " deep; a scene file needs far fewer levels");
        }
    }
    // Brackets inside texts are not nesting.
    EXPECT_NO_THROW(loadSceneText("{\"version\": 1, \"note\": \"" + std::string(100, '[') + "\\\"{{\"}", "t.json", dir));
}

// A file larger than a scene may be is refused from its size, before it is read.
TEST_F(SceneFiles, AFileLargerThanASceneMayBeIsRefusedUnread) {
    const fs::path file = write("huge.json", "{\"version\": 1}");
    fs::resize_file(file, kLargestSceneText + 1);  // sparse: nothing is written
    std::string error;
    EXPECT_FALSE(tryLoadSceneFile(file, &error).has_value());
    EXPECT_NE(error.find(file.string() + ": 256 MB, more than a scene file may hold (256 MB)"), std::string::npos) << error;
}

struct BrokenCase {
    const char* name;
    const char* text;
    const char* place;  // what the message must name besides the file
    const char* fault;
};
// GoogleTest finds this by argument-dependent lookup. Without it, a failure would print the
// struct's raw bytes, which are only pointers.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// SceneFiles already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class BrokenScene : public SceneFiles, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenScene, IsRefusedNamingFilePlaceAndFault) {
    // The UnreadableMeshFile case relies on this file name: its scene names broken.json as its own
    // mesh, a file that exists but holds no mesh.
    const fs::path file = write("broken.json", GetParam().text);
    std::string error;
    const auto loaded = tryLoadSceneFile(file, &error);
    EXPECT_FALSE(loaded.has_value());
    EXPECT_NE(error.find(file.string() + ": "), std::string::npos) << error;
    // Place and fault are matched as separate substrings, so the wording between them can change
    // without breaking the cases.
    EXPECT_NE(error.find(GetParam().place), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().fault), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenScene,
    ::testing::Values(
        BrokenCase{"BadJson", "{\"version\": 1,\n \"objects\": [\n}", "line 3", "not valid JSON"},
        // The parser refuses a number beyond a double's range with an error of another kind.
        BrokenCase{"NumberTooLarge", "{\"version\": 1,\n \"fps\": 22E222222}", "line 2", "number overflow"},
        BrokenCase{"NewerVersion", R"({"version": 2})", "version (line 1)", "version 2 is newer"},
        BrokenCase{"MissingVersion", R"({"fps": 30})", "version", "missing"},
        BrokenCase{"MissingMeshFile", "{\"version\": 1, \"objects\": [\n{\"name\": \"A\", \"mesh\": {\"file\": \"nope.obj\"}}]}",
                   "objects[0].mesh.file (line 2)", "not found"},
        BrokenCase{"UnknownPrimitive",
                   "{\"version\": 1, \"objects\": [{\"name\": \"A\"},\n {\"name\": \"B\",\n \"mesh\": {\"primitive\": \"cone\"}}]}",
                   "objects[1].mesh.primitive (line 3)", "unknown primitive \"cone\""},
        BrokenCase{"WrongType", R"({"version": 1, "fps": "fast"})", "fps", "expected a number, found a string"},
        BrokenCase{"WrongSizeType", R"({"version": 1, "objects": [{"name": "A", "mesh": {"primitive": "box", "size": [1, "2", 3]}}]})",
                   "objects[0].mesh.size[1]", "expected a number"},
        BrokenCase{"WeightMapLength",
                   R"({"version": 1, "objects": [{"name": "A", "mesh": {"primitive": "plane"}, "weightMaps": [{"name": "W", "values": [1, 2]}]}]})",
                   "objects[0].weightMaps[0].values", "has 2 values for a mesh of 4 points"},
        BrokenCase{"PolygonPointOutOfRange",
                   R"({"version": 1, "objects": [{"name": "A", "mesh": {"points": [[0,0,0]], "polygons": [[0, 1]]}}]})",
                   "objects[0].mesh.polygons[0][1]", "point 1 does not exist"},
        BrokenCase{"DuplicateName", R"({"version": 1, "objects": [{"name": "A"}, {"name": "A"}]})", "objects[1].name",
                   "a second object named"},
        // Names no panel could choose again, refused where they come in (the rule itself is
        // tested with item_names.h); the name is shown escaped.
        BrokenCase{"NameWithATrailingSpace", R"({"version": 1, "objects": [{"name": "A"}, {"name": "Burner "}]})",
                   "objects[1].name", "the name \"Burner \" begins or ends with a space"},
        BrokenCase{"NameWithANul", R"({"version": 1, "objects": [{"name": "Bur\u0000ner"}]})", "objects[0].name",
                   "the name \"Bur\\x00ner\" holds a control character"},
        BrokenCase{"NameWithANewline", R"({"version": 1, "objects": [{"name": "Burner\nError: done"}]})",
                   "objects[0].name", "\"Burner\\nError: done\" holds a control character"},
        BrokenCase{"NameTurningTheText", R"({"version": 1, "objects": [{"name": "Burner\u202e"}]})",
                   "objects[0].name", "turns the direction of the text (\\u202e)"},
        BrokenCase{"NameOfThePanelsNoneChoice", R"x({"version": 1, "objects": [{"name": "(none)"}]})x", "objects[0].name",
                   "is the panels' own choice \"(none)\""},
        BrokenCase{"UnknownMotionKey",
                   R"({"version": 1, "objects": [{"name": "A", "motion": {"position": [{"frame": 0, "valeu": [0,0,0]}]}}]})",
                   "objects[0].motion.position[0].valeu", "unknown key"},
        // A folder is neither missing nor damaged (it used to read "not found").
        BrokenCase{"MeshFileIsAFolder", R"({"version": 1, "objects": [{"name": "A", "mesh": {"file": "."}}]})",
                   "objects[0].mesh.file", "is a folder, not a mesh file"},
        // The line of a fault: a key given twice is the last one's (the value the parser
        // keeps), a missing key's is the line of the object it is missing from, and a quoted
        // brace or escaped quote before it moves nothing.
        BrokenCase{"RepeatedKeyLastOneCounts",
                   "{\"version\": 1, \"objects\": [{\"name\": \"A\", \"mesh\": {\"primitive\": \"box\"}}],\n"
                   " \"objects\": [\n {\"name\": \"B\", \"mesh\": {\"primitive\": \"cone\"}}]}",
                   "objects[0].mesh.primitive (line 3)", "unknown primitive \"cone\""},
        BrokenCase{"MissingKeyAtItsObjectsLine", "{\"version\": 1,\n \"objects\": [{\"name\": \"A\"},\n {\"mesh\": null}]}",
                   "objects[1].name (line 3)", "missing"},
        BrokenCase{"LineAfterQuotedBracesAndEscapes",
                   "{\"a\\\"}\": [\"{[\",\n 2], \"version\": 1,\n \"objects\": [{\"name\": \"A\", \"mesh\": {\"points\": [[0, 0, 0],\n [1, 1]]}}]}",
                   "objects[0].mesh.points[1] (line 4)", "expected an array of 3 numbers"},
        BrokenCase{"UnreadableMeshFile", "{\"version\": 1, \"objects\": [{\"name\": \"A\", \"mesh\": {\"file\": \"broken.json\"}}]}",
                   "objects[0].mesh.file", "cannot read mesh file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::host
