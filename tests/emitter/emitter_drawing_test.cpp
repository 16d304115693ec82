#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "emitter/emitter_drawing.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "tests/emitter/recording_access.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using test::DrawCall;
using test::RecordingAccess;

using testing::expectNear;

// The tests compare colours with exact equality, which works because 0, 0.5 and 1 have exact float
// values.
constexpr std::array<float, 4> red{1.0f, 0.0f, 0.0f, 0.5f};
constexpr std::array<float, 4> blue{0.0f, 0.0f, 1.0f, 0.5f};

// A vortex at (0, 2, 0) with ring radius 0.5 and core radius 0.1, in each kind of view.
TEST(DrawVortex, FrontViewShowsTheRingEdgeOnAlongX) {
    RecordingAccess rec(LWVIEW_XY);
    drawVortex(rec.access(), Vector3(0, 2, 0), 0.5, 0.1);
    // The count is asserted before the list is indexed, so a missing call ends the test instead of
    // reading past the end.
    ASSERT_EQ(rec.calls.size(), 7u);
    EXPECT_EQ(rec.calls[0].kind, DrawCall::color);
    EXPECT_EQ(rec.calls[0].rgba, red);
    EXPECT_EQ(rec.calls[1].kind, DrawCall::point);
    EXPECT_EQ(rec.calls[1].a, Vector3(0, 2, 0));
    EXPECT_EQ(rec.calls[2].kind, DrawCall::pattern);
    EXPECT_EQ(rec.calls[2].linePattern, LWLPAT_SOLID);
    EXPECT_EQ(rec.calls[3].kind, DrawCall::circle);
    // The ring lies flat in the XZ plane, so from the front it is cut at x = 0 - 0.5 and x = 0 +
    // 0.5. Each cut is a solid circle of the core radius, and a dashed line joins the two.
    EXPECT_EQ(rec.calls[3].a, Vector3(-0.5, 2, 0));
    EXPECT_EQ(rec.calls[3].radius, 0.1);
    EXPECT_EQ(rec.calls[4].a, Vector3(0.5, 2, 0));
    EXPECT_EQ(rec.calls[4].radius, 0.1);
    EXPECT_EQ(rec.calls[5].linePattern, LWLPAT_DASH);
    EXPECT_EQ(rec.calls[6].kind, DrawCall::line);
    EXPECT_EQ(rec.calls[6].a, Vector3(-0.5, 2, 0));
    EXPECT_EQ(rec.calls[6].b, Vector3(0.5, 2, 0));
    // Colour and pattern calls take no position, so the coordinate system is checked just for
    // points, lines and circles.
    for (const DrawCall& c : rec.calls) {
        if (c.kind == DrawCall::point || c.kind == DrawCall::line || c.kind == DrawCall::circle) {
            EXPECT_EQ(c.csys, LWCSYS_WORLD);
        }
    }
}

TEST(DrawVortex, SideViewShowsTheRingEdgeOnAlongZ) {
    RecordingAccess rec(LWVIEW_ZY);
    drawVortex(rec.access(), Vector3(0, 2, 0), 0.5, 0.1);
    // Filtering by kind keeps this test on the geometry; the full call order is pinned by the
    // front view test.
    const auto circles = rec.of(DrawCall::circle);
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_EQ(circles[0].a, Vector3(0, 2, -0.5));
    EXPECT_EQ(circles[1].a, Vector3(0, 2, 0.5));
    EXPECT_EQ(circles[0].radius, 0.1);
    const auto lines = rec.of(DrawCall::line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a, Vector3(0, 2, -0.5));
    EXPECT_EQ(lines[0].b, Vector3(0, 2, 0.5));
    EXPECT_EQ(rec.of(DrawCall::pattern).back().linePattern, LWLPAT_DASH);
}

TEST(DrawVortex, TopViewShowsTheRingItself) {
    RecordingAccess rec(LWVIEW_XZ);
    drawVortex(rec.access(), Vector3(0, 2, 0), 0.5, 0.1);
    // Four calls are colour, centre point, solid pattern and one circle. Seen from above the ring
    // is a full circle, so there are no core sections and no dashed line.
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[1].kind, DrawCall::point);
    EXPECT_EQ(rec.calls[2].linePattern, LWLPAT_SOLID);
    EXPECT_EQ(rec.calls[3].kind, DrawCall::circle);
    EXPECT_EQ(rec.calls[3].a, Vector3(0, 2, 0));
    EXPECT_EQ(rec.calls[3].radius, 0.5);  // the ring radius, not the core's
}

TEST(DrawVortex, OtherViewsShowOnlyTheCentre) {
    // No ring is drawn for these view numbers, which leaves the colour and the centre point: two
    // calls.
    for (int view : {LWVIEW_PERSP, 4, 7}) {
        RecordingAccess rec(view);
        drawVortex(rec.access(), Vector3(0, 2, 0), 0.5, 0.1);
        ASSERT_EQ(rec.calls.size(), 2u) << "view " << view;
        EXPECT_EQ(rec.calls[0].rgba, red);
        EXPECT_EQ(rec.calls[1].kind, DrawCall::point);
    }
}

// ---- the vortices of a frame and of the controllers ----

class DrawVortices : public ::testing::Test {
protected:
    void SetUp() override {
        moduleSettings.resetForTests();
        // No emitter is created here, so the mark that drawVortices compares with its item is set
        // by hand.
        moduleSettings.firstEmitterItem = first;
        // The frame's list: x = 1, then x = 2. The controllers' list: x = 10.
        node.vortices = makeVortex(1.0);
        // Each vortex owns its successor through next, so the list is built from the head and
        // freed with it.
        node.vortices->next = makeVortex(2.0);
        controllers = makeVortex(10.0);
    }
    void TearDown() override { moduleSettings.resetForTests(); }

    static std::unique_ptr<Vortex> makeVortex(double x) {
        auto v = std::make_unique<Vortex>();
        v->position = Vector3(x, 0, 0);
        v->area = 0.4;
        v->radius = 0.05;
        return v;
    }
    // Drawing a vortex records one point, its centre, so this list gives both the number of
    // vortices drawn and their order.
    std::vector<double> pointsX(const RecordingAccess& rec) const {
        std::vector<double> xs;
        for (const DrawCall& c : rec.of(DrawCall::point)) xs.push_back(c.a.x);
        return xs;
    }

    // Made-up ids with distinct values; no scene item stands behind them.
    LWItemID first = reinterpret_cast<LWItemID>(0x100);
    LWItemID second = reinterpret_cast<LWItemID>(0x200);
    FrameNode node{4};
    std::unique_ptr<Vortex> controllers;
};

TEST_F(DrawVortices, TheFirstEmitterDrawsTheFramesVorticesThenTheControllers) {
    RecordingAccess rec(LWVIEW_XZ);
    drawVortices(rec.access(), first, &node, controllers.get());
    EXPECT_EQ(pointsX(rec), (std::vector<double>{1.0, 2.0, 10.0}));
    // In the top view each vortex adds one circle, so three vortices give three.
    EXPECT_EQ(rec.of(DrawCall::circle).size(), 3u);

    RecordingAccess noFrame(LWVIEW_XZ);
    // A null frame node is accepted: the frame's part is skipped and the controllers' vortices are
    // still drawn.
    drawVortices(noFrame.access(), first, nullptr, controllers.get());
    EXPECT_EQ(pointsX(noFrame), (std::vector<double>{10.0}));
}

TEST_F(DrawVortices, OtherEmittersAndTheSwitchDrawNothing) {
    RecordingAccess other(LWVIEW_XY);
    // The lists are shared between emitters. If each emitter drew them, every vortex would appear
    // once per emitter.
    drawVortices(other.access(), second, &node, controllers.get());
    EXPECT_TRUE(other.calls.empty());

    moduleSettings.showVortexes = 0;
    RecordingAccess off(LWVIEW_XY);
    drawVortices(off.access(), first, &node, controllers.get());
    EXPECT_TRUE(off.calls.empty());

    drawVortices(nullptr, first, &node, controllers.get());  // no access: nothing to draw on
}

// ---- the wind arrow ----

class DrawWind : public ::testing::Test {
protected:
    void SetUp() override { moduleSettings.resetForTests(); }
    void TearDown() override { moduleSettings.resetForTests(); }

    // The solid outline's corners: the start of each of its seven lines and the end of the last.
    static std::vector<Vector3> outline(const RecordingAccess& rec) {
        std::vector<DrawCall> lines = rec.of(DrawCall::line);
        std::vector<Vector3> pts;
        // Counting from the end skips the dotted line that may come first: with eight lines the
        // outline starts at index 1, with seven at index 0. At least seven lines must have been
        // recorded, since the unsigned subtraction would wrap for fewer.
        const std::size_t firstSolid = lines.size() - 7;
        for (std::size_t i = firstSolid; i < lines.size(); ++i) {
            // The first outline line is left out of this check because the line before it, if
            // there is one, is the dotted one and need not join it.
            if (i > firstSolid) {
                EXPECT_EQ(lines[i].a, lines[i - 1].b) << "the outline is one closed polyline";
            }
            pts.push_back(lines[i].a);
        }
        // Seven starts and one end make eight points, and index 3 is the arrow's tip.
        pts.push_back(lines.back().b);
        return pts;
    }
};

TEST_F(DrawWind, UnitWindAlongXGivesAnArrowOfShaft012AndHead024) {
    RecordingAccess rec(LWVIEW_XY);
    // The last argument scales the arrow's thickness: s is 0.06 at 1.0 and 0.03 at 0.5. The shaft
    // reaches s to each side, the head 2s, and the head begins 3s before the tip. The length comes
    // from the wind vector alone.
    drawWind(rec.access(), Vector3(1, 0, 0), Vector3(0, 0, 0), 0, 1.0);

    EXPECT_EQ(rec.calls[0].kind, DrawCall::color);
    EXPECT_EQ(rec.calls[0].rgba, blue);
    // Local wind off: a dotted line from the world origin to the wind vector first.
    EXPECT_EQ(rec.calls[1].linePattern, LWLPAT_DOT);
    EXPECT_EQ(rec.calls[2].kind, DrawCall::line);
    EXPECT_EQ(rec.calls[2].a, Vector3(0, 0, 0));
    EXPECT_EQ(rec.calls[2].b, Vector3(1, 0, 0));
    EXPECT_EQ(rec.calls[3].linePattern, LWLPAT_SOLID);
    // One dotted line and the seven of the outline.
    ASSERT_EQ(rec.of(DrawCall::line).size(), 8u);

    // s = 0.06: shaft 0.12 wide, head 0.24 wide starting at x = 1 - 0.18 = 0.82.
    const std::vector<Vector3> want = {{0, -0.06, 0},   {0.82, -0.06, 0}, {0.82, -0.12, 0}, {1, 0, 0},
                                       {0.82, 0.12, 0}, {0.82, 0.06, 0},  {0, 0.06, 0},     {0, -0.06, 0}};
    const std::vector<Vector3> got = outline(rec);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expectNear(got[i], want[i], 1e-12, "corner");
}

TEST_F(DrawWind, LocalWindStartsAtTheEmitterWithoutTheDottedLine) {
    RecordingAccess rec(LWVIEW_PERSP);
    const Vector3 emitter(1, 1, 1);
    drawWind(rec.access(), Vector3(0, 0, 2), emitter, 1, 0.5);  // s = 0.03
    for (const DrawCall& c : rec.of(DrawCall::pattern)) EXPECT_EQ(c.linePattern, LWLPAT_SOLID);
    ASSERT_EQ(rec.of(DrawCall::line).size(), 7u);
    const std::vector<Vector3> got = outline(rec);
    // The tip is z = 1 + 2 = 3. With s = 0.03 the head starts at 3 - 0.09 = 2.91, its corner lies
    // at y = 1 - 0.06 = 0.94, and the tail corner at y = 1 - 0.03 = 0.97.
    expectNear(got[3], Vector3(1, 1, 3), 1e-12, "tip: emitter + wind");
    // Heading a quarter turn, no roll: the arrow's width runs along y.
    expectNear(got[0], Vector3(1, 0.97, 1), 1e-12, "tail");
    expectNear(got[2], Vector3(1, 0.94, 2.91), 1e-12, "head corner");
}

TEST_F(DrawWind, ARisingWindIsDrawnInItsOwnVerticalPlane) {
    RecordingAccess rec(LWVIEW_PERSP);
    const Vector3 emitter(0, 0, 5);
    const Vector3 wind(1, 1, 0);
    // The flag is 0 here, yet the arrow still starts at the emitter; the flag adds the dotted line
    // from the origin, which outline() skips.
    drawWind(rec.access(), wind, emitter, 0, 1.0);
    const std::vector<Vector3> got = outline(rec);
    expectNear(got[3], emitter + wind, 1e-12, "tip");
    // Every corner lies in the vertical plane through the wind (z = 5 here), the
    // head's corners 0.12 to either side of the wind's line.
    for (const Vector3& p : got) EXPECT_NEAR(p.z, 5.0, 1e-12);
    // The wind is about 1.414 long, so the head's base lies about 1.234 along it. Subtracting that
    // point on the axis leaves the sideways offset, which must be 2s = 0.12 long and perpendicular
    // to the wind.
    const Vector3 across = got[2] - (emitter + wind.normalized() * (wind.length() - 0.18));
    EXPECT_NEAR(across.length(), 0.12, 1e-12);
    EXPECT_NEAR(dot(across, wind), 0.0, 1e-12);
}

TEST_F(DrawWind, NothingIsDrawnWhenSwitchedOff) {
    moduleSettings.showWindVectors = 0;
    RecordingAccess rec(LWVIEW_XY);
    drawWind(rec.access(), Vector3(1, 0, 0), Vector3(), 0, 1.0);
    EXPECT_TRUE(rec.calls.empty());
    // The switch goes back on so that the next call reaches the null access with drawing enabled.
    // That call has no expectation: it passes by returning.
    moduleSettings.showWindVectors = 1;
    drawWind(nullptr, Vector3(1, 0, 0), Vector3(), 0, 1.0);
}

}  // namespace
}  // namespace veltra
