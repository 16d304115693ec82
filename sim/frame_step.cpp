#include "sim/frame_step.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/check.h"
#include "emitter/module_settings.h"
#include "emitter/object_instance.h"
#include "sim/emission.h"
#include "sim/motion.h"
#include "sim/vortex.h"

namespace veltra {

namespace {

// lifeSpan × dissolve truncated toward zero, kept inside the int32 range.
std::int64_t truncatedFrames(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (value <= lowest) return std::numeric_limits<std::int32_t>::min();
    if (value >= highest) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(value);
}

// An opacity as its byte, truncated; an opacity outside 0..1 cannot arise from the rule but
// must not make the conversion undefined.
std::uint8_t alphaByte(double alpha) {
    const double scaled = alpha * 255.0;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<std::uint8_t>(scaled);
}

}  // namespace

void updateOpacity(Particle& particle, std::int32_t appear, double dissolve) {
    const std::int64_t age = particle.age;
    const std::int64_t lifeSpan = particle.lifeSpan;
    // The fade-out never reaches into the fade-in: with appear > lifeSpan this goes negative
    // and the dissolve phase never applies.
    std::int64_t dissolveFrames = truncatedFrames(static_cast<double>(lifeSpan) * dissolve);
    if (dissolveFrames > lifeSpan - appear) dissolveFrames = lifeSpan - appear;

    double alpha = 1.0;
    std::uint8_t byte = 255;
    if (age < appear) {
        alpha = static_cast<double>(age) / static_cast<double>(appear);
        byte = alphaByte(alpha);
    } else if (age > lifeSpan - dissolveFrames && dissolveFrames > 0) {
        const double t = static_cast<double>(age - (lifeSpan - dissolveFrames)) /
                         static_cast<double>(dissolveFrames);
        alpha = (std::cos(t * 3.1415926535898) + 1.0) / 2.0;
        byte = alphaByte(alpha);
    }
    particle.color[3] = static_cast<float>(alpha);
    particle.colorBytes[3] = byte;
}

FrameNode* step(FrameNode& node, ObjectInstance& instance) {
    const LWItemID item = instance.itemId;
    const std::int32_t births = instance.birthRate > 0 ? instance.birthRate : 0;
    const bool movesVortices = item == moduleSettings.firstEmitterItem;

    // First frame of the emitter: its births alone, in the node it is stepped from, whatever
    // that node's frame is.
    const ParticleBlock* previousBlock = findBlock(node.blocks.get(), item);
    if (!previousBlock) {
        node.appendBlock(item, births);
        emit(node, 0, instance);
        // Only births that bore no particle (no polygon to be born on) or were born with a
        // life span of 0 can be dead here; they must not stand in the block as live particles.
        node.compact(item);
        return &node;
    }

    FrameNode& previous = node;
    if (!previous.next) previous.next = std::make_unique<FrameNode>(previous.frame + 1);
    FrameNode& next = *previous.next;
    // The lookups by frame number and the walk of lastComputedFor take the node after N to be
    // frame N + 1.
    VELTRA_CHECK(next.frame == previous.frame + 1, "a frame chain whose frame numbers are not consecutive");
    // Stepped from a node that is not the emitter's last computed one: the following frame is
    // already computed, and a second block for the emitter would break the one-block-per-
    // emitter rule. A computed frame is never computed again.
    if (findBlock(next.blocks.get(), item)) return &next;

    const std::int32_t carried = previousBlock->count;
    // The copies read the first `carried` particles of the previous block.
    VELTRA_CHECK(carried >= 0 && (carried == 0 || previousBlock->particles),
                 "a block whose live count lies outside its particle array");
    // The copies keep their indices, so the motion pairs each with its source by index; the
    // copy (with the opacity from the copied age) is done by the motion pass, spread with it.
    next.appendBlock(item, carried + births, !usePlainFrameStep);
    if (usePlainFrameStep) {
        copyAndMoveParticles(next, previous, instance);
        birthVortices(next, previous, instance);
        if (movesVortices) moveVortices(next);
        emit(next, carried, instance);
    } else {
        // The births share nothing with the motion of the carried particles (their own slots,
        // the particle generator after the motion's draws) nor with the vortices' birth and
        // motion (the vortex generators): this thread makes them while the workers move the
        // carried particles.
        copyAndMoveParticles(next, previous, instance, [&] { emit(next, carried, instance); });
        birthVortices(next, previous, instance);
        if (movesVortices) moveVortices(next);
    }
    next.compact(item);
    if (movesVortices) expireVortices(next);
    return &next;
}

}  // namespace veltra
