#include "emitter/emitter_drawing.h"

#include <array>

#include "collision/geometry.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"

namespace veltra {

namespace {

void setColor(const LWCustomObjAccess& a, const float rgba[4]) {
    if (a.setColor) a.setColor(a.dispData, rgba);
}
void setPattern(const LWCustomObjAccess& a, int pattern) {
    if (a.setPattern) a.setPattern(a.dispData, pattern);
}
void point(const LWCustomObjAccess& a, const Vector3& p) {
    if (a.point) a.point(a.dispData, p.data(), LWCSYS_WORLD);
}
void line(const LWCustomObjAccess& a, const Vector3& from, const Vector3& to) {
    if (a.line) a.line(a.dispData, from.data(), to.data(), LWCSYS_WORLD);
}
void circle(const LWCustomObjAccess& a, const Vector3& centre, double radius) {
    if (a.circle) a.circle(a.dispData, centre.data(), radius, LWCSYS_WORLD);
}

// The ring seen edge-on: the two core circles at the ends of a diameter and the diameter.
void edgeOnRing(const LWCustomObjAccess& a, const Vector3& p, const Vector3& halfDiameter, double radius) {
    // With p (2, 0, 0) and halfDiameter (3, 0, 0) the circles sit at x = -1 and x = 5, joined by
    // the dashed line.
    setPattern(a, LWLPAT_SOLID);
    circle(a, p - halfDiameter, radius);
    circle(a, p + halfDiameter, radius);
    setPattern(a, LWLPAT_DASH);
    line(a, p - halfDiameter, p + halfDiameter);
}

void drawList(const LWCustomObjAccess* access, const Vortex* first) {
    for (const Vortex* v = first; v; v = v->next.get()) drawVortex(access, v->position, v->area, v->radius);
}

}  // namespace

void drawVortex(const LWCustomObjAccess* access, const Vector3& p, double area, double radius) {
    if (!access) return;
    const LWCustomObjAccess& a = *access;
    setColor(a, kVortexGuideColor);
    point(a, p);
    switch (a.view) {
        case LWVIEW_XY: edgeOnRing(a, p, Vector3(area, 0.0, 0.0), radius); break;
        case LWVIEW_ZY: edgeOnRing(a, p, Vector3(0.0, 0.0, area), radius); break;
        case LWVIEW_XZ:
            setPattern(a, LWLPAT_SOLID);
            circle(a, p, area);
            break;
        default: break;  // perspective and camera views: the centre only
    }
}

void drawVortices(const LWCustomObjAccess* access, LWItemID itemId, const FrameNode* node,
                  const Vortex* controllerVortices) {
    if (!access || itemId != moduleSettings.firstEmitterItem || moduleSettings.showVortexes != 1) return;
    // A null node becomes a null list head, which drawList treats as an empty list.
    drawList(access, node ? node->vortices.get() : nullptr);
    drawList(access, controllerVortices);
}

void drawWind(const LWCustomObjAccess* access, const Vector3& wind, const Vector3& position,
              std::int32_t localWind, double objectSize) {
    if (!access || moduleSettings.showWindVectors == 0) return;
    const LWCustomObjAccess& a = *access;
    setColor(a, kWindGuideColor);
    if (localWind != 1) {
        setPattern(a, LWLPAT_DOT);
        line(a, Vector3(), wind);
    }
    setPattern(a, LWLPAT_SOLID);

    // The arrow lies in a plane containing the wind: the up vector is the part of the wind's
    // vertical plane across the wind (zero for a horizontal wind or with Local wind, which
    // leaves the roll at zero).
    const Vector3 horizontal(wind.x, 0.0, wind.z);
    const Vector3 lean = localWind != 1 ? wind : Vector3();
    DirectionFrame frame;
    frame.direction = wind;
    frame.up = cross(wind, cross(lean, horizontal));
    frame.computeAngles();

    const double s = 0.06 * objectSize;
    const double length = wind.length();
    const double b = length - 3.0 * s;
    std::array<Vector3, 8> outline = {
        Vector3(0.0, -s, 0.0),     Vector3(b, -s, 0.0), Vector3(b, -2.0 * s, 0.0), Vector3(length, 0.0, 0.0),
        Vector3(b, 2.0 * s, 0.0), Vector3(b, s, 0.0),  Vector3(0.0, s, 0.0),      Vector3(0.0, -s, 0.0),
    };
    frame.toWorld(outline.data(), position, static_cast<int>(outline.size()));
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) line(a, outline[i], outline[i + 1]);
}

}  // namespace veltra
