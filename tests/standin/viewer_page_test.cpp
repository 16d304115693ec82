// The viewer page's writer: what it packs into the page's data block reads back as the scene's
// particles and meshes, thinning keeps whole particles within the limit, and scene text cannot
// break out of the block. (The page itself is tested in a browser: viewer/test.)
#include "host/exports/viewer_page.h"
#include "host/scene/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace veltra::host {
namespace {

using nlohmann::json;

// Writes small scenes with viewerPage and decodes the result: dataOf cuts the JSON out of the
// page, unbase64 turns its packed fields into bytes, and littleEndian puts numbers together from
// those. Particle positions are read as three 16-bit steps between the bounds and colours as four
// bytes, both in one run over all frames that the counts divide up. Mesh poses are read as 32-bit
// floats. The last two tests check viewerFrame and viewerMeshes, which turn host particles and
// scene items into the content that viewerPage takes.
std::vector<std::uint8_t> unbase64(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int have = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else break;  // '='
        // Older bits are left to run off the top of the unsigned value; the low bits counted by
        // have are the ones still waiting to be used.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        // A byte is taken once eight bits are waiting, and have drops by 8 inside the shift. For
        // "TW", 19 and 22 make the 12 bits 1238; 1238 >> 4 is 77 and 4 bits remain. Bits left over
        // at the end of the text are padding and are dropped.
        if ((have += 6) >= 8) out.push_back(static_cast<std::uint8_t>((bits >> (have -= 8)) & 0xff));
    }
    return out;
}

// Goes from the highest byte down, so the bytes 0x34, 0x12 give 0x1234. The result holds at most
// four bytes, and at() throws when the data is too short.
std::uint32_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | bytes.at(at + static_cast<std::size_t>(i));
    return v;
}

const char kBlockStart[] = "<script type=\"application/json\" id=\"veltra-data\">";

// The page's data block, parsed; fails the test when the block cannot be found or read.
json dataOf(const std::string& page) {
    const std::size_t start = page.find(kBlockStart);
    EXPECT_NE(start, std::string::npos);
    // sizeof counts the terminating zero of the array, so one is taken off to land on the first
    // character after the tag.
    const std::size_t from = start + sizeof kBlockStart - 1;
    // The first closing tag ends the block, as it does in a browser. This works because the writer
    // keeps that sequence out of the JSON text.
    const std::size_t end = page.find("</script", from);
    EXPECT_NE(end, std::string::npos);
    return json::parse(page.substr(from, end - from));
}

ViewerParticle particle(std::int32_t id, float x, float y, float z, std::array<std::uint8_t, 4> rgba = {255, 128, 0, 200}) {
    ViewerParticle p;
    p.id = id;
    p.position = {x, y, z};
    p.rgba = rgba;
    return p;
}

class ViewerPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a build that cannot write the
        // page reports these tests as skipped rather than failed.
        if (!viewerPageAvailable()) GTEST_SKIP() << viewerPageUnavailableReason();
    }
};

TEST_F(ViewerPageTest, ParticlesReadBackWithinTheQuantisationStep) {
    ViewerContent content;
    content.title = "Fire";
    content.fps = 24;
    // The empty middle frame must keep its place with a count of 0. Counts 2, 0, 1 then tell a
    // reader that the third packed particle belongs to frame 12.
    content.frames = {{10, {particle(1, -1.0f, 0.0f, 2.0f, {1, 2, 3, 4}), particle(2, 3.0f, 0.25f, -2.0f)}},
                      {11, {}},
                      {12, {particle(1, 0.123456f, 1.0f, 0.7f, {250, 251, 252, 253})}}};
    ViewerReport report;
    const json data = dataOf(viewerPage(content, {}, &report));

    EXPECT_EQ(data["format"], "veltra-viewer");
    EXPECT_EQ(data["title"], "Fire");
    EXPECT_EQ(data["fps"], 24);
    EXPECT_EQ(data["frames"], json({10, 11, 12}));
    EXPECT_EQ(data["counts"], json({2, 0, 1}));
    EXPECT_EQ(data["totals"], json({2, 0, 1}));
    EXPECT_TRUE(data["thinned"].is_null());
    EXPECT_EQ(report.shown, 3u);
    EXPECT_FALSE(report.thinned);

    const std::vector<double> lo = data["bounds"]["min"], hi = data["bounds"]["max"];
    // One box covers all frames. Its y maximum of 1.0 comes from frame 12, while the other limits
    // come from frame 10.
    EXPECT_EQ(lo, (std::vector<double>{-1.0, 0.0, -2.0}));
    EXPECT_EQ(hi, (std::vector<double>{3.0, 1.0, 2.0}));
    const std::vector<std::uint8_t> positions = unbase64(data["positions"]);
    const std::vector<std::uint8_t> colors = unbase64(data["colors"]);
    ASSERT_EQ(positions.size(), 3u * 6);
    ASSERT_EQ(colors.size(), 3u * 4);
    const ViewerParticle* order[] = {&content.frames[0].particles[0], &content.frames[0].particles[1],
                                     &content.frames[2].particles[0]};
    for (std::size_t i = 0; i < 3; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const double q = littleEndian(positions, i * 6 + static_cast<std::size_t>(axis) * 2, 2);
            const double span = hi[static_cast<std::size_t>(axis)] - lo[static_cast<std::size_t>(axis)];
            const double back = lo[static_cast<std::size_t>(axis)] + q / 65535.0 * span;
            // Rounding to the nearest of 65,535 steps is off by at most half a step, which is span
            // / 131070. For x the span is 4: 0.123456 falls at 18406.42, is stored as 18406 and
            // reads back about 0.000026 too low, within the allowed 0.000031.
            EXPECT_NEAR(back, order[i]->position[static_cast<std::size_t>(axis)], span / 131070.0 + 1e-9)
                << "particle " << i << " axis " << axis;
        }
        // Colours are stored as plain bytes, so they must match exactly.
        for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(colors[i * 4 + c], order[i]->rgba[c]);
    }
}

TEST_F(ViewerPageTest, APointOrAFlatAxisQuantisesToZero) {
    ViewerContent content;
    // x and z have a span of 0, and dividing by it would give no usable number; such an axis has
    // to store 0, and its position comes back from the lower bound alone.
    content.frames = {{0, {particle(1, 5.0f, 1.0f, 7.0f), particle(2, 5.0f, 2.0f, 7.0f)}}};
    const json data = dataOf(viewerPage(content));
    const std::vector<std::uint8_t> positions = unbase64(data["positions"]);
    ASSERT_EQ(positions.size(), 12u);
    EXPECT_EQ(littleEndian(positions, 0, 2), 0u);       // x: flat
    EXPECT_EQ(littleEndian(positions, 2, 2), 0u);       // y: the low end
    // Each particle takes 6 bytes, so the second one's y starts at 6 + 2 = 8 and its z at 10.
    EXPECT_EQ(littleEndian(positions, 8, 2), 65535u);   // y: the high end
    EXPECT_EQ(littleEndian(positions, 10, 2), 0u);      // z: flat
}

TEST_F(ViewerPageTest, PositionsThatAreNotNumbersAreLeftOutAndCounted) {
    ViewerContent content;
    content.frames = {{0, {particle(1, 0.0f, 0.0f, 0.0f), particle(2, NAN, 0.0f, 0.0f), particle(3, 1.0f, INFINITY, 0.0f),
                           particle(4, 1.0f, 1.0f, 1.0f)}}};
    ViewerReport report;
    const json data = dataOf(viewerPage(content, {}, &report));
    EXPECT_EQ(data["counts"], json({2}));
    // Totals count what the frame was given, counts what the page holds; the difference here is
    // the two dropped positions.
    EXPECT_EQ(data["totals"], json({4}));
    EXPECT_EQ(data["dropped"], 2);
    EXPECT_EQ(report.dropped, 2u);
    // The bounds must be taken from the kept particles: the infinite y of particle 3 would
    // otherwise stretch the box without end and ruin the scale for the others.
    EXPECT_EQ(data["bounds"]["max"], json({1.0, 1.0, 1.0}));
}

// A long-lived particle and many short-lived ones over several frames and two systems, thinned
// to limits below, at and above what they hold.
TEST_F(ViewerPageTest, ThinningKeepsWholeParticlesWithinTheLimit) {
    ViewerContent content;
    for (int f = 0; f < 8; ++f) {
        ViewerFrame frame{f, {}};
        // Frame f holds the ids below 40 + 10 * f, so an id stays until frame 7 once it has
        // appeared. Over both systems that makes 1,200 entries, of which the 80 particles present
        // from frame 0 account for 640.
        for (int id = 0; id < 40 + 10 * f; ++id) {
            for (std::uint16_t source : {0, 1}) {  // the same ids in two systems, told apart by z
                ViewerParticle p = particle(id, static_cast<float>(id), static_cast<float>(f), source);
                p.source = source;
                frame.particles.push_back(p);
            }
        }
        content.frames.push_back(std::move(frame));
    }
    std::size_t total = 0;
    for (const ViewerFrame& f : content.frames) total += f.particles.size();

    // With a total of 1,200 the limits are 0, 1, 57, 400, 1199, 1200 and 1205; the last two must
    // leave the particles unthinned.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{57}, total / 3, total - 1, total, total + 5}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ViewerReport report;
        const json data = dataOf(viewerPage(content, {limit}, &report));
        const bool thinned = total > limit;
        EXPECT_EQ(report.thinned, thinned);
        EXPECT_LE(report.shown, limit);
        EXPECT_EQ(report.total, total);
        if (!thinned) {
            EXPECT_TRUE(data["thinned"].is_null());
            EXPECT_EQ(report.shown, total);
            continue;
        }
        EXPECT_EQ(data["thinned"]["limit"], limit);
        EXPECT_EQ(data["thinned"]["total"], total);
        EXPECT_EQ(data["thinned"]["kept"], report.shown);
        // Particles are kept or dropped whole and can take up to 8 entries, so a small limit may
        // be used poorly. The check applies from a third of the total up: at 400, more than 300
        // must be shown.
        if (limit >= total / 3) {
            EXPECT_GT(report.shown, limit * 3 / 4) << "the page uses most of what it may hold";
        }

        // Which particles are shown, by their x (the id) and z (the system), frame by frame: a
        // particle shown in one frame is shown in every frame it lives in.
        const std::vector<std::uint8_t> positions = unbase64(data["positions"]);
        const double x0 = data["bounds"]["min"][0], x1 = data["bounds"]["max"][0];
        std::map<std::pair<long, long>, std::set<int>> framesOf;
        // Runs on across frames, since the positions are packed as one sequence without a mark
        // between frames.
        std::size_t at = 0;
        for (std::size_t f = 0; f < data["counts"].size(); ++f) {
            EXPECT_EQ(data["totals"][f], content.frames[f].particles.size());
            for (int i = 0; i < data["counts"][f].get<int>(); ++i, at += 6) {
                // The bounds span at most 109 ids, so a step is below 0.002 and rounding recovers
                // the id exactly.
                const long id = std::lround(x0 + littleEndian(positions, at, 2) / 65535.0 * (x1 - x0));
                // z is 0 or 1, which lands at the two ends of the range. If the bounds are flat in
                // z it reads as 0 whichever system is shown; the frame counts checked below still
                // hold.
                const long source = littleEndian(positions, at + 4, 2) > 32767 ? 1 : 0;
                framesOf[{id, source}].insert(static_cast<int>(f));
            }
        }
        for (const auto& [particle, frames] : framesOf) {
            const long id = particle.first;
            // Ids below 40 are there from frame 0; after that ten more arrive per frame. For id
            // 57, 17 / 10 + 1 = 2, so it must appear in the 6 frames from 2 to 7.
            const int first = id < 40 ? 0 : static_cast<int>((id - 40) / 10 + 1), last = 7;
            EXPECT_EQ(frames.size(), static_cast<std::size_t>(last - first + 1)) << "particle " << id << " of system " << particle.second;
        }
    }
}

TEST_F(ViewerPageTest, SceneTextStaysInsideTheDataBlock) {
    ViewerContent content;
    // The title tries to close the block, open a script and start an HTML comment, and ends in two
    // bytes that are not valid UTF-8.
    content.title = "</script><script>alert(1)</script><!-- & \xff\xfe";
    content.emitters = {"</SCRIPT>", "a\"b\\c"};
    content.emptyReason = "<b>none</b>";
    content.frames = {{0, {}}};
    const std::string page = viewerPage(content);
    // Counts case-sensitively, while a browser ignores case in tag names; that is why the
    // upper-case closing tag from the emitter name gets its own check.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<script"), 2u) << "the data block and the viewer's script";
    EXPECT_EQ(count("</script"), 2u);
    EXPECT_EQ(count("</SCRIPT"), 0u);
    const json data = dataOf(page);
    // Parsing gives the text back unchanged apart from the two invalid bytes, which each become
    // the replacement character U+FFFD (EF BF BD).
    EXPECT_EQ(data["title"], "</script><script>alert(1)</script><!-- & \xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(data["emitters"], json({"</SCRIPT>", "a\"b\\c"}));
    EXPECT_EQ(data["emptyReason"], "<b>none</b>");
}

TEST(ViewerFrameTest, EachItemIsOneSourceInEveryFrame) {
    HostParticle a;
    a.position = {1, 2, 3};
    a.rgba = {10, 20, 30, 40};
    a.id = 7;
    HostParticle b = a;
    b.id = 8;
    // The list is carried from call to call and grows as new names appear. Burner is already at 0,
    // so Echo is appended at 1.
    std::vector<std::string> sources = {"Burner"};
    const ViewerFrame first = viewerFrame(4, {{"Echo", {a}}, {"Burner", {a, b}}}, sources);
    // The items now come in the other order, yet Burner keeps index 0. Numbering them afresh by
    // position in each frame would make a particle change its source between frames.
    const ViewerFrame second = viewerFrame(5, {{"Burner", {b}}, {"Echo", {}}}, sources);
    EXPECT_EQ(sources, (std::vector<std::string>{"Burner", "Echo"}));
    EXPECT_EQ(first.frame, 4);
    // Particles follow the order of the items given: Echo's one, then Burner's two.
    ASSERT_EQ(first.particles.size(), 3u);
    EXPECT_EQ(first.particles[0].source, 1);  // Echo
    EXPECT_EQ(first.particles[1].source, 0);
    EXPECT_EQ(first.particles[2].id, 8);
    EXPECT_EQ(first.particles[0].position, a.position);
    EXPECT_EQ(first.particles[0].rgba, a.rgba);
    ASSERT_EQ(second.particles.size(), 1u);
    EXPECT_EQ(second.particles[0].source, 0);
}

// A mesh with more detail than a page can hold (a 9-million-polygon mesh made a page of 337 MB
// and took the run's memory) is drawn thinned: the outlines of 1 in n polygons, the points they
// use, and a pose of 1 in m frames, within the page's limits; each edge is one of the mesh's.
TEST(ViewerMeshesTest, AMeshBeyondThePagesLimitsIsThinnedEvenlyWithinThem) {
    Scene scene;
    scene.fps = 10;
    Item& ground = scene.addItem("Ground");
    ground.mesh = std::make_unique<Mesh>(makePlane(10, 10, 600, 500));  // 300,000 quads, 1.2 million sides
    ground.motion.position.setKey(0.0, {0, 0, 0});
    ground.motion.position.setKey(1.2, {0, 1.2, 0});  // a pose of its own at every frame
    std::vector<int> frames;
    for (int f = 0; f <= 12; ++f) frames.push_back(f);
    const std::vector<ViewerMesh> meshes = viewerMeshes(scene, frames);
    ASSERT_EQ(meshes.size(), 1u);
    const ViewerMesh& m = meshes[0];
    EXPECT_EQ(m.polygons, 300000u);
    EXPECT_EQ(m.polygonStride, 2u) << "1.2 million sides, a million at most";
    EXPECT_LE(m.edges.size(), kViewerMostMeshEdges);
    EXPECT_GT(m.edges.size(), kViewerMostMeshEdges / 4) << "thinned no more than needed";
    std::size_t points = 0;
    for (const std::vector<Vec3>& pose : m.poses) points += pose.size();
    EXPECT_LE(points, kViewerMostMeshPoints);
    EXPECT_GT(m.poseStride, 1u);
    ASSERT_EQ(m.poseOfFrame.size(), frames.size());
    for (std::uint32_t p : m.poseOfFrame) ASSERT_LT(p, m.poses.size());
    // Every edge joins two points of the same polygon row or column, a grid step apart.
    const std::vector<Vec3>& first = m.poses[m.poseOfFrame[0]];
    const double step = 10.0 / 600;
    for (const auto& [a, b] : m.edges) {
        ASSERT_LT(a, first.size());
        ASSERT_LT(b, first.size());
        const double dx = std::abs(first[a].x - first[b].x), dz = std::abs(first[a].z - first[b].z);
        ASSERT_TRUE((dx < 1e-9 && dz > 0) || (dz < 1e-9 && dx > 0)) << a << " " << b;
        ASSERT_LT(std::max(dx, dz), 2 * step);
    }
    ViewerReport report;
    ViewerContent content;
    content.meshes = meshes;
    content.frames.resize(frames.size());
    if (viewerPageAvailable()) {
        (void)viewerPage(content, {}, &report);
        EXPECT_TRUE(report.meshesThinned);
        EXPECT_NE(viewerSummary("viewer.html", report, {}).find("meshes drawn with less detail"), std::string::npos);
    }
}

TEST(ViewerMeshesTest, EdgesOnceCollisionRedAndAPosePerPlaceTheItemTakes) {
    Scene scene;
    // At 10 frames per second, frames 0 to 3 are the times 0, 0.1, 0.2 and 0.3.
    scene.fps = 10;
    Item& still = scene.addItem("Floor");
    still.mesh = std::make_unique<Mesh>();
    still.mesh->points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {2, 0, 0}};
    // Two faces sharing the edge 1-2, a curve (open) and a one-point polygon.
    still.mesh->polygons = {{PolygonType::Face, {0, 1, 2}}, {PolygonType::Face, {2, 1, 3}},
                            {PolygonType::Curve, {3, 4, 0}}, {PolygonType::Face, {4}}};
    // This server entry is what marks the item as a collision object and turns it red; the Lid has
    // none and gets the default grey.
    still.servers.push_back({"CustomObjHandler", "VeltraCollision"});
    Item& moving = scene.addItem("Lid");
    moving.mesh = std::make_unique<Mesh>();
    moving.mesh->points = {{0, 0, 0}, {1, 0, 0}};
    moving.mesh->polygons = {{PolygonType::Face, {0, 1}}};
    moving.motion.position.setKey(0.0, {0, 0, 0});
    moving.motion.position.setKey(0.2, {0, 2, 0});  // moves until frame 2, then stays
    // An item without a mesh gives no entry, hence two meshes from three items.
    scene.addItem("Null");

    const std::vector<ViewerMesh> meshes = viewerMeshes(scene, {0, 1, 2, 3});
    ASSERT_EQ(meshes.size(), 2u);
    const ViewerMesh& floor = meshes[0];
    EXPECT_EQ(floor.name, "Floor");
    EXPECT_TRUE(floor.collision);
    EXPECT_EQ(floor.color, (Rgb{255, 0, 0}));
    // The faces give 0-1, 1-2, 0-2 and 1-3, 2-3, with 1-2 listed once. The open curve adds 3-4 and
    // 0-4 but no closing 0-3. Each pair has its smaller index first, and the pairs are sorted.
    const std::vector<std::array<std::uint32_t, 2>> edges = {{0, 1}, {0, 2}, {0, 4}, {1, 2}, {1, 3}, {2, 3}, {3, 4}};
    EXPECT_EQ(floor.edges, edges);
    // A polygon with one point has no edge, so its point is listed as a dot.
    EXPECT_EQ(floor.dots, std::vector<std::uint32_t>{4});
    EXPECT_EQ(floor.poses.size(), 1u);
    // An item that stays put has one pose, and the empty list stands for that pose in all frames.
    EXPECT_TRUE(floor.poseOfFrame.empty());

    const ViewerMesh& lid = meshes[1];
    EXPECT_FALSE(lid.collision);
    EXPECT_EQ(lid.color, (Rgb{120, 124, 132}));
    EXPECT_EQ(lid.edges, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}}));
    ASSERT_EQ(lid.poses.size(), 3u);
    // Frame 3 finds the Lid where frame 2 left it and shares pose 2 instead of storing the same
    // points again.
    EXPECT_EQ(lid.poseOfFrame, (std::vector<std::uint32_t>{0, 1, 2, 2}));
    // Poses hold points already moved into place: point 1 at (1, 0, 0) raised by 2 is (1, 2, 0).
    EXPECT_EQ(lid.poses[2][1], (Vec3{1, 2, 0}));

    // The page carries the poses and which frame shows which.
    if (!viewerPageAvailable()) GTEST_SKIP() << viewerPageUnavailableReason();
    ViewerContent content;
    content.meshes = meshes;
    for (int f = 0; f < 4; ++f) content.frames.push_back({f, {}});
    const json data = dataOf(viewerPage(content));
    ASSERT_EQ(data["meshes"].size(), 2u);
    // The empty list is left out of the JSON, so a reader has to treat a missing key as a single
    // fixed pose.
    EXPECT_FALSE(data["meshes"][0].contains("poseOfFrame"));
    EXPECT_EQ(data["meshes"][1]["poseOfFrame"], json({0, 1, 2, 2}));
    EXPECT_EQ(data["meshes"][0]["color"], json({255, 0, 0}));
    const std::vector<std::uint8_t> pose = unbase64(data["meshes"][1]["poses"][2]);
    ASSERT_EQ(pose.size(), 2u * 12);
    float y = 0;
    // A point takes 12 bytes, three floats of four, so the second point's y starts at 12 + 4 = 16.
    const std::uint32_t bits = littleEndian(pose, 16, 4);
    // Copies the bit pattern into the float; converting the integer with a cast would give a
    // different number.
    std::memcpy(&y, &bits, sizeof y);
    EXPECT_EQ(y, 2.0f);
    // An edge is two 32-bit point indices, 8 bytes, so the seven edges take 56.
    EXPECT_EQ(unbase64(data["meshes"][0]["edges"]).size(), edges.size() * 8);
}

}  // namespace
}  // namespace veltra::host
