#pragma once
// The vortex controller's panel: one view panel with three envelope controls, "Area", "Spin"
// and "Radius". The host's envelope controls edit the controller's envelopes themselves; the
// values follow at the next new time.

#include <span>

#include "module/host_interface.h"
#include "module/panel_rows.h"

namespace veltra {

// Control and value ids of the panel.
enum VortexPanelId : unsigned int {
    vpArea = 0x8002,
    vpSpin = 0x8003,
    vpRadius = 0x8004,
};

inline constexpr const char* kVortexPanelTitle = "Quarv's Veltra Vortex";

class VortexController;

// One row per control of the panel, in their order: the host's control and value tables are
// made from these, and get follows them.
using VortexPanelRow = PanelRow<ValueAccess<VortexController>>;
std::span<const VortexPanelRow> vortexPanelRows() noexcept;

// The hints given to the host's panel service; the texts they point to live as long as the
// module.
extern const LWXPanelHint vortexPanelHints[];  // ends with LWXPH_END

// Value access on the VortexController the panel views. get answers the envelope of the id
// (the LWVParmID itself), null for any other id or a null instance. set changes nothing, all
// editing goes through the envelopes, and answers LWXPRC_FULL.
void* vortexPanelGet(void* instance, unsigned int vid);
int vortexPanelSet(void* instance, unsigned int vid, void* value);

}  // namespace veltra
