#pragma once
// What a conversion needs to know of a bake before it replays any frame, read straight from the
// file in one pass that keeps nothing of its particles: where each frame record starts, how many
// particles it holds and the box of their positions. The file is read with the stand-in host's
// own binary load state (the encoding the player reads it in), a particle record as one read of
// its seven 4-byte words.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace veltra::tools {

struct BakeFrame {
    std::int32_t number = 0;    // as stored (without the player's offset)
    std::int32_t particles = 0;
    std::uint64_t offset = 0;   // of its frameNumber, from the start of the file
    bool any = false;           // the box holds at least one position
    std::array<float, 3> min{}, max{};
};

struct BakeIndex {
    bool opened = false;
    std::int32_t frameCount = 0;     // as the header promises
    std::vector<BakeFrame> frames;   // the records read whole, in file order
    std::uint64_t end = 0;           // where the last record read whole ends
};

// Reads the header and every frame record it can read whole; stops at the first record cut
// short or holding a negative count (the player stops there too).
BakeIndex indexBake(const std::filesystem::path& file);

}  // namespace veltra::tools
