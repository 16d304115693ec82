#pragma once
// What a conversion needs to know of a bake before it replays any frame, read straight from the
// file in one pass that keeps nothing of its particles: where each frame record starts, how many
// particles it holds and, when asked for, the box of their positions. The header is read with the
// stand-in host's own binary load state (the encoding the player reads it in); with the boxes the
// particle records are read in runs of one read of their 4-byte words, without them only each
// record's frame number and count are read and its particles passed over (a few bytes a frame,
// whatever the bake's size).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"

namespace veltra::tools {

struct BakeFrame {
    std::int32_t number = 0;    // as stored (without the player's offset)
    std::int32_t particles = 0;
    std::uint64_t offset = 0;   // of its frameNumber, from the start of the file
    bool any = false;           // the box holds at least one position (read only with the boxes)
    std::array<float, 3> min{}, max{};
};

struct BakeIndex {
    bool opened = false;
    bool keysWhole = true;           // every colour key read, each with an age the player takes
    std::int32_t frameCount = 0;     // as the header promises
    std::uint64_t frameCountAt = 0;  // where the header's frameCount lies
    std::vector<BakeFrame> frames;   // the records read whole, in file order
    std::uint64_t end = 0;           // where the last record read whole ends

    // Whether a player with this offset reads the file whole: every frame the header promises,
    // numbered one after another, the colour keys sound. Only then can a part stand for it.
    bool readsWhole(int offset) const;
    // Where frame record `i` ends.
    std::uint64_t endOf(std::size_t i) const { return i + 1 < frames.size() ? frames[i + 1].offset : end; }
};

// Reads the header and every frame record it can read whole; stops at the first record cut
// short or holding a negative count (the player stops there too). `boxes`: also the box of each
// frame's positions (a read of every particle record).
BakeIndex indexBake(const std::filesystem::path& file, bool boxes);

// The ids and positions of one frame record, as the host is handed them by a player at the
// origin, unscaled (the stored floats, a zero's sign that of 0 + p); velocities, ages and
// colours are left 0. Answers false when the record cannot be read whole.
bool readBakePositions(const std::filesystem::path& bake, const BakeFrame& frame, std::vector<host::HostParticle>& out);

// Writes `to`: the bake's header with a frame count of last - first + 1, then its frame records
// first .. last (indices into index.frames) byte for byte: a bake a player reads as those frames
// of the whole. Answers an empty text or the fault.
std::string writeBakePart(const std::filesystem::path& bake, const BakeIndex& index, std::size_t first,
                          std::size_t last, const std::filesystem::path& to);

}  // namespace veltra::tools
