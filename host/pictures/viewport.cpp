#include "host/pictures/viewport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace veltra::host {

// ---------------------------------------------------------------------------------------------
// Views

int viewType(ViewKind view) {
    // Perspective breaks out to the return below the switch, so a value outside the enumerators
    // also gets an answer.
    switch (view) {
        case ViewKind::Front: return LWVIEW_XY;
        case ViewKind::Top: return LWVIEW_XZ;
        case ViewKind::Side: return LWVIEW_ZY;
        case ViewKind::Perspective: break;
    }
    return LWVIEW_PERSP;
}

const char* viewName(ViewKind view) {
    switch (view) {
        case ViewKind::Front: return "Front (XY)";
        case ViewKind::Top: return "Top (XZ)";
        case ViewKind::Side: return "Side (ZY)";
        case ViewKind::Perspective: break;
    }
    return "Perspective";
}

// ---------------------------------------------------------------------------------------------
// Recorder

ViewRecorder::ViewRecorder(int view) {
    access_.view = view;
    // The static callbacks cast dispData back to the recorder, so the object must stay at this
    // address while the table is in use; that is why the header deletes copying.
    access_.dispData = this;
    access_.setColor = &ViewRecorder::setColor;
    access_.setPattern = &ViewRecorder::setPattern;
    access_.point = &ViewRecorder::point;
    access_.line = &ViewRecorder::line;
    access_.circle = &ViewRecorder::circle;
}

// Changes only the state for what follows. Primitives already recorded hold their own copies of
// colour, pattern and item.
void ViewRecorder::beginItem(ItemId item) {
    item_ = item;
    color_ = {0.8f, 0.8f, 0.8f, 1.0f};
    pattern_ = LWLPAT_SOLID;
}

std::size_t ViewRecorder::count(RecordedPrimitive::Kind kind) const {
    return static_cast<std::size_t>(std::count_if(primitives_.begin(), primitives_.end(),
                                                  [kind](const RecordedPrimitive& p) { return p.kind == kind; }));
}

void ViewRecorder::clear() {
    primitives_.clear();
    full_ = false;
    dropped_ = 0;
    beginItem(nullptr);
}

// A drawing of millions of particles can outgrow the memory: the first allocation that fails
// ends the recording of this drawing (until clear()), and every later primitive is counted as
// dropped without trying again. Retrying for each of the million points that follow cost a failed
// allocation of the whole list each, seconds per frame, before the run could say it ran out.
void ViewRecorder::record(const RecordedPrimitive& prim) {
    if (full_) {
        ++dropped_;
        return;
    }
    try {
        primitives_.push_back(prim);
    } catch (...) {
        full_ = true;
        ++dropped_;
    }
}

RecordedPrimitive ViewRecorder::primitive(RecordedPrimitive::Kind kind) const {
    RecordedPrimitive prim;
    prim.kind = kind;
    prim.rgba = color_;
    prim.pattern = pattern_;
    prim.item = item_;
    return prim;
}

// The access functions are called by the module: they never throw (a failed allocation loses
// the primitive) and ignore null arguments.
void ViewRecorder::setColor(void* dispData, const float rgba[4]) {
    auto* r = static_cast<ViewRecorder*>(dispData);
    // Components are stored as given, even out of range or not finite; penOf sorts them out when
    // the primitive is drawn.
    if (r && rgba) r->color_ = {rgba[0], rgba[1], rgba[2], rgba[3]};
}

void ViewRecorder::setPattern(void* dispData, int linePattern) {
    if (auto* r = static_cast<ViewRecorder*>(dispData)) r->pattern_ = linePattern;
}

void ViewRecorder::point(void* dispData, const double p[3], int csys) {
    auto* r = static_cast<ViewRecorder*>(dispData);
    if (!r || !p) return;
    RecordedPrimitive prim = r->primitive(RecordedPrimitive::Kind::Point);
    prim.a = {p[0], p[1], p[2]};
    prim.csys = csys;
    r->record(prim);
}

void ViewRecorder::line(void* dispData, const double a[3], const double b[3], int csys) {
    auto* r = static_cast<ViewRecorder*>(dispData);
    if (!r || !a || !b) return;
    RecordedPrimitive prim = r->primitive(RecordedPrimitive::Kind::Line);
    prim.a = {a[0], a[1], a[2]};
    prim.b = {b[0], b[1], b[2]};
    prim.csys = csys;
    r->record(prim);
}

void ViewRecorder::circle(void* dispData, const double centre[3], double radius, int csys) {
    auto* r = static_cast<ViewRecorder*>(dispData);
    if (!r || !centre) return;
    RecordedPrimitive prim = r->primitive(RecordedPrimitive::Kind::Circle);
    prim.a = {centre[0], centre[1], centre[2]};
    prim.radius = radius;
    prim.csys = csys;
    r->record(prim);
}

ViewRecorder& ViewSet::of(ViewKind view) {
    switch (view) {
        case ViewKind::Front: return front;
        case ViewKind::Top: return top;
        case ViewKind::Side: return side;
        case ViewKind::Perspective: break;
    }
    return perspective;
}

// Reuses the switch above. The cast is harmless because that overload only picks a member and
// writes nothing, and the result goes back to const here.
const ViewRecorder& ViewSet::of(ViewKind view) const { return const_cast<ViewSet*>(this)->of(view); }

void ViewSet::beginItem(ItemId item) {
    // Resets the four recorders together, so an item starts with the same pen in every view
    // whichever view is evaluated first.
    for (ViewKind v : kAllViews) of(v).beginItem(item);
}

void ViewSet::clear() {
    for (ViewKind v : kAllViews) of(v).clear();
}

// ---------------------------------------------------------------------------------------------
// Projection

namespace {

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 normalised(const Vec3& v) {
    double len = std::sqrt(dotProduct(v, v));
    // A zero vector comes back unchanged instead of being divided by zero. A length that is not a
    // number fails the comparison as well and takes the same path.
    return len > 0 ? v * (1.0 / len) : v;
}

// A primitive the pictures draw: world coordinates, every number finite.
bool drawable(const RecordedPrimitive& p) {
    // Only the fields that the kind uses are tested: b for lines, radius for circles.
    if (p.csys != LWCSYS_WORLD || !finite(p.a)) return false;
    if (p.kind == RecordedPrimitive::Kind::Line) return finite(p.b);
    if (p.kind == RecordedPrimitive::Kind::Circle) return std::isfinite(p.radius) && p.radius >= 0.0;
    return true;
}

// A world point with the extent around it in the view plane (circles).
struct Extent {
    Vec3 p;
    double radius = 0.0;
};

// Collects what the picture has to frame. It applies the same drawable() test as the drawing loop,
// so a primitive that is left out of the picture cannot shift or shrink the view either.
std::vector<Extent> contentOf(const Scene& scene, double time, const std::vector<RecordedPrimitive>& primitives,
                              bool meshes) {
    std::vector<Extent> content;
    if (meshes)
        for (const auto& item : scene.items())
            if (item->mesh)
                for (const Vec3& p : item->frozenPoints(time))
                    if (finite(p)) content.push_back({p, 0.0});
    for (const auto& prim : primitives) {
        if (!drawable(prim)) continue;
        content.push_back({prim.a, prim.kind == RecordedPrimitive::Kind::Circle ? prim.radius : 0.0});
        // A line adds both ends as separate spots; everything between them lies inside their
        // bounds.
        if (prim.kind == RecordedPrimitive::Kind::Line) content.push_back({prim.b, 0.0});
    }
    return content;
}

}  // namespace

ViewProjection ViewProjection::fit(const Scene& scene, double time, ViewKind view,
                                   const std::vector<RecordedPrimitive>& primitives, const RasterOptions& options) {
    ViewProjection proj;
    proj.view_ = view;
    // Sets the axes of the flat views; the perspective axes depend on the content and are computed
    // below. In the top view the world point (3, 5, 2) becomes right 3, up 2, depth -5. A negative
    // depth does no harm there, since flat views never test or divide by it.
    switch (view) {
        case ViewKind::Front: proj.right_ = {1, 0, 0}, proj.up_ = {0, 1, 0}, proj.forward_ = {0, 0, 1}; break;
        case ViewKind::Top: proj.right_ = {1, 0, 0}, proj.up_ = {0, 0, 1}, proj.forward_ = {0, -1, 0}; break;
        case ViewKind::Side: proj.right_ = {0, 0, 1}, proj.up_ = {0, 1, 0}, proj.forward_ = {-1, 0, 0}; break;
        case ViewKind::Perspective: break;
    }
    std::vector<Extent> content = contentOf(scene, time, primitives, options.meshes);

    if (view == ViewKind::Perspective) {
        // Look at the centre of the content's box from the front, right and above, far enough
        // for the box's enclosing sphere to fill a 40 degree field.
        Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
        // A circle widens the box by its radius on all three axes, because it is drawn facing the
        // viewer and so has no fixed orientation in the world.
        for (const auto& e : content) {
            lo = {std::min(lo.x, e.p.x - e.radius), std::min(lo.y, e.p.y - e.radius), std::min(lo.z, e.p.z - e.radius)};
            hi = {std::max(hi.x, e.p.x + e.radius), std::max(hi.y, e.p.y + e.radius), std::max(hi.z, e.p.z + e.radius)};
        }
        Vec3 centre{0, 0, 0};
        double radius = 1.0;
        if (!content.empty()) {
            centre = (lo + hi) * 0.5;
            Vec3 half = (hi - lo) * 0.5;
            // Half the box's diagonal is the radius of the sphere around it: a box of 2 x 2 x 2
            // units gives about 1.73.
            radius = std::sqrt(dotProduct(half, half));
            // Finite but huge coordinates can overflow in the sums and squares above. The camera
            // then falls back to a unit sphere at the origin.
            if (!std::isfinite(radius) || !finite(centre)) centre = {0, 0, 0}, radius = 1.0;
            // Content at one spot has radius 0, which would put the eye on its target and leave no
            // viewing direction. The minimum keeps the eye about 0.0029 units away, beyond the
            // near plane at 0.001.
            radius = std::max(radius, 1e-3);
        }
        Vec3 direction = normalised(Vec3{0.55, 0.45, -1.0});
        // The sphere touches the edge of the field where sin(20 degrees) = radius / distance, so a
        // radius of 1 gives a distance of about 2.92.
        double distance = radius / std::sin(20.0 * 3.14159265358979323846 / 180.0);
        proj.eye_ = centre + direction * distance;
        proj.forward_ = normalised(centre - proj.eye_);
        // Crossing with world up keeps the right axis level. The fixed direction is never
        // vertical, so the product cannot vanish.
        proj.right_ = normalised(crossProduct(Vec3{0, 1, 0}, proj.forward_));
        // Both factors are unit length and perpendicular, so the result needs no normalising.
        proj.up_ = crossProduct(proj.forward_, proj.right_);
    }

    // Bounds of the content in view coordinates (after the perspective division).
    double minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
    for (const auto& e : content) {
        Vec3 c = proj.toCamera(e.p);
        double u = c.x, v = c.y, r = e.radius;
        if (view == ViewKind::Perspective) {
            // Spots nearer than the near plane or behind the eye would blow up or flip sign in the
            // division, so they do not take part in the framing.
            if (c.z < kNearDepth) continue;
            // The radius shrinks with the depth of its centre, matching pixelsPerUnit: at depth 6,
            // a position of 3 becomes 0.5 and a radius of 1 becomes about 0.17.
            u /= c.z, v /= c.z, r /= c.z;
        }
        if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(r)) continue;
        minU = std::min(minU, u - r), maxU = std::max(maxU, u + r);
        minV = std::min(minV, v - r), maxV = std::max(maxV, v + r);
    }
    // The bounds start inside out, so they are still reversed here only if no spot was accepted.
    if (minU > maxU) minU = -1, maxU = 1, minV = -1, maxV = 1;  // nothing to frame
    double spanU = maxU - minU, spanV = maxV - minV;
    // Both spans must be negligible. A horizontal line has only a flat V span and keeps its real
    // width; its height is left out of the scale below.
    if (!(spanU > 1e-12) && !(spanV > 1e-12)) {
        // A single spot: two units around it (perspective: the same share of the field).
        double around = view == ViewKind::Perspective ? 0.36 : 2.0;
        spanU = spanV = around;
    }
    // With a width of 512 and a margin of 0.08, 512 * 0.84 = 430.08 pixels are usable. Clamping
    // the margin to 0.45 leaves at least a tenth of the picture for the content.
    double usableW = std::max(1.0, options.width * (1.0 - 2.0 * std::clamp(options.margin, 0.0, 0.45)));
    double usableH = std::max(1.0, options.height * (1.0 - 2.0 * std::clamp(options.margin, 0.0, 0.45)));
    // The smaller scale wins so that both directions fit: content of 4 x 2 units in 430.08 x
    // 430.08 pixels gives min(107.52, 215.04) = 107.52. A negligible span offers 1e300 and so
    // leaves the choice to the other direction.
    double scale = std::min(spanU > 1e-12 ? usableW / spanU : 1e300, spanV > 1e-12 ? usableH / spanV : 1e300);
    if (!std::isfinite(scale) || scale <= 0.0) scale = 1.0;
    proj.scale_ = scale;
    proj.centreX_ = 0.5 * (minU + maxU);
    proj.centreY_ = 0.5 * (minV + maxV);
    // Adding two huge finite bounds can overflow; the view then centres on zero.
    if (!std::isfinite(proj.centreX_) || !std::isfinite(proj.centreY_)) proj.centreX_ = proj.centreY_ = 0.0;
    proj.pixelCentreX_ = 0.5 * options.width;
    proj.pixelCentreY_ = 0.5 * options.height;
    return proj;
}

Vec3 ViewProjection::toCamera(const Vec3& world) const {
    // Flat views have no eye, so their depth is simply the position along the viewing axis
    // measured from the world origin.
    Vec3 d = view_ == ViewKind::Perspective ? world - eye_ : world;
    return {dotProduct(d, right_), dotProduct(d, up_), dotProduct(d, forward_)};
}

bool ViewProjection::cameraToPixel(const Vec3& c, double& x, double& y) const {
    if (!finite(c)) return false;
    double u = c.x, v = c.y;
    if (view_ == ViewKind::Perspective) {
        // Lines must be cut at the near plane before they get here, otherwise one end behind it
        // would lose the whole line.
        if (c.z < kNearDepth) return false;
        u /= c.z, v /= c.z;
    }
    x = pixelCentreX_ + (u - centreX_) * scale_;
    // Rows grow downward, hence the minus. At scale 107.52, centred on the origin in a 512 x 512
    // picture, the flat view position (1, 1) lands on x 363.52, y 148.48.
    y = pixelCentreY_ - (v - centreY_) * scale_;
    return std::isfinite(x) && std::isfinite(y);
}

bool ViewProjection::toPixel(const Vec3& world, double& x, double& y) const {
    return finite(world) && cameraToPixel(toCamera(world), x, y);
}

double ViewProjection::pixelsPerUnit(const Vec3& world) const {
    if (view_ != ViewKind::Perspective) return scale_;
    double depth = toCamera(world).z;
    // Zero tells the caller that there is no meaningful size at or behind the eye.
    return depth >= kNearDepth ? scale_ / depth : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Rasterising

namespace {

struct Pen {
    Rgb color;
    double alpha = 1.0;
    int pattern = LWLPAT_SOLID;
};

// Turns recorded floats into drawable values: 0.8 becomes round(204.0) = 204. A colour component
// that is not finite becomes 0, while such an alpha becomes 1, so the primitive stays visible.
Pen penOf(const RecordedPrimitive& p) {
    auto byte = [](float c) {
        double v = std::isfinite(c) ? std::clamp(static_cast<double>(c), 0.0, 1.0) : 0.0;
        return static_cast<std::uint8_t>(std::lround(v * 255.0));
    };
    double alpha = std::isfinite(p.rgba[3]) ? std::clamp(static_cast<double>(p.rgba[3]), 0.0, 1.0) : 1.0;
    return {{byte(p.rgba[0]), byte(p.rgba[1]), byte(p.rgba[2])}, alpha, p.pattern};
}

// The step is a distance in whole pixels from the start of the pattern. Dots light steps 0, 3, 6;
// dashes light 0 to 5 and skip 6 to 9. A pattern without a case here is drawn solid.
bool patternOn(int pattern, long step) {
    if (pattern == LWLPAT_DOT) return step % 3 == 0;
    if (pattern == LWLPAT_DASH) return step % 10 < 6;
    return true;
}

// Liang-Barsky clip of the segment to the box; t0 and t1 answer the kept part's parameters.
bool clipToBox(double x0, double y0, double x1, double y1, double minX, double minY, double maxX, double maxY,
               double& t0, double& t1) {
    t0 = 0.0, t1 = 1.0;
    double dx = x1 - x0, dy = y1 - y0;
    // The four entries stand for the left, right, upper and lower borders. A negative p means the
    // segment enters across that border and may raise t0; a positive p means it leaves and may
    // lower t1.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - minX, maxX - x0, y0 - minY, maxY - y0};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this border: the segment is either wholly outside it or not limited by it. A
        // segment of zero length takes this path four times, which makes it a plain inside test.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        // For a segment from x -12 to 28 against a left border at -2, t = (-12 + 2) / -40 = 0.25,
        // so the first quarter is cut away.
        double t = q[i] / p[i];
        if (p[i] < 0.0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

// One pixel-space segment. `travelled` is the pattern's position (pixels along the lines drawn
// so far with this pen), carried over so that polylines keep their pattern at the joints.
void drawSegment(RgbImage& image, double x0, double y0, double x1, double y1, const Pen& pen, double& travelled) {
    double length = std::hypot(x1 - x0, y1 - y0);
    if (!std::isfinite(length)) return;
    double t0 = 0.0, t1 = 1.0;
    // Clipping bounds the number of steps below by the picture's size however long the segment is,
    // and keeps the conversions to int in range. The axes rely on this.
    bool visible = clipToBox(x0, y0, x1, y1, -2.0, -2.0, image.width() + 2.0, image.height() + 2.0, t0, t1);
    double start = travelled;
    // The position advances even when nothing is visible, so the pattern on the next segment does
    // not depend on what was clipped.
    travelled += length;
    if (!visible) return;
    double ax = x0 + (x1 - x0) * t0, ay = y0 + (y1 - y0) * t0;
    double bx = x0 + (x1 - x0) * t1, by = y0 + (y1 - y0) * t1;
    // Skips the pattern over the clipped part: with start 10, length 40 and t0 0.25, drawing
    // resumes at position 20.
    double along = start + length * t0;
    // One step per pixel along the longer direction leaves no gaps: (0, 0) to (6, 3) takes 6
    // steps, each covering about 1.12 pixels of length. The pattern counts that length, so dashes
    // look equally long on diagonals.
    int steps = static_cast<int>(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay))));
    double stepLength = steps > 0 ? length * (t1 - t0) / steps : 0.0;
    int lastX = std::numeric_limits<int>::min(), lastY = lastX;
    for (int i = 0; i <= steps; ++i) {
        // (b - a) * i / steps rather than (b - a) * (i / steps): exact for whole-pixel runs.
        int px = static_cast<int>(std::floor(steps > 0 ? ax + (bx - ax) * i / steps : ax));
        int py = static_cast<int>(std::floor(steps > 0 ? ay + (by - ay) * i / steps : ay));
        // Neighbouring samples can fall on the same pixel; blending it twice would make a
        // translucent line uneven.
        if (px == lastX && py == lastY) continue;
        lastX = px, lastY = py;
        if (patternOn(pen.pattern, static_cast<long>(std::floor(along + i * stepLength)))) image.blend(px, py, pen.color, pen.alpha);
    }
}

void drawWorldLine(RgbImage& image, const ViewProjection& proj, const Vec3& a, const Vec3& b, const Pen& pen) {
    Vec3 ca = proj.toCamera(a), cb = proj.toCamera(b);
    if (proj.view() == ViewKind::Perspective) {
        // Keep the part in front of the near plane.
        const double near = ViewProjection::kNearDepth;
        if (ca.z < near && cb.z < near) return;
        if (ca.z < near || cb.z < near) {
            // Finds where the depth equals the near plane: from depth -1 to depth 3, t = 1.001 / 4
            // = 0.25025. The ends lie on different sides, so the divisor is not zero.
            double t = (near - ca.z) / (cb.z - ca.z);
            Vec3 cut = ca + (cb - ca) * t;
            // Set exactly, because a rounding error just below the near plane would make
            // cameraToPixel reject the line.
            cut.z = near;
            (ca.z < near ? ca : cb) = cut;
        }
    }
    double x0, y0, x1, y1;
    if (!proj.cameraToPixel(ca, x0, y0) || !proj.cameraToPixel(cb, x1, y1)) return;
    double travelled = 0.0;
    drawSegment(image, x0, y0, x1, y1, pen, travelled);
}

void drawPointAt(RgbImage& image, double x, double y, int size, const Pen& pen) {
    if (!(x > -1e6 && x < 1e6 && y > -1e6 && y < 1e6)) return;  // far outside, or not a number
    size = std::max(1, size);
    // Centres odd sizes on the pixel; even sizes reach one pixel further right and down. At x
    // 100.5, size 3 covers 99 to 101 and size 2 covers 100 to 101.
    int px = static_cast<int>(std::floor(x)) - (size - 1) / 2;
    int py = static_cast<int>(std::floor(y)) - (size - 1) / 2;
    for (int dy = 0; dy < size; ++dy)
        for (int dx = 0; dx < size; ++dx) image.blend(px + dx, py + dy, pen.color, pen.alpha);
}

void drawCircle(RgbImage& image, const ViewProjection& proj, const Vec3& centre, double radius, const Pen& pen,
                int pointSize) {
    double cx, cy;
    if (!proj.toPixel(centre, cx, cy)) return;
    double r = radius * proj.pixelsPerUnit(centre);
    if (!std::isfinite(r)) return;
    // Too small to show as a ring, so it becomes a single pixel instead of vanishing.
    if (r < 0.5) {
        drawPointAt(image, cx, cy, std::min(pointSize, 1), pen);
        return;
    }
    // Entirely outside the picture: nothing to walk around.
    if (cx + r < -2 || cy + r < -2 || cx - r > image.width() + 2 || cy - r > image.height() + 2) return;
    // The circle is drawn as chords: a radius of 100 pixels gives 100 chords of about 6.28 pixels
    // each, and small circles still get 24.
    int segments = std::clamp(static_cast<int>(r), 24, 720);
    // Shared by all chords, so dots and dashes run on around the circle instead of restarting at
    // each joint.
    double travelled = 0.0;
    double px = cx + r, py = cy;
    for (int i = 1; i <= segments; ++i) {
        double angle = 2.0 * 3.14159265358979323846 * i / segments;
        double qx = cx + r * std::cos(angle), qy = cy - r * std::sin(angle);
        drawSegment(image, px, py, qx, qy, pen, travelled);
        px = qx, py = qy;
    }
}

void drawAxes(RgbImage& image, const ViewProjection& proj, const Scene& scene, double time,
              const std::vector<RecordedPrimitive>& primitives, const RasterOptions& options) {
    const Pen xPen{{96, 44, 44}, 1.0, LWLPAT_SOLID}, yPen{{44, 96, 44}, 1.0, LWLPAT_SOLID}, zPen{{44, 60, 110}, 1.0, LWLPAT_SOLID};
    double length = 1e6;  // "infinite" in the flat views; clipped to the picture
    if (proj.view() == ViewKind::Perspective) {
        // In perspective the axes end 20 percent beyond the largest content coordinate, and no
        // less than 1.2 units from the origin: a reach of 5 gives 6.
        double reach = 1.0;
        for (const auto& e : contentOf(scene, time, primitives, options.meshes))
            reach = std::max({reach, std::fabs(e.p.x), std::fabs(e.p.y), std::fabs(e.p.z)});
        length = std::isfinite(reach) ? reach * 1.2 : 1.0;
    }
    ViewKind v = proj.view();
    // The axis that points along the line of sight is left out, as it would shrink to a spot at
    // the origin. Perspective shows all three.
    if (v != ViewKind::Side) drawWorldLine(image, proj, {-length, 0, 0}, {length, 0, 0}, xPen);
    if (v != ViewKind::Top) drawWorldLine(image, proj, {0, -length, 0}, {0, length, 0}, yPen);
    if (v != ViewKind::Front) drawWorldLine(image, proj, {0, 0, -length}, {0, 0, length}, zPen);
}

void drawMeshes(RgbImage& image, const ViewProjection& proj, const Scene& scene, double time, const RasterOptions& options) {
    const Pen pen{options.meshColor, 1.0, LWLPAT_SOLID};
    for (const auto& item : scene.items()) {
        if (!item->mesh) continue;
        std::vector<Vec3> points = item->frozenPoints(time);
        // Indices are checked against the points fetched for this time, since those are what gets
        // read. A bad index loses only its own edge or point.
        auto valid = [&](int index) { return index >= 0 && static_cast<std::size_t>(index) < points.size(); };
        for (const auto& polygon : item->mesh->polygons) {
            const auto& v = polygon.vertices;
            if (v.size() == 1) {
                double x, y;
                if (valid(v[0]) && proj.toPixel(points[static_cast<std::size_t>(v[0])], x, y)) drawPointAt(image, x, y, 1, pen);
                continue;
            }
            // Four vertices give four edges, or three for a curve. Two vertices are left open so
            // that their one edge is not drawn back over itself.
            bool closed = v.size() > 2 && polygon.type != PolygonType::Curve;
            std::size_t edges = closed ? v.size() : v.size() - 1;
            // For a polygon without vertices, size() - 1 wraps to a huge number; the size test in
            // the condition stops the loop before anything is read.
            for (std::size_t i = 0; i < edges && v.size() >= 2; ++i) {
                int a = v[i], b = v[(i + 1) % v.size()];
                if (!valid(a) || !valid(b)) continue;
                const Vec3& pa = points[static_cast<std::size_t>(a)];
                const Vec3& pb = points[static_cast<std::size_t>(b)];
                if (finite(pa) && finite(pb)) drawWorldLine(image, proj, pa, pb, pen);
            }
        }
    }
}

// 3 x 5 glyphs, one row a number of 3 bits, the left pixel the highest bit.
struct Glyph {
    char c;
    std::uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}},
    {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},
    {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},
    {'2', {6, 1, 2, 4, 7}}, {'3', {6, 1, 2, 1, 6}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 6, 1, 6}},
    {'6', {3, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 6}},
    {'.', {0, 0, 0, 0, 2}}, {',', {0, 0, 0, 2, 4}}, {':', {0, 2, 0, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
    {'+', {0, 2, 7, 2, 0}}, {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'/', {1, 1, 2, 4, 4}},
    {'#', {5, 7, 5, 7, 5}}, {'%', {5, 1, 2, 4, 5}},
};

}  // namespace

void drawText(RgbImage& image, int x, int y, const std::string& text, Rgb color, int scale) {
    scale = std::clamp(scale, 1, 16);
    int cursor = x;
    for (char raw : text) {
        // toupper is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char first.
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        for (const Glyph& g : kGlyphs) {
            if (g.c != c) continue;
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (g.rows[row] & (4 >> col))
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx)
                                image.set(cursor + col * scale + sx, y + row * scale + sy, color);
            break;
        }
        // Three columns and one of spacing, so 8 pixels a character at scale 2. The cursor moves
        // whether or not a glyph was found, which is what makes spaces and unknown characters
        // blank.
        cursor += 4 * scale;
    }
}

RgbImage rasteriseView(const Scene& scene, double time, ViewKind view, const std::vector<RecordedPrimitive>& primitives,
                       const RasterOptions& options) {
    RgbImage image(std::clamp(options.width, 1, 16384), std::clamp(options.height, 1, 16384), options.background);
    ViewProjection proj = ViewProjection::fit(scene, time, view, primitives, options);
    if (options.axes) drawAxes(image, proj, scene, time, primitives, options);
    if (options.meshes) drawMeshes(image, proj, scene, time, options);
    // Primitives are painted in the order they were recorded, so where two overlap the later one
    // is on top.
    for (const auto& prim : primitives) {
        if (!drawable(prim)) continue;
        Pen pen = penOf(prim);
        switch (prim.kind) {
            case RecordedPrimitive::Kind::Point: {
                double x, y;
                if (proj.toPixel(prim.a, x, y)) drawPointAt(image, x, y, options.pointSize, pen);
                break;
            }
            case RecordedPrimitive::Kind::Line: drawWorldLine(image, proj, prim.a, prim.b, pen); break;
            case RecordedPrimitive::Kind::Circle: drawCircle(image, proj, prim.a, prim.radius, pen, options.pointSize); break;
        }
    }
    if (options.legend) {
        std::string label = viewName(view);
        if (!options.caption.empty()) label += "  " + options.caption;
        drawText(image, 6, 6, label, {200, 204, 210}, 2);
    }
    return image;
}

RgbImage rasteriseSheet(const Scene& scene, double time, const ViewSet& views, const RasterOptions& options) {
    int w = std::clamp(options.width, 1, 16384), h = std::clamp(options.height, 1, 16384);
    // Two cells and one separator each way: 512 x 512 views give a sheet of 1025 x 1025.
    RgbImage sheet(2 * w + 1, 2 * h + 1, {70, 72, 78});  // the 1-pixel lines between the cells stay
    struct Cell {
        ViewKind view;
        int x, y;
    };
    const Cell cells[] = {{ViewKind::Top, 0, 0}, {ViewKind::Perspective, w + 1, 0},
                          {ViewKind::Front, 0, h + 1}, {ViewKind::Side, w + 1, h + 1}};
    // Each cell is fitted to its own primitives, so the four views may have different scales and
    // lengths cannot be compared between them.
    for (const Cell& cell : cells)
        sheet.paste(rasteriseView(scene, time, cell.view, views.of(cell.view).primitives(), options), cell.x, cell.y);
    return sheet;
}

DrawAccessFactory recordInto(ViewSet& views) {
    return [&views](const Item& item, const AttachedServer&, int view) -> const LWCustomObjAccess* {
        ViewKind kind = ViewKind::Perspective;
        for (ViewKind k : kAllViews)
            if (viewType(k) == view) kind = k;
        ViewRecorder& r = views.of(kind);
        r.beginItem(Scene::idOf(item));
        return r.access();
    };
}

}  // namespace veltra::host
