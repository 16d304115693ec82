#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <limits>

#include "emitter/emitter_drawing.h"
#include "host/scene/primitives.h"
#include "host/pictures/viewport.h"

namespace veltra::host {
namespace {

using Kind = RecordedPrimitive::Kind;

// Plain pictures: no axes or legend, so that every lit pixel is content.
RasterOptions plain(int size = 100) {
    RasterOptions o;
    o.width = o.height = size;
    o.axes = false;
    o.legend = false;
    return o;
}

int litPixels(const RgbImage& image, Rgb background) {
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) lit += image.at(x, y) == background ? 0 : 1;
    return lit;
}

TEST(ViewRecorder, RecordsEachPrimitiveWithTheColourAndPatternInForce) {
    ViewRecorder rec(LWVIEW_XY);
    const LWCustomObjAccess* a = rec.access();
    EXPECT_EQ(a->view, LWVIEW_XY);
    const double p[3] = {1, 2, 3}, q[3] = {4, 5, 6};
    const float red[4] = {1, 0, 0, 0.5f};
    a->point(a->dispData, p, LWCSYS_WORLD);  // before any colour: the host's default grey
    a->setColor(a->dispData, red);
    a->setPattern(a->dispData, LWLPAT_DASH);
    a->line(a->dispData, p, q, LWCSYS_WORLD);
    a->circle(a->dispData, q, 0.25, LWCSYS_WORLD);
    a->point(a->dispData, nullptr, LWCSYS_WORLD);  // ignored
    a->setColor(a->dispData, nullptr);             // ignored: red stays

    ASSERT_EQ(rec.primitives().size(), 3u);
    const auto& prims = rec.primitives();
    EXPECT_EQ(prims[0].kind, Kind::Point);
    EXPECT_EQ(prims[0].a, (Vec3{1, 2, 3}));
    EXPECT_FLOAT_EQ(prims[0].rgba[0], 0.8f);
    EXPECT_EQ(prims[0].pattern, LWLPAT_SOLID);
    EXPECT_EQ(prims[1].kind, Kind::Line);
    EXPECT_EQ(prims[1].b, (Vec3{4, 5, 6}));
    EXPECT_FLOAT_EQ(prims[1].rgba[3], 0.5f);
    EXPECT_EQ(prims[1].pattern, LWLPAT_DASH);
    EXPECT_EQ(prims[2].kind, Kind::Circle);
    EXPECT_DOUBLE_EQ(prims[2].radius, 0.25);
    EXPECT_EQ(prims[2].pattern, LWLPAT_DASH);
    EXPECT_FLOAT_EQ(prims[2].rgba[0], 1.0f);

    int itemTag = 0;
    rec.beginItem(&itemTag);  // the next item starts from the defaults again
    a->point(a->dispData, q, LWCSYS_WORLD);
    EXPECT_EQ(rec.primitives().back().item, &itemTag);
    EXPECT_FLOAT_EQ(rec.primitives().back().rgba[0], 0.8f);
    EXPECT_EQ(rec.primitives().back().pattern, LWLPAT_SOLID);
    EXPECT_EQ(rec.count(Kind::Point), 2u);
}

// The memory runs out while a drawing is recorded (here an address-space limit a little above
// what the process holds): from the first allocation that fails, every later primitive of the
// drawing is dropped without another try, even once memory is free again, until the recorder is
// cleared. Each of the million points of a run at the memory's edge used to try a new, failing
// allocation of the whole list, seconds of failed allocations per frame. In a child process, as
// the limit must not reach the other tests; the sanitizers' shadow memory and a limit do not mix.
TEST(ViewRecorder, ADrawingPastTheMemoryDropsTheRestUntilCleared) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto drawPastTheMemory = [] {
        ViewRecorder rec(LWVIEW_XY);
        const LWCustomObjAccess* a = rec.access();
        const double p[3] = {1, 2, 3};
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit before{};
        ::getrlimit(RLIMIT_AS, &before);
        rlimit tight = before;
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
        if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
        for (int i = 0; i < 100000000 && rec.dropped() == 0; ++i) a->point(a->dispData, p, LWCSYS_WORLD);
        ::setrlimit(RLIMIT_AS, &before);  // the memory is there again
        const std::size_t kept = rec.primitives().size();
        if (rec.dropped() != 1 || kept == 0) std::_Exit(3);
        a->point(a->dispData, p, LWCSYS_WORLD);
        a->circle(a->dispData, p, 0.5, LWCSYS_WORLD);
        if (rec.primitives().size() != kept || rec.dropped() != 3) std::_Exit(4);  // no second try
        rec.clear();
        a->point(a->dispData, p, LWCSYS_WORLD);
        if (rec.primitives().size() != 1 || rec.dropped() != 0) std::_Exit(5);  // a new drawing records again
        std::_Exit(0);
    };
    EXPECT_EXIT(drawPastTheMemory(), ::testing::ExitedWithCode(0), "")
        << "2: no limit could be set, 3: the first failure was not counted, 4: recorded after a failure, 5: not again after clear()";
}

// The module's own vortex drawing, recorded in each view: a vortex at (0, 2, 0) with area 0.5
// and radius 0.1 is two core circles and a dashed diameter in the front and side views, one
// ring of radius 0.5 from above, and only its centre point in the perspective view.
TEST(ViewRecorder, ModulesVortexDrawingIsRecordedPerView) {
    ViewSet views;
    for (ViewKind v : kAllViews) drawVortex(views.of(v).access(), Vector3{0, 2, 0}, 0.5, 0.1);

    const auto& front = views.front.primitives();
    ASSERT_EQ(front.size(), 4u);
    EXPECT_EQ(front[1].kind, Kind::Circle);
    EXPECT_EQ(front[1].a, (Vec3{-0.5, 2, 0}));
    EXPECT_DOUBLE_EQ(front[1].radius, 0.1);
    EXPECT_EQ(front[2].a, (Vec3{0.5, 2, 0}));
    EXPECT_EQ(front[3].kind, Kind::Line);
    EXPECT_EQ(front[3].pattern, LWLPAT_DASH);
    EXPECT_FLOAT_EQ(front[3].rgba[3], 0.5f);

    const auto& side = views.side.primitives();
    ASSERT_EQ(side.size(), 4u);
    EXPECT_EQ(side[1].a, (Vec3{0, 2, -0.5}));

    ASSERT_EQ(views.top.primitives().size(), 2u);
    EXPECT_EQ(views.top.primitives()[1].kind, Kind::Circle);
    EXPECT_DOUBLE_EQ(views.top.primitives()[1].radius, 0.5);

    ASSERT_EQ(views.perspective.primitives().size(), 1u);
    EXPECT_EQ(views.perspective.count(Kind::Point), 1u);
}

TEST(ViewRaster, PointIsDrawnWhereItProjectsAndNowhereElse) {
    Scene scene;
    ViewRecorder rec(LWVIEW_XY);
    const double p[3] = {0.5, -0.25, 7};
    const float green[4] = {0, 1, 0, 1};
    rec.access()->setColor(rec.access()->dispData, green);
    rec.access()->point(rec.access()->dispData, p, LWCSYS_WORLD);
    RasterOptions o = plain();
    o.pointSize = 1;
    RgbImage image = rasteriseView(scene, 0.0, ViewKind::Front, rec.primitives(), o);
    // A lone point is framed at the picture's centre.
    EXPECT_EQ(image.at(50, 50), (Rgb{0, 255, 0}));
    EXPECT_EQ(litPixels(image, o.background), 1);

    std::string path = (std::filesystem::temp_directory_path() / "veltra_view_point_test.png").string();
    ASSERT_EQ(writePng(path, image), "");
    RgbImage back;
    ASSERT_EQ(readPng(path, back), "");
    EXPECT_EQ(back.bytes(), image.bytes());
    std::filesystem::remove(path);
}

// Which way each view shows the world axes: a point one unit along an axis from a point at the
// origin lands to the right of it or above it.
struct AxisCase {
    ViewKind view;
    Vec3 step;
    int dx, dy;  // sign of the pixel offset from the origin's pixel (y down)
};

TEST(ViewRaster, EachViewShowsItsTwoAxes) {
    const AxisCase cases[] = {
        {ViewKind::Front, {1, 0, 0}, 1, 0}, {ViewKind::Front, {0, 1, 0}, 0, -1},
        {ViewKind::Top, {1, 0, 0}, 1, 0},   {ViewKind::Top, {0, 0, 1}, 0, -1},
        {ViewKind::Side, {0, 0, 1}, 1, 0},  {ViewKind::Side, {0, 1, 0}, 0, -1},
    };
    Scene scene;
    for (const auto& c : cases) {
        SCOPED_TRACE(viewName(c.view));
        std::vector<RecordedPrimitive> prims(2);
        prims[1].a = c.step;
        ViewProjection proj = ViewProjection::fit(scene, 0.0, c.view, prims, plain());
        double x0, y0, x1, y1;
        ASSERT_TRUE(proj.toPixel({0, 0, 0}, x0, y0));
        ASSERT_TRUE(proj.toPixel(c.step, x1, y1));
        EXPECT_EQ((x1 > x0 + 1) - (x1 < x0 - 1), c.dx);
        EXPECT_EQ((y1 > y0 + 1) - (y1 < y0 - 1), c.dy);
        // Framed with the margin: the two points span the usable 84 of 100 pixels.
        EXPECT_NEAR(std::hypot(x1 - x0, y1 - y0), 84.0, 1e-9);
    }
}

TEST(ViewRaster, HalfTransparentPointMixesWithTheBackground) {
    Scene scene;
    RecordedPrimitive p;
    p.rgba = {1.0f, 0.0f, 0.0f, 0.5f};
    RasterOptions o = plain();
    o.background = {0, 0, 200};
    RgbImage image = rasteriseView(scene, 0.0, ViewKind::Top, {p}, o);
    EXPECT_EQ(image.at(50, 50), (Rgb{128, 0, 100}));  // half red over half blue
    p.rgba[3] = 0.0f;                                   // fully transparent: nothing shows
    EXPECT_EQ(litPixels(rasteriseView(scene, 0.0, ViewKind::Top, {p}, o), o.background), 0);
}

TEST(ViewRaster, LinePatternsLeaveGaps) {
    Scene scene;
    auto litAlong = [&](int pattern) {
        RecordedPrimitive line;
        line.kind = Kind::Line;
        line.a = {-1, 0, 0};
        line.b = {1, 0, 0};
        line.pattern = pattern;
        RgbImage image = rasteriseView(scene, 0.0, ViewKind::Front, {line}, plain(200));
        return litPixels(image, plain().background);
    };
    int solid = litAlong(LWLPAT_SOLID), dashed = litAlong(LWLPAT_DASH), dotted = litAlong(LWLPAT_DOT);
    // 168 usable pixels: 6 of every 10 dashed, 1 of every 3 dotted.
    EXPECT_NEAR(solid, 169, 1);
    EXPECT_NEAR(dashed, 0.6 * solid, 6);
    EXPECT_NEAR(dotted, solid / 3.0, 3);
}

TEST(ViewRaster, CircleIsARingOfItsRadiusAroundTheCentre) {
    Scene scene;
    std::vector<RecordedPrimitive> prims(1);
    prims[0].kind = Kind::Circle;
    prims[0].radius = 1.0;  // framing: its own extent, 84 pixels across, so radius 42
    RgbImage image = rasteriseView(scene, 0.0, ViewKind::Front, prims, plain());
    Rgb bg = plain().background;
    EXPECT_NE(image.at(50 + 42, 50), bg);
    EXPECT_NE(image.at(50, 50 - 42), bg);
    EXPECT_NE(image.at(50 - 42, 50), bg);
    EXPECT_EQ(image.at(50, 50), bg);  // the inside stays empty
    EXPECT_EQ(image.at(50 + 30, 50), bg);
}

TEST(ViewRaster, MeshIsAWireframeFramedWithTheMargin) {
    Scene scene;
    Item& box = scene.addItem("Box");
    box.mesh = std::make_unique<Mesh>(makeBox({2, 2, 2}, 1, 1, 1));
    box.motion.position.setKey(0.0, {10, 0, 0});  // framing follows the item wherever it is
    RasterOptions o = plain();
    RgbImage image = rasteriseView(scene, 0.0, ViewKind::Front, {}, o);
    // The box's outline from the front is a square from pixel 8 to 92 (margin 8%).
    EXPECT_EQ(image.at(8, 50), o.meshColor);
    EXPECT_EQ(image.at(50, 8), o.meshColor);
    EXPECT_EQ(image.at(50, 50), o.background);
    EXPECT_EQ(image.at(5, 50), o.background);
    EXPECT_GT(litPixels(rasteriseView(scene, 0.0, ViewKind::Perspective, {}, o), o.background), 100);
}

TEST(ViewRaster, BadInputIsSkippedNotDrawn) {
    Scene scene;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<RecordedPrimitive> prims(6);
    prims[0].a = {nan, 0, 0};
    prims[1].kind = Kind::Line, prims[1].b = {inf, 0, 0};
    prims[2].kind = Kind::Circle, prims[2].radius = nan;
    prims[3].kind = Kind::Circle, prims[3].radius = -1.0;
    prims[4].csys = LWCSYS_WORLD + 7;  // not a coordinate system this host draws
    prims[5].rgba = {static_cast<float>(nan), 0.0f, 0.0f, static_cast<float>(nan)};  // colour faults only: drawn, black and opaque
    prims[5].a = {1, 1, 1};
    for (ViewKind v : kAllViews) {
        SCOPED_TRACE(viewName(v));
        RgbImage image = rasteriseView(scene, 0.0, v, prims, plain());
        EXPECT_EQ(litPixels(image, plain().background), 4);  // the 2 x 2 black point only
    }
    // A line far outside the picture is clipped, not walked pixel by pixel.
    RecordedPrimitive far;
    far.kind = Kind::Line;
    far.a = {-1e200, 0, 0};
    far.b = {1e200, 1e-200, 0};
    std::vector<RecordedPrimitive> withFar{far, prims[5]};
    EXPECT_GT(litPixels(rasteriseView(scene, 0.0, ViewKind::Front, withFar, plain()), plain().background), 0);
}

TEST(ViewRaster, EmptySceneIsTheBackgroundWithAxesAndLegend) {
    Scene scene;
    RasterOptions o = plain();
    EXPECT_EQ(litPixels(rasteriseView(scene, 0.0, ViewKind::Perspective, {}, o), o.background), 0);
    o.axes = true;
    RgbImage axes = rasteriseView(scene, 0.0, ViewKind::Front, {}, o);
    EXPECT_NE(axes.at(50, 20), o.background);  // the y axis through the framed origin
    EXPECT_NE(axes.at(20, 50), o.background);  // the x axis
    o.axes = false;
    o.legend = true;
    RgbImage legend = rasteriseView(scene, 0.0, ViewKind::Front, {}, o);
    EXPECT_GT(litPixels(legend, o.background), 20);
    EXPECT_EQ(legend.at(50, 50), o.background);
}

TEST(ViewRaster, SheetHoldsTheFourViewsInTheHostsQuadLayout) {
    Scene scene;
    ViewSet views;
    const double p[3] = {0, 0, 0};
    for (ViewKind v : kAllViews) views.of(v).access()->point(views.of(v).access()->dispData, p, LWCSYS_WORLD);
    RasterOptions o = plain(40);
    RgbImage sheet = rasteriseSheet(scene, 0.0, views, o);
    ASSERT_EQ(sheet.width(), 81);
    ASSERT_EQ(sheet.height(), 81);
    struct Cell {
        ViewKind view;
        int x, y;
    };
    for (const Cell& c : {Cell{ViewKind::Top, 0, 0}, Cell{ViewKind::Perspective, 41, 0}, Cell{ViewKind::Front, 0, 41},
                          Cell{ViewKind::Side, 41, 41}}) {
        SCOPED_TRACE(viewName(c.view));
        RgbImage single = rasteriseView(scene, 0.0, c.view, views.of(c.view).primitives(), o);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(sheet.at(c.x + x, c.y + y), single.at(x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace veltra::host
