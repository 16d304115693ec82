#pragma once
// The stand-in host's viewports: the custom-object drawing access records what the module
// draws in one view type, and a rasteriser turns a view into a picture: the scene's meshes as
// wireframes with everything recorded for that view on top.
//
// Host choices the drawing access leaves open:
// - every item's drawing starts in light grey (0.8, 0.8, 0.8, 1) with the solid pattern
//   (beginItem); colour components are clamped to 0..1 when drawn, alpha blends over what is
//   below;
// - only world coordinates (LWCSYS_WORLD) are drawn; primitives in another system are recorded
//   but left out of the pictures, as are primitives with a coordinate or radius that is not a
//   finite number (and circles of negative radius);
// - a circle lies in the view's plane around its centre (seen face-on in every view; in the
//   perspective view its radius is scaled with the centre's distance);
// - points are squares of pointSize pixels; dotted lines are 1 pixel on, 2 off; dashed lines 6
//   on, 4 off, counted along each line from its first end.
//
// Views, as the module's view types name them: front LWVIEW_XY (x right, y up, looking along
// +z), top LWVIEW_XZ (x right, z up, looking down), side LWVIEW_ZY (z right, y up, looking
// along -x) and a perspective view from the front, right and above, looking at the content.
// Each picture frames its content (meshes and recorded primitives) with a margin; an empty view
// frames the two units around the origin.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "host/services/png_image.h"
#include "host/model/scene.h"
#include "host/services/driver.h"
#include "module/host_interface.h"

namespace veltra::host {

enum class ViewKind { Front, Top, Side, Perspective };

inline constexpr std::array<ViewKind, 4> kAllViews{ViewKind::Front, ViewKind::Top, ViewKind::Side,
                                                   ViewKind::Perspective};

// The module's view type of a view: LWVIEW_XY, LWVIEW_XZ, LWVIEW_ZY, LWVIEW_PERSP.
int viewType(ViewKind view);
// "Front (XY)", "Top (XZ)", "Side (ZY)", "Perspective".
const char* viewName(ViewKind view);

struct RecordedPrimitive {
    enum class Kind { Point, Line, Circle };
    Kind kind = Kind::Point;
    Vec3 a;               // the point, the line's first end, the circle's centre
    Vec3 b;               // the line's second end
    double radius = 0.0;  // circles, scene units
    std::array<float, 4> rgba{0.8f, 0.8f, 0.8f, 1.0f};
    int pattern = LWLPAT_SOLID;
    int csys = LWCSYS_WORLD;
    ItemId item = nullptr;  // the item being drawn (beginItem)
};

class ViewRecorder {
public:
    explicit ViewRecorder(int view);
    ViewRecorder(const ViewRecorder&) = delete;
    ViewRecorder& operator=(const ViewRecorder&) = delete;

    // The record to hand to the module's evaluate; valid while the recorder lives.
    const LWCustomObjAccess* access() const { return &access_; }
    int view() const { return access_.view; }

    // Starts the drawing of one item: colour and pattern back to the defaults; what follows is
    // recorded for `item`.
    void beginItem(ItemId item = nullptr);
    const std::vector<RecordedPrimitive>& primitives() const { return primitives_; }
    std::size_t count(RecordedPrimitive::Kind kind) const;
    // Primitives lost since the last clear(): after the first allocation that fails, every
    // primitive of the drawing is dropped, none recorded.
    std::size_t dropped() const { return dropped_; }
    void clear();

private:
    static void setColor(void* dispData, const float rgba[4]);
    static void setPattern(void* dispData, int linePattern);
    static void point(void* dispData, const double p[3], int csys);
    static void line(void* dispData, const double a[3], const double b[3], int csys);
    static void circle(void* dispData, const double centre[3], double radius, int csys);
    RecordedPrimitive primitive(RecordedPrimitive::Kind kind) const;  // in the colour and pattern in force
    void record(const RecordedPrimitive& prim);

    LWCustomObjAccess access_{};
    std::array<float, 4> color_{0.8f, 0.8f, 0.8f, 1.0f};
    int pattern_ = LWLPAT_SOLID;
    ItemId item_ = nullptr;
    std::vector<RecordedPrimitive> primitives_;
    bool full_ = false;  // an allocation failed: the rest of the drawing is dropped
    std::size_t dropped_ = 0;
};

// One recorder per view, for a driver that evaluates each instance once per view.
struct ViewSet {
    ViewRecorder front{LWVIEW_XY};
    ViewRecorder top{LWVIEW_XZ};
    ViewRecorder side{LWVIEW_ZY};
    ViewRecorder perspective{LWVIEW_PERSP};

    ViewRecorder& of(ViewKind view);
    const ViewRecorder& of(ViewKind view) const;
    void beginItem(ItemId item);
    void clear();
};

struct RasterOptions {
    int width = 512;        // pixels of one view
    int height = 512;
    double margin = 0.08;   // fraction of the picture kept free around the content, each side
    bool meshes = true;     // the scene's meshes as wireframes
    bool axes = true;       // the world axes, dimmed
    bool legend = true;     // the view's name (and the caption) in the top left corner
    int pointSize = 2;      // pixels
    Rgb background{22, 24, 28};
    Rgb meshColor{120, 124, 132};
    std::string caption;    // e.g. "FRAME 12"; drawn after the view's name
};

// Where world points land in one view's picture: fitted to the content with the margin.
class ViewProjection {
public:
    // Fits the view to the scene's meshes at `time` (when options.meshes) and the primitives.
    static ViewProjection fit(const Scene& scene, double time, ViewKind view,
                              const std::vector<RecordedPrimitive>& primitives, const RasterOptions& options);

    ViewKind view() const { return view_; }
    // Pixel coordinates (x right, y down; pixel centres at +0.5) of a world point; false when it
    // is not finite or lies behind the perspective camera.
    bool toPixel(const Vec3& world, double& x, double& y) const;
    // Pixels per scene unit at a world point (for circles).
    double pixelsPerUnit(const Vec3& world) const;
    // The point in the view's camera frame: right, up, depth (depth > 0 in front of the camera).
    Vec3 toCamera(const Vec3& world) const;
    // toPixel of a point already in the camera frame.
    bool cameraToPixel(const Vec3& camera, double& x, double& y) const;
    static constexpr double kNearDepth = 1e-3;  // perspective near plane, scene units

private:
    ViewKind view_ = ViewKind::Front;
    double scale_ = 1.0;                   // pixels per unit (orthographic) or per unit at depth 1
    double centreX_ = 0.0, centreY_ = 0.0;  // content centre in view coordinates
    double pixelCentreX_ = 0.0, pixelCentreY_ = 0.0;
    Vec3 eye_, right_{1, 0, 0}, up_{0, 1, 0}, forward_{0, 0, 1};
};

// One view as a picture.
RgbImage rasteriseView(const Scene& scene, double time, ViewKind view,
                       const std::vector<RecordedPrimitive>& primitives, const RasterOptions& options = {});
// The four views on one sheet, each options.width x options.height: top and perspective above,
// front and side below, as the host's quad layout shows them.
RgbImage rasteriseSheet(const Scene& scene, double time, const ViewSet& views, const RasterOptions& options = {});

// Draws text in a small built-in 3 x 5 pixel font scaled by `scale` (upper-case letters, digits
// and " .,:-+()/#%"; lower-case letters are drawn as upper-case, other characters as blanks).
void drawText(RgbImage& image, int x, int y, const std::string& text, Rgb color, int scale = 2);

// A drawing-access factory for the driver that records each item's drawing into the view set's
// recorder of that view (the viewport pictures are drawn from it); each evaluate starts the
// item's drawing afresh. The set must outlive the driver's use of the factory.
DrawAccessFactory recordInto(ViewSet& views);

}  // namespace veltra::host
