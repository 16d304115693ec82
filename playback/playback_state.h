#pragma once
// Module-wide state of the playback subsystem (particle-movement files, PFX export): the file
// dialog buffers shared by the bake, load and export dialogs, and the gradient the reader
// recolours with while a file is read. Everything here survives between callbacks.

#include <array>
#include <cstdint>

#include "module/host_interface.h"

namespace veltra {

class ColorKey;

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

    // Unit tests only: empty buffers, no loaded gradient.
    void resetForTests() { *this = PlaybackState{}; }
};

inline PlaybackState playbackState;

// Runs one file dialog through "File Request 2" (version 3) with the shared buffers: the base
// name is reset to `filter`, the folder is kept. True only when the host understood the request
// and a file was chosen; the chosen name is then in playbackState.dialogFullName. False (a
// cancel, a failure, or no file-request service) is not an error the user is told about.
bool runFileDialog(int requestType, const char* title, const char* filter) noexcept;

}  // namespace veltra
