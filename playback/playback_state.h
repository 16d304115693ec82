#pragma once
// Module-wide state of the playback subsystem (particle-movement files, PFX export, players):
// the file dialog buffers shared by the bake, load and export dialogs, the gradient the reader
// recolours with while a file is read, and the players' registry and panel. Everything here
// survives between callbacks.

#include <array>
#include <cstdint>
#include <memory>

#include "module/host_interface.h"

namespace veltra {

class ColorKey;
class PlayerInstance;
class ReplayedFrames;

// One player in the module-wide registry `playerEntries`, so that other subsystems (the
// opacity texture) find a player's replayed frames by its item. The entry always designates
// the player's current frame list: the reader updates it whenever it empties or replaces the
// list, and its item follows the player's item through host renumbering.
struct PlayerEntry {
    PlayerEntry() = default;
    PlayerEntry(const PlayerEntry&) = delete;
    PlayerEntry& operator=(const PlayerEntry&) = delete;
    // Destroys every entry after this one too, one at a time.
    ~PlayerEntry();

    const ReplayedFrames* frames = nullptr;  // the player's frames, not owned; null when it has none
    std::unique_ptr<PlayerEntry> next;  // the entry of the next player created
    LWItemID itemId = nullptr;          // the player's item
    // The player itself (its entry lives as long as it does): where it shows its particles.
    const PlayerInstance* player = nullptr;
};

// Length of each dialog buffer handed to "File Request 2", terminator included.
inline constexpr int kFileDialogBufferLength = 250;

struct PlaybackState {
    // The three buffers of every file dialog. `dialogPath` keeps the folder the host left in
    // it, so each dialog opens where the previous one ended; `dialogBaseName` is reset to the
    // dialog's filter ("*.vlp", "*.pfx") before each dialog; `dialogFullName` receives the file
    // chosen.
    std::array<char, kFileDialogBufferLength> dialogPath{};
    std::array<char, kFileDialogBufferLength> dialogBaseName{};
    std::array<char, kFileDialogBufferLength> dialogFullName{};

    // While a particle-movement file is read: the gradient its particles are coloured from
    // (null when the file has none) and its blending mode. Cleared before every file's header
    // and again when the read ends, so it never outlives the gradient it points to.
    const ColorKey* loadedGradient = nullptr;
    std::int32_t loadedColorMixing = 0;

    // One entry per live player, in order of creation. Entries are made by the player's create
    // and unlinked by its destroy.
    std::unique_ptr<PlayerEntry> playerEntries;
    // The player whose settings the control centre's paste copies; null when none. Cleared when
    // that player is destroyed.
    PlayerInstance* playerCopySource = nullptr;
    // The player panel created last; null when none was built or the host destroyed it.
    LWXPanelID playerPanel = nullptr;
    // Value behind the enabling condition of the panel's information-only controls ("Start
    // Frame", "End Frame"): always 0, so they are never editable.
    std::int32_t playerInfoOnly = 0;
    // The answer of the player's useItems: the asking player's item and the end marker,
    // refilled at each call.
    LWItemID playerUsedItems[2] = {nullptr, nullptr};

    // Unit tests only: empty buffers, no loaded gradient, no players.
    void resetForTests() { *this = PlaybackState{}; }
};

inline PlaybackState playbackState;

// Runs one file dialog through "File Request 2" (version 3) with the shared buffers: the base
// name is reset to `filter`, the folder is kept. True only when the host understood the request
// and a file was chosen; the chosen name is then in playbackState.dialogFullName. False (a
// cancel, a failure, or no file-request service) is not an error the user is told about.
bool runFileDialog(int requestType, const char* title, const char* filter) noexcept;

// The frames of the first player on `itemId` in playerEntries, or null when no player is on
// that item or it has no frames.
const ReplayedFrames* playerFramesOf(LWItemID itemId) noexcept;
// The entry of the first player on `itemId` in playerEntries, or null.
const PlayerEntry* playerEntryOf(LWItemID itemId) noexcept;

}  // namespace veltra
