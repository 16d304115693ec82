#pragma once
// The store of computed frames: one FrameNode per simulated frame, one ParticleBlock per
// emitter and frame, one Particle per live particle. The chain is a cache shared by every
// emitter of the scene; only the frame step adds to it and it is only ever discarded whole
// (reset keeps the head alone). Players keep chains of the same records of their own.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/vector3.h"
#include "module/host_interface.h"
#include "sim/vortex.h"

namespace veltra {

class Particle {
public:
    Particle() = default;
    // Copying a particle copies every field below (the frame step's block copy and compaction
    // rely on it).
    Particle(const Particle&) = default;
    Particle& operator=(const Particle&) = default;
    virtual ~Particle() = default;

    // Share of the emitter's own motion the particle carries, scene units per frame.
    Vector3 inheritedVelocity;
    // Red, green, blue from the gradient (0..254); alpha = opacity × 255, truncated.
    std::array<std::uint8_t, 4> colorBytes{0, 0, 0, 255};
    // Red, green, blue, alpha in 0..1: the colour drawn and handed to the host.
    std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint8_t killed = 0;    // 1 after a collision with a "Kill Particles" object
    std::uint8_t mirrored = 0;  // transient mark while the block is copied to the host
    std::int32_t id = 0;        // unique particle number, the same in every frame
    Vector3 normal;             // unit normal of the birth polygon; zero for a degenerate one
    std::int32_t age = 0;       // frames lived: 0 in the frame of birth
    std::int32_t lifeSpan = 0;  // frames the particle lives, fixed at birth
    Vector3 velocity;           // displacement of the last frame step, scene units per frame
    Vector3 position;           // world position, scene units
};

// Releases a block's particle array: destroys its `count` particles and frees the storage.
struct ParticleArrayRelease {
    std::size_t count = 0;
    void operator()(Particle* particles) const;
};

// Who constructs the particles of a new block: the block itself (default particles), or the
// code that fills it, which then constructs every one of the `count` particles (placement new)
// before the block is read, handed on or destroyed, also when it fails part-way: the frame step
// constructs each particle once, as the copy or the birth it is, instead of writing every slot
// twice.
enum class ParticleSlots { constructed, forCaller };

class ParticleBlock {
public:
    ParticleBlock() = default;
    // A block of `count` particles for the emitter `itemId`, default ones unless `slots` leaves
    // them to the caller. The array is allocated here once and never grown; a count of 0 or
    // less gives no array and a count of 0.
    ParticleBlock(LWItemID itemId, std::int32_t count, ParticleSlots slots = ParticleSlots::constructed);
    ParticleBlock(const ParticleBlock&) = delete;
    ParticleBlock& operator=(const ParticleBlock&) = delete;
    // Destroys the particle array and every block after this one, one at a time.
    virtual ~ParticleBlock();

    std::int32_t count = 0;                  // live particles at the front of `particles`
    // Owned; compaction lowers count, keeps the array.
    std::unique_ptr<Particle[], ParticleArrayRelease> particles;
    std::uint8_t colorsDirty = 1;            // colours must be recomputed before drawing
    LWItemID itemId = nullptr;               // the emitter item; 0 only for the head's dummy
    std::unique_ptr<ParticleBlock> next;     // block of the next emitter in the same frame
};

class FrameNode {
public:
    FrameNode() = default;
    explicit FrameNode(std::int32_t frame_) : frame(frame_) {}
    FrameNode(const FrameNode&) = delete;
    FrameNode& operator=(const FrameNode&) = delete;
    // Destroys this node's blocks and vortices and every following node, one node at a time:
    // a chain of any length is released without deep recursion.
    virtual ~FrameNode();

    std::int32_t frame = 0;                 // frame number; the next node holds frame + 1
    std::unique_ptr<FrameNode> next;        // following frame, null at the end of the chain
    std::unique_ptr<ParticleBlock> blocks;  // in the order the emitters first computed it
    std::unique_ptr<Vortex> vortices;       // vortices alive at this frame, null when none

    // On the head: restart the simulation at `startFrame`. The head's blocks are replaced by
    // one empty dummy block (item 0, count 0) and every following node is destroyed; the
    // head's vortices are kept.
    void reset(std::int32_t startFrame);
    // On the head: sets colorsDirty = flag on the block of `itemId` in every node of the chain,
    // or on every block (the dummy included) when itemId is 0.
    void markColorsDirty(std::uint8_t flag, LWItemID itemId);
    // Removes the dead particles (age >= lifeSpan) from this node's block of `itemId` in
    // place, keeping the survivors' order; the array stays allocated. The particles before
    // index `from` must all be alive (the caller knows): only those from there on are looked at.
    void compact(LWItemID itemId, std::int32_t from = 0);
    // Creates a block of `count` particles for `itemId` (`slots` as for the block's
    // constructor) and links it behind the last block of this node, or as its first block. The
    // caller keeps one block per emitter.
    ParticleBlock* appendBlock(LWItemID itemId, std::int32_t count,
                               ParticleSlots slots = ParticleSlots::constructed);
};

// Lookups on a block list, given its first block (null for a node without blocks).
ParticleBlock* findBlock(ParticleBlock* head, LWItemID itemId);
const ParticleBlock* findBlock(const ParticleBlock* head, LWItemID itemId);
std::int32_t countOf(const ParticleBlock* head, LWItemID itemId);  // 0 without a block
Particle* particlesOf(ParticleBlock* head, LWItemID itemId);      // null without a block
const Particle* particlesOf(const ParticleBlock* head, LWItemID itemId);
ParticleBlock* lastBlock(ParticleBlock* head);                     // null only for null
// The first of the first `count` particles whose id matches, or null (linear search).
Particle* findParticle(Particle* particles, std::int32_t count, std::int32_t id);
const Particle* findParticle(const Particle* particles, std::int32_t count, std::int32_t id);

// The particles of one block found by id in constant time: for every id, the answer
// findParticle gives over the same `count` particles (the first of equal ids, or null). Built
// in one pass over the block; handing a frame to the host looks up every particle of the
// frame and of the frame before, which the linear search made cost the square of the count.
// Holds the block's address: valid while the block's first `count` particles keep their ids.
// When the table cannot be allocated the lookups fall back to the linear search (the same
// answers, only slower), so building one never throws. `Record` is any particle record with
// an `id`: the emitters' Particle or a player's replayed one.
//
// A block whose ids rise strictly (as every block does: particles are numbered at birth, born
// at the end, and compaction and the file keep their order) needs no table: each id is there
// once, and the host asks for them in the block's order (it was filled in that order, the dead
// taken out), so the answer is almost always the particle after the last one found, else found
// by bisection. The place of the last answer is remembered between lookups, so a lookup changes
// the index: one thread asks at a time (the hand-over).
template <class Record>
class RecordIdIndex {
public:
    RecordIdIndex() = default;
    RecordIdIndex(const Record* particles, std::int32_t count) noexcept;

    const Record* find(std::int32_t id) noexcept;
    Record* find(Record* particles, std::int32_t id) noexcept {  // the same, writable
        const Record* found = find(id);
        return found ? particles + (found - particles_) : nullptr;
    }

private:
    struct Slot {
        std::int32_t id = 0;
        std::int32_t index = -1;  // -1: empty
    };
    // Fibonacci hashing: consecutive ids (as the emitters give them) spread over the table.
    std::uint32_t slotOf(std::int32_t id) const noexcept {
        return (static_cast<std::uint32_t>(id) * 0x9E3779B1u) >> shift_;
    }
    const Record* particles_ = nullptr;
    std::int32_t count_ = 0;
    bool rising_ = false;             // the ids rise strictly: no table, the cursor and bisection
    std::int32_t cursor_ = 0;          // (rising ids) just after the last particle found
    std::vector<Slot> slots_;  // open addressing, a power of two of at least twice the count
    int shift_ = 32;           // the hash keeps the top (32 - shift_) bits
};
using ParticleIdIndex = RecordIdIndex<Particle>;

template <class Record>
RecordIdIndex<Record>::RecordIdIndex(const Record* particles, std::int32_t count) noexcept
    : particles_(particles), count_(particles && count > 0 ? count : 0) {
    if (count_ == 0) return;
    std::int32_t k = 1;
    while (k < count_ && particles[k - 1].id < particles[k].id) ++k;
    rising_ = k == count_;
    if (rising_) return;
    int bits = 1;
    while (bits < 31 && (std::int64_t{1} << bits) < 2 * static_cast<std::int64_t>(count_)) ++bits;
    try {
        slots_.resize(std::size_t{1} << bits);
    } catch (...) {
        slots_.clear();  // the linear search answers instead
        return;
    }
    shift_ = 32 - bits;
    const std::uint32_t mask = static_cast<std::uint32_t>(slots_.size() - 1);
    for (std::int32_t k = 0; k < count_; ++k) {
        const std::int32_t id = particles[k].id;
        for (std::uint32_t s = slotOf(id);; s = (s + 1) & mask) {
            Slot& slot = slots_[s];
            if (slot.index < 0) {
                slot = {id, k};
                break;
            }
            if (slot.id == id) break;  // an earlier particle holds this id: it is the answer
        }
    }
}

template <class Record>
const Record* RecordIdIndex<Record>::find(std::int32_t id) noexcept {
    if (count_ == 0) return nullptr;
    if (rising_) {
        if (cursor_ < count_ && particles_[cursor_].id == id) return &particles_[cursor_++];
        std::int32_t low = 0, high = count_;  // the first particle whose id is not below `id`
        while (low < high) {
            const std::int32_t middle = low + (high - low) / 2;
            if (particles_[middle].id < id) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == count_ || particles_[low].id != id) return nullptr;
        cursor_ = low + 1;
        return &particles_[low];
    }
    if (slots_.empty()) {
        for (std::int32_t i = 0; i < count_; ++i)
            if (particles_[i].id == id) return &particles_[i];
        return nullptr;
    }
    const std::uint32_t mask = static_cast<std::uint32_t>(slots_.size() - 1);
    for (std::uint32_t s = slotOf(id);; s = (s + 1) & mask) {
        const Slot& slot = slots_[s];
        if (slot.index < 0) return nullptr;
        if (slot.id == id) return particles_ + slot.index;
    }
}

// Lookups on the chain, from `node` onwards (normally the head).
// The first node with that frame number, following `next` from `node`; null when none has it.
FrameNode* findFrame(FrameNode* node, std::int32_t frame);
const FrameNode* findFrame(const FrameNode* node, std::int32_t frame);
// Follows `next` while the next node exists and holds a block of `itemId` (any block for
// itemId 0) and returns the node where that stops: the last frame computed for that emitter,
// from which the frame step continues. Null only for a null node.
FrameNode* lastComputedFor(FrameNode* node, LWItemID itemId);
const FrameNode* lastComputedFor(const FrameNode* node, LWItemID itemId);
// The same two answers by walking the chain from `node` every time: the reference the indexed
// lookups above are held to. Linear in the frames walked.
const FrameNode* findFrameByWalk(const FrameNode* node, std::int32_t frame);
const FrameNode* lastComputedForByWalk(const FrameNode* node, LWItemID itemId);

// The lookups above remember, per chain they were asked about, the node of every frame of its
// run of consecutive frame numbers and where each emitter's last computed frame was found, so
// that a frame is found in one step however long the chain: without that, every frame shown
// walks every frame before it and a long scene grows quadratically. Adding nodes and blocks
// keeps what they remember true (a walk only ever goes further); anything that takes away
// from a chain forgets it: destroying a node or a block does so by itself, and code that
// changes a node's frame or a block's item in place, or unlinks nodes without destroying them,
// calls chainsChanged() after.
void chainsChanged() noexcept;

// The host renumbered items: `pairs` (old id, new id, ..., ended by a null old id; a null new
// id for a removed item) applied to the blocks of every node from `node` on, all pairs at once,
// so that one emitter's new id may be another's old one. The first pair naming an id counts.
// A block of a removed item, or of an id that now names another item without its previous
// holder being listed, is destroyed: no emitter can show it any more. The dummy block (item
// 0) stays.
void renumberBlocks(FrameNode* node, const LWItemID* pairs);

// What the chain lookups remember (see chainsChanged): for each of a few chains, named by the
// node the lookups start from, the nodes of its consecutive frames and each emitter's last
// computed node. Valid while `removals` equals the count of changes that take from a chain.
// Render threads look frames up at once (the chains do not change meanwhile): a lookup that
// finds another thread using what is remembered walks the chain instead, the same answer.
struct ChainLookups {
    struct Entry {
        const FrameNode* start = nullptr;       // null: unused
        std::uint64_t removals = 0;             // chainRemovals when it was filled
        std::uint64_t lastUse = 0;              // for replacing the entry used longest ago
        // nodes[k] is the k-th node after start (start itself at 0), of frame start->frame + k.
        std::vector<const FrameNode*> nodes;
        // The node after nodes.back() when its frame does not follow (a chain built by hand),
        // where the lookups walk on; null while the chain's frames follow each other.
        const FrameNode* unordered = nullptr;
        // Per item, the node where lastComputedFor from start stopped.
        std::vector<std::pair<LWItemID, const FrameNode*>> lastComputed;
    };
    std::array<Entry, 8> entries;  // a few: the emitters' chain and the players' own
    std::uint64_t uses = 0;
    std::mutex inUse;  // held by the lookup reading or filling the entries

    Entry& entryFor(const FrameNode* start);
    // Every entry emptied and its memory given back (a long scene's index is a pointer a
    // frame): after the chains it described are gone, nothing of them stays on the heap.
    void release() noexcept;
};

// Changes that took nodes, blocks or frame numbers from a chain, counted since the module was
// loaded; never lowered, so an entry filled before a change can never look valid after it.
// Trivially destructible: chains destroyed while the module unloads still count.
extern std::atomic<std::uint64_t> chainRemovals;

// Module-wide state of the store, one copy for the whole module.
struct SimulationStore {
    // What the chain lookups remember.
    ChainLookups lookups;
    // Head of the shared chain; null while nothing has been computed. Its frame is the
    // "Start Frame" of the emitter that started the simulation and its blocks begin with the
    // dummy block of item 0. Discarded whole with discardChain().
    std::unique_ptr<FrameNode> frameChain;
    // Number given to the next particle born; +1 per birth, never reset while loaded.
    std::int32_t nextParticleId = 0;

    // Drops the whole chain and what the lookups remember of every chain, so a reset gives
    // back all the memory a run took.
    void discardChain() noexcept;

    // Unit tests only: drop the chain and restart the particle numbers.
    void resetForTests();
};

extern SimulationStore simulationStore;

}  // namespace veltra
