#include "sim/frame_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/check.h"
#include "core/math.h"
#include "core/random_generator.h"
#include "core/worker_pool.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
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

bool isFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void countDrops(std::int64_t particles, std::int64_t vortices, std::int32_t frame) {
    if (particles == 0 && vortices == 0) return;
    NonFiniteDrops& d = nonFiniteDrops;
    if (!d.any()) d.firstFrame = d.lastFrame = frame;
    d.firstFrame = std::min(d.firstFrame, frame);
    d.lastFrame = std::max(d.lastFrame, frame);
    d.particles += particles;
    d.vortices += vortices;
}

// Live particles of `block` whose motion left the numbers die now (compaction removes them), so
// that no frame stores one: whatever such a value would have given later (a NaN's sign, the
// order in which two ways of summing reached it) never reaches a bake.
void dropNonFiniteParticles(ParticleBlock& block, std::int32_t frame) {
    std::int64_t dropped = 0;
    Particle* particles = block.particles.get();
    for (std::int32_t i = 0; particles && i < block.count; ++i) {
        Particle& p = particles[i];
        if (p.age >= p.lifeSpan) continue;  // dead already
        if (isFinite(p.position) && isFinite(p.velocity) && isFinite(p.inheritedVelocity)) continue;
        p.age = p.lifeSpan;
        ++dropped;
    }
    countDrops(dropped, 0, frame);
}

// Vortices of `node` with a value that is no longer finite are removed; the others keep their
// order.
void dropNonFiniteVortices(FrameNode& node) {
    std::int64_t dropped = 0;
    std::unique_ptr<Vortex>* link = &node.vortices;
    while (*link) {
        const Vortex& v = **link;
        const bool finite = isFinite(v.position) && isFinite(v.velocity) && isFinite(v.axis) &&
                            std::isfinite(v.area) && std::isfinite(v.spin) && std::isfinite(v.radius) &&
                            std::isfinite(v.speed);
        if (finite) {
            link = &(*link)->next;
            continue;
        }
        std::unique_ptr<Vortex> gone = std::move(*link);
        *link = std::move(gone->next);  // only this vortex is destroyed
        ++dropped;
    }
    countDrops(0, dropped, node.frame);
}

// A copy of a vortex list in the same order, every field as it stands.
std::unique_ptr<Vortex> sameOrderCopy(const Vortex* from) {
    std::unique_ptr<Vortex> head;
    std::unique_ptr<Vortex>* link = &head;
    for (; from; from = from->next.get()) {
        *link = copyOfVortex(*from);
        link = &(*link)->next;
    }
    return head;
}

// The spins of a list, in order: the motion stores clamped spins into the vortices it reads.
std::vector<double> spinsOf(const Vortex* list) {
    std::vector<double> spins;
    for (; list; list = list->next.get()) spins.push_back(list->spin);
    return spins;
}

void restoreSpins(Vortex* list, const std::vector<double>& spins) {
    for (std::size_t i = 0; list && i < spins.size(); list = list->next.get(), ++i) list->spin = spins[i];
}

// Everything a frame step may change outside the records it makes, kept before it changes any
// of it, so that a step that fails part-way (out of memory) can be undone whole: the store then
// holds exactly what it held before, and the emitter's generators and the particle numbers are
// where they were, so that computing the frame again gives the frame it would have given.
// Taking the copies may fail too, before anything has changed.
class StepUndo {
public:
    StepUndo(FrameNode& from, ObjectInstance& instance)
        : instance_(instance),
          nextParticleId_(simulationStore.nextParticleId),
          particleRandom_(copyOf(instance.particleRandom.get())),
          vortexRandom_(copyOf(instance.vortexRandom.get())),
          from_(from),
          fromSpins_(spinsOf(from.vortices.get())),
          controllerSpins_(spinsOf(controllerVortices.get())),
          drops_(nonFiniteDrops) {}

    // The step is about to link a block behind `link` (null there now).
    void linkingBlockAt(std::unique_ptr<ParticleBlock>& link) { block_ = &link; }
    // The step made the node after `from`.
    void madeNextNode() { madeNode_ = true; }
    // The step is about to change the vortices of `node`, an existing node: a copy of them.
    void changingVorticesOf(FrameNode& node) {
        vortices_ = sameOrderCopy(node.vortices.get());
        vorticesOf_ = &node;  // only once the copy is whole
    }

    // Puts everything back; nothing here allocates or throws.
    void undo() noexcept {
        if (madeNode_) {
            from_.next.reset();
        } else {
            if (block_) block_->reset();
            if (vorticesOf_) vorticesOf_->vortices = std::move(vortices_);
        }
        restoreSpins(from_.vortices.get(), fromSpins_);
        restoreSpins(controllerVortices.get(), controllerSpins_);
        simulationStore.nextParticleId = nextParticleId_;
        nonFiniteDrops = drops_;
        if (particleRandom_ && instance_.particleRandom) *instance_.particleRandom = *particleRandom_;
        if (vortexRandom_ && instance_.vortexRandom) *instance_.vortexRandom = *vortexRandom_;
    }

private:
    static std::optional<RandomGenerator> copyOf(const RandomGenerator* generator) {
        if (!generator) return std::nullopt;
        return *generator;
    }

    ObjectInstance& instance_;
    std::int32_t nextParticleId_;
    std::optional<RandomGenerator> particleRandom_, vortexRandom_;
    FrameNode& from_;
    std::vector<double> fromSpins_, controllerSpins_;
    NonFiniteDrops drops_;
    bool madeNode_ = false;
    std::unique_ptr<ParticleBlock>* block_ = nullptr;
    FrameNode* vorticesOf_ = nullptr;
    std::unique_ptr<Vortex> vortices_;
};

// The vortices of `previous` copied into `next` (which has none yet) as the vortex births copy
// them, each copy paired with its original, so that the spins the motion clamps in the
// originals can be taken into the copies afterwards.
std::vector<std::pair<const Vortex*, Vortex*>> copyVorticesPaired(const FrameNode& previous, FrameNode& next) {
    std::vector<std::pair<const Vortex*, Vortex*>> pairs;
    if (next.vortices || !previous.vortices) return pairs;
    for (const Vortex* v = previous.vortices.get(); v; v = v->next.get()) pairs.emplace_back(v, nullptr);
    copyVortices(previous.vortices.get(), next);
    // The head is copied as it is, and every further vortex went in right after it: the list
    // holds the others in reverse.
    Vortex* copy = next.vortices.get();
    pairs[0].second = copy;
    for (std::size_t k = pairs.size() - 1; k >= 1; --k) {
        copy = copy->next.get();
        pairs[k].second = copy;
    }
    for ([[maybe_unused]] const auto& [original, made] : pairs) {
        VELTRA_CHECK(made && std::memcmp(&made->position, &original->position, sizeof(Vector3)) == 0 &&
                         made->age == original->age && made->owner == original->owner,
                     "a vortex copy paired with another vortex");
    }
    return pairs;
}

// The link a new block of `node` goes into: behind its last block, or its first.
std::unique_ptr<ParticleBlock>& newBlockLink(FrameNode& node) {
    ParticleBlock* last = lastBlock(node.blocks.get());
    return last ? last->next : node.blocks;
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
        alpha = (math::cos(t * 3.1415926535898) + 1.0) / 2.0;
        byte = alphaByte(alpha);
    }
    particle.color[3] = static_cast<float>(alpha);
    particle.colorBytes[3] = byte;
}

namespace {

FrameNode* stepUndoably(FrameNode& node, ObjectInstance& instance, StepUndo& undo) {
    const LWItemID item = instance.itemId;
    const std::int32_t births = instance.birthRate > 0 ? instance.birthRate : 0;
    const bool movesVortices = item == moduleSettings.firstEmitterItem;

    // First frame of the emitter: its births alone, in the node it is stepped from, whatever
    // that node's frame is.
    const ParticleBlock* previousBlock = findBlock(node.blocks.get(), item);
    if (!previousBlock) {
        undo.linkingBlockAt(newBlockLink(node));
        ParticleBlock* block = node.appendBlock(item, births);
        emit(node, 0, instance);
        dropNonFiniteParticles(*block, node.frame);
        // Only births that bore no particle (no polygon to be born on) or were born with a
        // life span of 0 can be dead here; they must not stand in the block as live particles.
        node.compact(item);
        return &node;
    }

    // The spread step's first job follows the allocations below.
    if (!usePlainFrameStep) workerPool().wake();
    FrameNode& previous = node;
    const bool madeNext = !previous.next;
    if (madeNext) {
        previous.next = std::make_unique<FrameNode>(previous.frame + 1);
        undo.madeNextNode();
    }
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
    // A frame another emitter has made already: its vortices (none, perhaps) get this
    // emitter's births, and the first emitter's motion and expiry.
    if (!madeNext) undo.changingVorticesOf(next);
    undo.linkingBlockAt(newBlockLink(next));
    if (usePlainFrameStep) {
        // The copies keep their indices, so the motion pairs each with its source by index.
        ParticleBlock* block = next.appendBlock(item, carried + births);
        copyAndMoveParticles(next, previous, instance);
        birthVortices(next, previous, instance);
        if (movesVortices) moveVortices(next);
        emit(next, carried, instance);
        dropNonFiniteParticles(*block, next.frame);
        dropNonFiniteVortices(next);
        next.compact(item);
    } else {
        // The births share nothing with the motion of the carried particles (their own slots,
        // the particle generator after the motion's draws), nor does the vortices' copy and
        // birth (the vortex generator; the vortices of the frame before are only read by the
        // motion, and their clamped spins are taken into the copies after it): this thread
        // makes them while the workers move the carried particles. Made before the block, whose
        // particles only the pass constructs: nothing may fail between the two.
        std::vector<std::pair<const Vortex*, Vortex*>> copies;
        const std::function<void(std::int32_t)> birthsOfTheFrame = [&](std::int32_t first) {
            emit(next, first, instance);
            copies = copyVorticesPaired(previous, next);
            birthVortices(next, previous, instance);
        };
        // The pass constructs every particle of the block, each once, as the copy or the birth
        // it is.
        next.appendBlock(item, carried + births, ParticleSlots::forCaller);
        const std::int64_t dropped = stepParticlesSpread(next, previous, instance, birthsOfTheFrame);
        for (const auto& [original, copy] : copies) copy->spin = original->spin;
        countDrops(dropped, 0, next.frame);
        if (movesVortices) moveVortices(next);
        dropNonFiniteVortices(next);
    }
    if (movesVortices) expireVortices(next);
    return &next;
}

}  // namespace

NonFiniteDrops takeNonFiniteDrops() {
    const NonFiniteDrops drops = nonFiniteDrops;
    nonFiniteDrops = {};
    return drops;
}

FrameNode* step(FrameNode& node, ObjectInstance& instance) {
    StepUndo undo(node, instance);
    try {
        return stepUndoably(node, instance, undo);
    } catch (...) {
        // A frame is made whole or not at all: a half-made one would be drawn, baked and
        // continued from as if it were computed.
        undo.undo();
        throw;
    }
}

}  // namespace veltra
