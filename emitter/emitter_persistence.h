#pragma once
// The emitter's block in the host's scene files and on the preset shelf, and the settings copy
// used when the host clones an item and when the control centre pastes settings.
//
// The block is a flat sequence of typed values opened by the version text "1, 1, 20, 1469".
// Its third field gates the values added over time: blocks older than 14 are refused, 15 adds
// "Appear" and the weight map, 16 the "EmitterVelocity" envelope, 17 the "ObjectSize" envelope
// and "Local wind", 18 the weight-map propagation, cut-off, wind object and auto range, 19 the
// "WindPower" envelope. Every save writes the whole current block. Doubles travel as 32-bit
// floats. A gradient-only block (second value 1, the gradient presets) holds just the colour
// gradient and its three switches.

#include "module/host_interface.h"

namespace veltra {

class ObjectInstance;

// The version text that opens every block written.
inline constexpr const char* kEmitterBlockVersion = "1, 1, 20, 1469";
// The one error text answered to the host: the block is older than this module reads.
inline constexpr const char* kOlderVersionError = "Saved from older plugin version. Skipping data.";

// Writes the instance's block: the whole block, or only the gradient part while
// gradientOnlySave is 1. The caller of a scene save clears gradientOnlySave first. Envelopes go
// through the host's own envelope save. Answers no error.
LWError saveEmitter(ObjectInstance& instance, const LWSaveState& state) noexcept;

// Reads a block written by saveEmitter (or by an older module, version 14 on). Answers
// kOlderVersionError (and reads nothing more) for older data, otherwise null. A value missing at
// the end of the data leaves its field as it was. A full block switches the simulation off.
LWError loadEmitter(ObjectInstance& instance, const LWLoadState& state) noexcept;

// Copies the emitter settings of `source` into `target` (a clone by the host, or a
// control-centre paste when isPaste is true). A paste copies the colour gradient and its
// switches only when includeGradient is 1; a clone always copies them. The control centre
// clears its own paste marker. Not copied: objectSize and localWind values, the random seed,
// the mesh and its bounds, the gradient editor's selection, the collision mirrors, the item id
// and the host handles. Answers no error.
LWError copyEmitter(ObjectInstance& target, const ObjectInstance& source, bool isPaste,
                    int includeGradient) noexcept;

}  // namespace veltra
