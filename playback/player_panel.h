#pragma once
// The player's panel: a view panel of the host's "LWXPanel" on one player instance, with the
// file offset, the "Load Particle" button, the module-wide "Show LW Particles" and the loaded
// frame range shown for information.

#include <span>

#include "module/host_interface.h"
#include "module/panel_rows.h"

namespace veltra {

class PlayerInstance;

// Control ids of the panel, in the order it shows them.
inline constexpr unsigned int kPlayerFrameOffsetId = 0x8003;  // "Start Frame Offset"
inline constexpr unsigned int kPlayerLoadButtonId = 0x8002;   // "Load Particle"
inline constexpr unsigned int kPlayerShowHostId = 0x8004;     // "Show LW Particles"
inline constexpr unsigned int kPlayerStartFrameId = 0x8005;   // "Start Frame" (information only)
inline constexpr unsigned int kPlayerEndFrameId = 0x8006;     // "End Frame" (information only)
// The value the information-only controls are enabled by; it has no control and is always 0.
inline constexpr unsigned int kPlayerInfoOnlyId = 0x8007;

// One row per control of the panel, in their order, and the row of the value with no control:
// the host's control and value tables are made from these, and get and set follow them.
using PlayerPanelRow = PanelRow<ValueAccess<PlayerInstance>>;
std::span<const PlayerPanelRow> playerPanelRows() noexcept;

// Panel get: the address of the value behind `id` (int32 for every control), or null for any
// other id or no player.
void* playerPanelGet(void* player, unsigned int id) noexcept;

// Panel set: stores "Start Frame Offset" (it applies to the next file read) or "Show LW
// Particles" (switching it off empties the particle systems the module fills; either way
// the host is told the instance changed). Always answers LWXPRC_FULL.
int playerPanelSet(void* player, unsigned int id, void* value) noexcept;

// Builds the panel for `player` and remembers it as playbackState.playerPanel; null when the
// panel service is missing or cannot build it.
LWXPanelID buildPlayerPanel(PlayerInstance* player) noexcept;

}  // namespace veltra
