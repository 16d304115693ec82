#include "sim/replayed_frames.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "core/check.h"

namespace veltra {

static_assert(std::is_trivially_default_constructible_v<ReplayedParticle>,
              "the reader writes every field of a replayed particle: none is set twice");
static_assert(sizeof(ReplayedParticle) <= 24, "a replayed particle is meant to stay a sixth of a Particle");

std::uint8_t alphaByte(float alpha) {
    const double scaled = static_cast<double>(alpha) * 255.0;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<std::uint8_t>(std::trunc(scaled));
}

void ReplayedFrames::append(ReplayedFrame frame) {
    VELTRA_CHECK(frames_.empty() || static_cast<std::int64_t>(frame.frame) == static_cast<std::int64_t>(frames_.back().frame) + 1,
                 "a replayed frame that does not follow the last one");
    frames_.push_back(std::move(frame));
}

const ReplayedFrame* ReplayedFrames::find(std::int32_t frame) const {
    if (frames_.empty()) return nullptr;
    const std::int64_t offset = static_cast<std::int64_t>(frame) - frames_.front().frame;
    if (offset < 0 || offset >= static_cast<std::int64_t>(frames_.size())) return nullptr;
    return &frames_[static_cast<std::size_t>(offset)];
}

ReplayedFrame* ReplayedFrames::find(std::int32_t frame) {
    return const_cast<ReplayedFrame*>(static_cast<const ReplayedFrames*>(this)->find(frame));
}

std::int32_t ReplayedFrames::lastOfFirstRun() const {
    if (frames_.empty()) return 0;
    std::size_t k = 0;
    while (k + 1 < frames_.size() && frames_[k + 1].count > 0) ++k;
    return frames_[k].frame;
}

}  // namespace veltra
