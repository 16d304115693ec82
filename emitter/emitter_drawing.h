#pragma once
// The emitter's viewport guides, drawn after its particles while the host draws the emitter:
// the vortices alive at the shown frame as rings, and the wind as an arrow from the emitter.
// Everything is drawn in world coordinates through the host's custom-object drawing access.

#include <cstdint>

#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra {

class FrameNode;
class Vortex;

// Red, half transparent: vortices. Blue, half transparent: the wind.
inline constexpr float kVortexGuideColor[4] = {1.0f, 0.0f, 0.0f, 0.5f};
inline constexpr float kWindGuideColor[4] = {0.0f, 0.0f, 1.0f, 0.5f};

// Draws every vortex of node's list (none for a null node) in list order, then every vortex of
// the controllers' list `controllerVortices` (null for none). The vortices are shared by all
// emitters, so only the first emitter of the module (firstEmitterItem) draws them, and only
// while "Show Vortexes" is on.
void drawVortices(const LWCustomObjAccess* access, LWItemID itemId, const FrameNode* node,
                  const Vortex* controllerVortices);

// One vortex at `position` with ring radius `area` and core radius `radius`: its centre point
// in every view; in the front (XY) and side (ZY) views the ring seen edge-on (its two core
// circles and a dashed diameter), in the top view (XZ) the ring itself.
void drawVortex(const LWCustomObjAccess* access, const Vector3& position, double area, double radius);

// The wind arrow of one emitter while "Show Wind Vectors" is on: an outline from `position`
// (the emitter item's world position) as long as `wind`, with a shaft 0.12 × objectSize wide
// and a head 0.24 × objectSize wide and 0.18 × objectSize long. Without Local wind a dotted
// line also shows the wind vector from the world origin.
void drawWind(const LWCustomObjAccess* access, const Vector3& wind, const Vector3& position,
              std::int32_t localWind, double objectSize);

}  // namespace veltra
