#pragma once
// The frames a player replays, in the compact form they are read into: per particle only what a
// particle-movement file stores and what the player hands on (to the host, the viewports and the
// opacity texture), 24 bytes where the emitters' Particle takes 144. A bake of millions of
// particles is held six times smaller, and reading it touches a sixth of the memory.
//
// Everything derived from a stored value is what a Particle filled from the same record holds:
// the position is kept in the stored single precision and widened on every read (a float widens
// to a double exactly, so every sum made with it is the one a Particle's double position gives);
// the alpha byte is computed from the stored alpha when it is read. A frame's particles have few
// pairs of age and life span (one per frame of birth and life span), and the gradient's colour
// depends on that pair only: each pair, with its colour computed once when the file is read, is
// one of the frame's shades, which its particles name. What a Particle carries and a file does not
// (velocities, normals, the inherited motion, the kill flag) a replayed particle does not have:
// it is handed on as zero.
//
// The emitters' frames stay in the frame chain of particle_store.h; the code that hands a frame on
// (sim/host_output.h, the opacity texture) works on either form through the accessors below.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector3.h"
#include "sim/particle_store.h"

namespace veltra {

// One replayed particle. Trivially constructible: the reader writes every field.
struct ReplayedParticle {
    std::int32_t id;        // the stored particle number
    float position[3];      // world position as stored, scene units
    float alpha;            // the stored opacity, 0..1
    std::uint32_t shade : 31;    // its age, life span and colour: an index into its frame's shades
    std::uint32_t mirrored : 1;  // transient mark while the frame is handed to the host
};

// An age and life span of a frame's particles, as stored, and the gradient's colour there as a
// Particle of that age and life span is coloured: red, green and blue in single precision and as
// bytes (0..254); black where the file has no gradient.
struct ReplayedShade {
    std::int32_t age = 0;       // frames lived
    std::int32_t lifeSpan = 0;  // frames
    std::array<float, 3> color{0.0f, 0.0f, 0.0f};
    std::array<std::uint8_t, 3> bytes{0, 0, 0};
};

// One replayed frame: its particles in the file's order and the colours they name. A frame
// stored without particles has none (and no array), as a frame of the chain has no block then.
struct ReplayedFrame {
    std::int32_t frame = 0;  // the stored frame number plus the player's offset
    std::int32_t count = 0;  // particles in `particles`
    std::unique_ptr<ReplayedParticle[]> particles;  // null when count is 0
    std::vector<ReplayedShade> shades;              // every particle's shade is one of these
};

// alpha × 255 truncated toward zero, the alpha byte of a Particle read from a file; values
// outside 0..1 (a damaged file) are held to the byte range, since a float converted to an
// integer type it does not fit is undefined.
std::uint8_t alphaByte(float alpha);

// The two record forms read alike: a position in double precision, a velocity in scene units per
// frame (a replayed particle's is zero: the file stores none); of a replayed particle, from its
// frame's shades: its age and life span, the colour drawn and weighed (red, green, blue, alpha in
// 0..1) and the colour bytes handed to the host.
inline Vector3 positionOf(const Particle& p) { return p.position; }
inline Vector3 positionOf(const ReplayedParticle& p) { return Vector3(p.position[0], p.position[1], p.position[2]); }
inline Vector3 velocityOf(const Particle& p) { return p.velocity; }
inline Vector3 velocityOf(const ReplayedParticle&) { return Vector3(); }
inline std::int32_t ageOf(const ReplayedFrame& frame, const ReplayedParticle& p) { return frame.shades[p.shade].age; }
inline std::int32_t lifeSpanOf(const ReplayedFrame& frame, const ReplayedParticle& p) {
    return frame.shades[p.shade].lifeSpan;
}
inline std::array<float, 4> colorOf(const ReplayedFrame& frame, const ReplayedParticle& p) {
    const ReplayedShade& s = frame.shades[p.shade];
    return {s.color[0], s.color[1], s.color[2], p.alpha};
}
inline std::array<std::uint8_t, 4> colorBytesOf(const ReplayedFrame& frame, const ReplayedParticle& p) {
    const ReplayedShade& s = frame.shades[p.shade];
    return {s.bytes[0], s.bytes[1], s.bytes[2], alphaByte(p.alpha)};
}

// A player's frames: consecutive frame numbers from the first (the reader refuses a file whose
// frame numbers do not follow each other), so a frame is found by its number in one step.
class ReplayedFrames {
public:
    // Appends the frame after the last (or the first frame); `frame.frame` must be the last
    // frame's number plus one.
    void append(ReplayedFrame frame);

    std::int32_t size() const { return static_cast<std::int32_t>(frames_.size()); }
    bool empty() const { return frames_.empty(); }
    // The frame numbered `frame`, or null when none is.
    ReplayedFrame* find(std::int32_t frame);
    const ReplayedFrame* find(std::int32_t frame) const;
    ReplayedFrame& at(std::int32_t index) { return frames_[static_cast<std::size_t>(index)]; }
    const ReplayedFrame& at(std::int32_t index) const { return frames_[static_cast<std::size_t>(index)]; }
    const ReplayedFrame& first() const { return frames_.front(); }
    const ReplayedFrame& last() const { return frames_.back(); }
    // The last frame of the unbroken run that starts at the first frame and goes on while the
    // next frame holds particles (the first frame itself when the second holds none): what the
    // frame chain's lastComputedFor answers for a player's chain. Empty frames: 0.
    std::int32_t lastOfFirstRun() const;

private:
    std::vector<ReplayedFrame> frames_;
};

}  // namespace veltra
