#pragma once
// The particle-movement file (.vlp): one emitter's computed particles, frame by frame, with its
// colour gradient, so that a player can replay the simulation without computing it again.
//
// Layout, every value through the host's binary save and load states (I4: 4-byte integer, F4:
// 4-byte float, S: text):
//   I4 version (2)   I4 gradientFlag (the emitter's useColorGradient)
//   when gradientFlag is 1: I4 colorMixing, I4 keyCount, keyCount × { S "color_data",
//                            F4 age, F4 red, F4 green, F4 blue } from the starting key on
//   I4 frameCount    frameCount × { I4 frameNumber, I4 particleCount,
//                    particleCount × { I4 id, F4 x, F4 y, F4 z, I4 age, I4 lifeSpan, F4 alpha } }
// Nothing else is stored: velocities, normals and colours are not; the reader recolours the
// particles from the stored gradient.
//
// Each operation is split into the dialog step (the button callbacks) and the work on a named
// file, which needs no dialog.

#include <cstdint>
#include <memory>

#include "module/host_interface.h"
#include "records/color_gradient.h"
#include "sim/replayed_frames.h"

namespace veltra {

class ObjectInstance;

// The largest frame number, either way, a bake may hold, stored or shifted by a player's
// offset: far beyond any time line, and far enough from the ends of a 32-bit frame number that
// a range over the frames, its length or the frame after the last never overflows. A bake
// holding a frame beyond it cannot come from a run and is read as damaged there.
inline constexpr std::int32_t kLargestBakedFrame = 1000000000;

// How a file operation ended.
enum class FileOutcome {
    done,         // everything was written or read
    cancelled,    // the user cancelled the progress window; what was done so far stays
    damaged,      // (reading) the data ended early or held impossible values; the user was told
    cannotOpen,   // the file could not be opened (writing: the user was told)
    writeFailed,  // (writing) the host could not write the file whole (a full disk); the user
                  // was told, and the name keeps the old file or none
    noService,    // the host offers no "File IO"
};

// Writes the emitter's frames to `fileName`: the unbroken run of frames from the head of
// frameChain that hold a block of the emitter, with its gradient when it uses one. Progress in
// the shared monitor ("Writting Particles Data to the File"), one step per frame. A cancel (or
// running out of memory) keeps the frames written so far: the file is written again holding
// just those, with a frameCount to match, so that it reads back whole, and the error box says
// which frames it holds ("Bake cancelled: <file>", "The file holds frames 0 to 2 (3 of 10)").
// That rewrite has a progress window of its own ("Keeping the Frames Written") and can be
// cancelled as well: the file then holds the frames rewritten so far, which read back whole
// before the reader meets the end of the data, and the error box says so.
// A file that cannot be opened is reported in the error box.
FileOutcome writeParticleMovements(const ObjectInstance& emitter, const char* fileName) noexcept;

// "Bake Particles" for one emitter: refuses with "Compute particle movements first" when the
// emitter has no computed frame, runs the save dialog ("Save Particle Movements", "*.vlp"),
// then writes. A cancelled dialog or a missing file service ends it silently.
void saveParticleMovements(ObjectInstance& emitter) noexcept;

// The button callback: the emitter is the panel's user data.
void saveParticleMovements(LWXPanelID panel, unsigned int controlId) noexcept;

// What a read gives the player.
struct MovementsRead {
    FileOutcome outcome = FileOutcome::noService;
    // The frames read whole, in file order, in the compact form a player replays; a frame
    // stored without particles holds none. Null when no frame was read.
    std::unique_ptr<ReplayedFrames> frames;
    // The stored gradient, or null when the file has none. A player takes it in place of its
    // own whenever the file was opened (see opened()).
    std::unique_ptr<ColorKey> gradient;
    std::int32_t colorMixing = 0;  // the stored blending mode (0 when there is no gradient)
    std::int32_t frameCount = 0;   // as stored in the file
    std::int32_t framesRead = 0;   // frames in `frames`
    // Frame of the first frame read and of the last one (first + framesRead - 1); both 0 when
    // no frame was read.
    std::int32_t firstFrame = 0;
    std::int32_t lastFrame = 0;

    // True when the file was opened: the player's previous gradient is replaced by `gradient`
    // (possibly none) from then on.
    bool opened() const {
        return outcome != FileOutcome::cannotOpen && outcome != FileOutcome::noService;
    }
};

// Reads a particle-movement file for a player, adding `frameOffset` to every stored frame
// number. Particles take the stored alpha (alpha byte = alpha × 255, truncated)
// and, when the file has a gradient, their colour from it at age / lifeSpan; otherwise they
// stay black. Progress in the shared monitor ("Loading Particles Data from the File"); a
// cancel keeps the frames read so far.
//
// The counts in the file are not trusted: records are read one at a time and nothing is
// allocated for data that is not there, so a damaged file (or one from an older bake cancelled
// before it was written again, whose frameCount exceeds the frames present) stops at the end
// of its data with the frames read whole. A negative count, a frame number that does not follow the previous one, or a
// key age that is negative or not a number is damage too. Damage is reported in the error box
// with the file's name. A file that cannot be opened ends silently (a scene may name a file
// that is gone).
MovementsRead readParticleMovements(const char* fileName, std::int32_t frameOffset) noexcept;

// The load dialog ("Load Particle Movements", "*.vlp"): the chosen file's name (in the shared
// dialog buffer, valid until the next dialog), or null when there is no file-request service or
// the dialog was cancelled or failed.
const char* chooseParticleMovementsToLoad() noexcept;

}  // namespace veltra
