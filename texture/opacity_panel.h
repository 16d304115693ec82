#pragma once
// The opacity texture's panel ("TextureInterface" server "VeltraOpacity"): a view panel whose
// view instance and user data are the texture instance, with the "Data Object" popup (the
// scene's object items) and the "Particle Range" distance.

#include <span>

#include "module/panel_rows.h"

namespace veltra {

class OpacityTexture;

// Value ids of the panel. kOpacityModeId has no control; the get callback still answers it.
inline constexpr unsigned int kOpacityModeId = 0x9901;
inline constexpr unsigned int kParticleRangeId = 0x9902;
inline constexpr unsigned int kDataObjectId = 0x9903;

// One row per control of the panel, in their order, then the mode's row (no control): the
// host's control and value tables are made from these, and get and set follow them.
using OpacityPanelRow = PanelRow<ValueAccess<OpacityTexture>>;
std::span<const OpacityPanelRow> opacityPanelRows() noexcept;

// Entries of the "Data Object" popup: "(none)" and then every object item of the scene in
// host order, so entry k is the object that index k designates.
int dataObjectEntryCount() noexcept;
// Entry 0 (or below) is "(none)"; past the last object, the last object's name; "(none)" as
// well when the scene has no object or the item service is missing.
const char* dataObjectEntryName(int index) noexcept;

}  // namespace veltra
