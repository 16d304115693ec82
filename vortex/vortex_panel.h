#pragma once
// The vortex controller's panel: one view panel with three envelope controls, "Area", "Spin"
// and "Radius". The host's envelope controls edit the controller's envelopes themselves; the
// values follow at the next new time.

#include "module/host_interface.h"

namespace veltra {

// Control and value ids of the panel.
enum VortexPanelId : unsigned int {
    vpArea = 0x8002,
    vpSpin = 0x8003,
    vpRadius = 0x8004,
};

inline constexpr const char* kVortexPanelTitle = "Quarv's Veltra Vortex";

// The records given to the host's panel service. The host copies the records; the texts they
// point to live as long as the module.
extern const LWXPanelControl vortexPanelControls[];  // ends with cid 0
extern const LWXPanelDataDesc vortexPanelData[];     // ends with vid 0
extern const LWXPanelHint vortexPanelHints[];        // ends with LWXPH_END

// Value access on the VortexController the panel views. get answers the envelope of the id
// (the LWVParmID itself), null for any other id or a null instance. set changes nothing, all
// editing goes through the envelopes, and answers LWXPRC_FULL.
void* vortexPanelGet(void* instance, unsigned int vid);
int vortexPanelSet(void* instance, unsigned int vid, void* value);

}  // namespace veltra
