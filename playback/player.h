#pragma once
// The player custom object (server "VeltraPlayer"): replays a particle-movement file on the item
// it is attached to. It keeps frames of its own, separate from the emitters' frameChain, and at
// every new time draws the frame of the current frame number in the viewports and mirrors it
// into the host particle system attached to its item, so the replayed particles render.
//
// Every function here is called from the host's callbacks on the host's thread; none throws.

#include <cstdint>
#include <memory>

#include "core/vector3.h"
#include "module/host_interface.h"
#include "module/text_helpers.h"
#include "records/color_gradient.h"
#include "sim/replayed_frames.h"

namespace veltra {

struct PlayerEntry;

class PlayerInstance {
public:
    // A player on `item` without frames, with a new starting key as its gradient and the
    // description "Veltra Player". No host call is made.
    explicit PlayerInstance(LWItemID item);
    PlayerInstance(const PlayerInstance&) = delete;
    PlayerInstance& operator=(const PlayerInstance&) = delete;
    // Releases the frames, the gradient and the texts. The host particle system and the
    // registry entry are released by destroyPlayer first.
    ~PlayerInstance();

    Vector3 worldPosition;           // the item's world position at the last new time
    Vector3 worldScale;              // the item's scaling at the last new time; zero = none
    OwnedText filePath;              // the file last chosen or named by the scene; null = none
    OwnedText description;           // the text handed to the host by describe
    std::int32_t frame = 0;          // frame number of the last new time
    std::int32_t frameOffset = 0;    // "Start Frame Offset", frames, added when a file is read
    LWPSBufID positionBuffer = nullptr;
    LWPSBufID velocityBuffer = nullptr;
    LWPSBufID ageBuffer = nullptr;
    LWPSBufID colorBuffer = nullptr;
    LWPSBufID idBuffer = nullptr;
    LWPSBufID enableBuffer = nullptr;
    LWPSysID particleSystem = nullptr;  // the host particle system created for the item
    LWItemID itemId = nullptr;          // the item the player is attached to
    // The replayed frames, numbered as stored plus frameOffset, in the compact form of
    // replayed particles; a frame stored without particles holds none. Null when nothing is
    // loaded.
    std::unique_ptr<ReplayedFrames> frames;
    std::unique_ptr<ColorKey> gradient;  // the file's gradient; null after a file without one
    std::int32_t lastFrame = 0;          // "End Frame": last loaded frame number, for display
    std::int32_t firstFrame = 0;         // "Start Frame": first loaded frame number, for display
    PlayerEntry* entry = nullptr;        // this player's entry in playerEntries; null while none
};

// create: a player on `item` with a host particle system of the seven buffers attached to the
// item, and its entry appended at the end of playerEntries; the live-instance count goes up by
// one. Null (nothing left behind, the count untouched) when it cannot be made.
PlayerInstance* createPlayer(LWItemID item) noexcept;

// destroy: the count goes down by one, the particle system is detached and destroyed, the
// entry leaves playerEntries (the others keep their order), the copy source is forgotten if it
// is this player and the player is released. When no emitter, player or vortex controller is
// left, the shared stores go too: the progress monitor and the whole frame chain.
void destroyPlayer(PlayerInstance* player) noexcept;

// copy: the destination takes the source's frameOffset, filePath and description; no frames
// are copied and the destination's own are dropped (its shown range becomes 0 to 0), so the
// user is asked to load the file again ("Please load appropriate file with particles data").
void copyPlayer(PlayerInstance& to, const PlayerInstance& from) noexcept;

// The scene block: the file path (or "no file"), frameOffset and the module-wide "Show LW
// Particles".
void savePlayerScene(const PlayerInstance& player, const LWSaveState* save) noexcept;
// Reads the block back and reads the stored file again, without a dialog; a path that cannot
// be opened leaves the player without frames and without a message. Refreshes the player panel
// when one is open.
void loadPlayerScene(PlayerInstance& player, const LWLoadState* load) noexcept;

// "Veltra Player. NO Data." or "Veltra Player. Loaded Frames: " and the last frame of the
// unbroken run of frames holding the player's particles. Kept in the player's description.
const char* describePlayer(PlayerInstance& player) noexcept;

// The control centre's copy and paste requests, served at the start of a new time: a request
// to copy from the player's item makes it the copy source (and is cleared); a request to paste
// into its item copies the copy source into it when there is one, and is cleared either way.
void servePlayerCopyRequests(PlayerInstance& player, LWItemID& copyFromItem,
                             LWItemID& pasteToItem) noexcept;

// newTime: serves the control centre's requests left for players, stores the frame, takes the scene's frames per second and the item's world position
// and scaling at `time`, then mirrors the frame into the host particle system. Interactively
// only a frame that exists is mirrored (otherwise the host keeps its particles); while
// rendering, a frame without data empties the host particle system, and a sub-frame time
// passes the frame before so motion blur sees positions between the two.
void playerNewTime(PlayerInstance& player, std::int32_t frame, double time) noexcept;

// evaluate: draws the particles of the current frame as points at worldScale × position +
// worldPosition (the stored position itself while the scaling is zero), in their own colours.
void drawPlayer(PlayerInstance& player, const LWCustomObjAccess* access) noexcept;

// changeID: the first pair whose old id is the player's item gives the player (and its entry)
// the new id; its loaded frames belong to the player whatever its item.
void changePlayerItemIds(PlayerInstance& player, const LWItemID* idPairs) noexcept;

// Reads a particle-movement file into `player`. The player's frames are emptied first (and its
// entry with them), whatever happens next; then the file is the stored filePath when
// `reload` is non-zero, otherwise the one chosen in the load dialog (its name then becomes
// filePath). When the file opens, the player takes its gradient (possibly none) and its
// frames, numbered as stored plus frameOffset, and shows their first and last frame.
void loadParticleMovements(PlayerInstance& player, int reload) noexcept;

// The "Load Particle" button, and the scene-load step: the player is `player` when both
// `reload` and `player` are set, otherwise the panel's user data.
void loadParticleMovements(LWXPanelID panel, unsigned int control, int reload = 0,
                           PlayerInstance* player = nullptr) noexcept;

}  // namespace veltra
