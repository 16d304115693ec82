#pragma once
// The opacity texture (server "VeltraOpacity"): at a shaded point it adds up the opacity of the
// particles of one item (an emitter's block in the shared frame chain, or a player's replayed
// frames) that lie within "Particle Range", each weighted by its closeness, and answers the sum
// capped at 1. When the host asks for a colour it fills the weighted average particle colour
// instead and answers 0.
//
// Units: positions and the range in scene units; colours 0..1.

#include <array>
#include <cstdint>

#include "core/vector3.h"
#include "module/host_interface.h"
#include "texture/particle_index.h"

namespace veltra {

class FrameNode;
class Particle;

// One use of the texture (one texture layer). The host holds it between create and destroy.
class OpacityTexture {
public:
    // Handed to the host by the description callback; nothing writes it, so it stays empty.
    std::array<char, 64> description{};
    // Kept in the scene block and copied; always 1, no effect on the result.
    std::int32_t mode = 1;
    // "Particle Range": particles nearer than this contribute (scene units).
    double particleRange = 0.1;
    // The item whose particles are used; resolved from dataObjectIndex at every new time, so a
    // new "Data Object" choice takes effect at the next new time.
    LWItemID dataItem = nullptr;
    // "Data Object": 0 none, k the k-th object item of the scene in host order (1 = first).
    // Stored in scenes by position, not by item id.
    std::int32_t dataObjectIndex = 0;

    // The index of the particles last shaded; released at every new time and render init and
    // cleanup, so an index never outlives the frame it was built for. Not copied.
    ParticleIndexCache particleIndex;
};

// Module-wide state of the texture subsystem: one copy shared by every opacity texture.
struct TextureState {
    // Frame number of the last texture new time: every instance evaluates this frame.
    std::int32_t textureFrame = 0;

    // Unit tests only: back to the value the module starts with.
    void resetForTests() { *this = TextureState{}; }
};

inline TextureState textureState;

// The k-th object item of the scene in host order (1 = the first), walked with "LW Item Info
// 3". Index 0 or below, an index past the last object, or no item service: no item.
LWItemID objectAtIndex(std::int32_t index) noexcept;

// The texture value of `count` particles (array order) at `point` for `range`.
// - No array: 0, the access untouched.
// - Value mode (access flags without LWTXTRA_COLOR): the sum of w × alpha over the particles
//   nearer than `range` (per axis first, then by distance; both strict), w = 1 − d / range;
//   1 as soon as the sum reaches 1, the particles after it unread.
// - Colour mode: the access colour becomes the w-weighted average of the contributing
//   particles' red, green, blue with alpha 1, or (0, 0, 0, 0) when none contributes; answers 0.
double weightedOpacity(const Vector3& point, const Particle* particles, std::int32_t count,
                       double range, LWTextureAccess& access) noexcept;

// The particles the texture weighs at textureState.textureFrame: those of the first player
// registered on dataItem when its frame holds a block with particles, placed where the player
// shows them (moved and scaled to its item), otherwise the emitter block of dataItem in the
// shared chain (a player's particles replace an emitter's). No array without a data item or
// without particles at that frame.
ParticleSource shadingSource(const OpacityTexture& texture) noexcept;

// The texture's value for `texture` at the access's point: weightedOpacity over the particles
// of shadingSource, through the instance's particle index. 0, the access untouched, without
// particles to weigh.
double evaluateOpacity(const OpacityTexture& texture, LWTextureAccess& access) noexcept;
// The same by the plain scan over every particle: the reference of the index.
double evaluateOpacityByScan(const OpacityTexture& texture, LWTextureAccess& access) noexcept;

// Scene block: mode (I4), particleRange (F4), dataObjectIndex (I4). Loading ignores the stored
// mode (it becomes 1); a value missing at the end of the data leaves its field as it was.
void saveOpacityTexture(const OpacityTexture& texture, const LWSaveState& state) noexcept;
void loadOpacityTexture(OpacityTexture& texture, const LWLoadState& state) noexcept;

// The error text of a create that could not allocate the instance.
inline constexpr const char* kNoMemoryForTexture = "No memory for new opacity texture.";

}  // namespace veltra
