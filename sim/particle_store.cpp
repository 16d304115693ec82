#include "sim/particle_store.h"

#include <new>

#include "core/check.h"

namespace veltra {

SimulationStore simulationStore;
std::atomic<std::uint64_t> chainRemovals{0};

void SimulationStore::discardChain() noexcept {
    frameChain.reset();
    lookups.release();
}

void SimulationStore::resetForTests() {
    discardChain();
    nextParticleId = 0;
}

void ChainLookups::release() noexcept {
    const std::lock_guard<std::mutex> hold(inUse);
    // Assigning a fresh Entry moves empty vectors in, which frees the old storage.
    for (Entry& e : entries) e = Entry{};
}

void chainsChanged() noexcept { chainRemovals.fetch_add(1, std::memory_order_relaxed); }

ChainLookups::Entry& ChainLookups::entryFor(const FrameNode* start) {
    ++uses;
    Entry* chosen = nullptr;
    for (Entry& e : entries) {
        if (e.start == start) {
            chosen = &e;
            break;
        }
        if (!chosen || e.lastUse < chosen->lastUse) chosen = &e;
    }
    const std::uint64_t removals = chainRemovals.load(std::memory_order_relaxed);
    if (chosen->start != start || chosen->removals != removals) {
        chosen->start = start;
        chosen->removals = removals;
        chosen->nodes.clear();
        chosen->nodes.push_back(start);
        chosen->unordered = nullptr;
        chosen->lastComputed.clear();
    }
    chosen->lastUse = uses;
    return *chosen;
}

void ParticleArrayRelease::operator()(Particle* particles) const {
    // Every particle of the array is exactly a Particle: its own destructor, without the
    // virtual dispatch.
    for (std::size_t i = 0; i < count; ++i) particles[i].Particle::~Particle();
    ::operator delete(static_cast<void*>(particles));
}

ParticleBlock::ParticleBlock(LWItemID itemId_, std::int32_t count_, ParticleSlots slots) : itemId(itemId_) {
    if (count_ <= 0) return;
    const auto n = static_cast<std::size_t>(count_);
    auto* storage = static_cast<Particle*>(::operator new(n * sizeof(Particle)));
    if (slots == ParticleSlots::constructed) {
        // Value-initialised, as an array of new Particle[n]() would be: zeroed, padding
        // included, then constructed. Construction cannot throw.
        for (std::size_t i = 0; i < n; ++i) ::new (static_cast<void*>(storage + i)) Particle();
    }
    particles = std::unique_ptr<Particle[], ParticleArrayRelease>(storage, ParticleArrayRelease{n});
    count = count_;
}

ParticleBlock::~ParticleBlock() {
    chainsChanged();
    // Each block released in this loop has already lost its successor: no recursion.
    std::unique_ptr<ParticleBlock> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

FrameNode::~FrameNode() {
    chainsChanged();
    std::unique_ptr<FrameNode> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

void FrameNode::reset(std::int32_t startFrame) {
    chainsChanged();
    frame = startFrame;
    blocks = std::make_unique<ParticleBlock>();
    next.reset();
}

void FrameNode::markColorsDirty(std::uint8_t flag, LWItemID itemId) {
    for (FrameNode* node = this; node; node = node->next.get()) {
        for (ParticleBlock* block = node->blocks.get(); block; block = block->next.get()) {
            if (itemId == nullptr || block->itemId == itemId) block->colorsDirty = flag;
        }
    }
}

void FrameNode::compact(LWItemID itemId, std::int32_t from) {
    ParticleBlock* block = findBlock(blocks.get(), itemId);
    if (!block) return;
    Particle* particles = block->particles.get();
    const std::int32_t total = block->count;
    VELTRA_CHECK(from >= 0, "compaction from a negative index");
    for (std::int32_t i = 0; i < from && i < total; ++i) {
        VELTRA_CHECK(particles[i].age < particles[i].lifeSpan, "compaction told a dead particle lives");
    }
    // Survivors before the first dead particle stay in place; from there on each survivor
    // moves down into the next free slot, so the order is kept and nothing is reallocated.
    std::int32_t write = -1;
    for (std::int32_t i = from; i < total; ++i) {
        if (particles[i].age < particles[i].lifeSpan) {
            if (write >= 0) particles[write++] = particles[i];
        } else {
            --block->count;
            if (write < 0) write = i;
        }
    }
}

ParticleBlock* FrameNode::appendBlock(LWItemID itemId, std::int32_t count, ParticleSlots slots) {
    // Every lookup by item answers the first block: a second one would never be seen again,
    // yet be counted by everything that walks the list.
    VELTRA_CHECK(!findBlock(blocks.get(), itemId), "a second block for one emitter in one frame");
    auto block = std::make_unique<ParticleBlock>(itemId, count, slots);
    ParticleBlock* added = block.get();
    if (ParticleBlock* last = lastBlock(blocks.get())) {
        last->next = std::move(block);
    } else {
        blocks = std::move(block);
    }
    return added;
}

const ParticleBlock* findBlock(const ParticleBlock* head, LWItemID itemId) {
    for (const ParticleBlock* block = head; block; block = block->next.get()) {
        if (block->itemId == itemId) return block;
    }
    return nullptr;
}

ParticleBlock* findBlock(ParticleBlock* head, LWItemID itemId) {
    // The cast to const selects the other overload; without it this function would call itself
    // forever.
    return const_cast<ParticleBlock*>(findBlock(static_cast<const ParticleBlock*>(head), itemId));
}

std::int32_t countOf(const ParticleBlock* head, LWItemID itemId) {
    const ParticleBlock* block = findBlock(head, itemId);
    return block ? block->count : 0;
}

const Particle* particlesOf(const ParticleBlock* head, LWItemID itemId) {
    const ParticleBlock* block = findBlock(head, itemId);
    // Also null for a block created with a count of 0, so null alone does not prove the block is
    // absent.
    return block ? block->particles.get() : nullptr;
}

Particle* particlesOf(ParticleBlock* head, LWItemID itemId) {
    ParticleBlock* block = findBlock(head, itemId);
    return block ? block->particles.get() : nullptr;
}

ParticleBlock* lastBlock(ParticleBlock* head) {
    if (!head) return nullptr;
    while (head->next) head = head->next.get();
    return head;
}

const Particle* findParticle(const Particle* particles, std::int32_t count, std::int32_t id) {
    if (!particles) return nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        if (particles[i].id == id) return &particles[i];
    }
    return nullptr;
}

Particle* findParticle(Particle* particles, std::int32_t count, std::int32_t id) {
    return const_cast<Particle*>(findParticle(static_cast<const Particle*>(particles), count, id));
}

const FrameNode* findFrameByWalk(const FrameNode* node, std::int32_t frame) {
    for (; node; node = node->next.get()) {
        if (node->frame == frame) return node;
    }
    return nullptr;
}

const FrameNode* findFrame(const FrameNode* node, std::int32_t frame) {
    if (!node) return nullptr;
    ChainLookups& lookups = simulationStore.lookups;
    const std::unique_lock<std::mutex> hold(lookups.inUse, std::try_to_lock);
    if (!hold.owns_lock()) return findFrameByWalk(node, frame);
    ChainLookups::Entry& e = lookups.entryFor(node);
    // The nodes indexed so far hold strictly rising, consecutive frames from the start: the
    // first node of a frame among them is the one at its offset, and none after them comes
    // first.
    const std::int64_t offset = static_cast<std::int64_t>(frame) - node->frame;
    auto indexed = [&] { return offset >= 0 && offset < static_cast<std::int64_t>(e.nodes.size()); };
    if (!indexed() && !e.unordered) {
        // Nodes added since: the index takes them up to the wanted frame, or to the end.
        while (const FrameNode* following = e.nodes.back()->next.get()) {
            if (static_cast<std::int64_t>(following->frame) != static_cast<std::int64_t>(e.nodes.back()->frame) + 1) {
                e.unordered = following;
                break;
            }
            e.nodes.push_back(following);
            if (indexed()) break;
        }
    }
    if (indexed()) return e.nodes[static_cast<std::size_t>(offset)];
    return findFrameByWalk(e.unordered, frame);
}

FrameNode* findFrame(FrameNode* node, std::int32_t frame) {
    return const_cast<FrameNode*>(findFrame(static_cast<const FrameNode*>(node), frame));
}

// The walk of lastComputedFor on from `node`.
static const FrameNode* walkComputed(const FrameNode* node, LWItemID itemId) {
    while (const FrameNode* following = node->next.get()) {
        const bool computed = itemId == nullptr ? following->blocks != nullptr
                                                : findBlock(following->blocks.get(), itemId) != nullptr;
        if (!computed) break;
        node = following;
    }
    return node;
}

const FrameNode* lastComputedForByWalk(const FrameNode* node, LWItemID itemId) {
    return node ? walkComputed(node, itemId) : nullptr;
}

const FrameNode* lastComputedFor(const FrameNode* node, LWItemID itemId) {
    if (!node) return nullptr;
    // Since the walk last stopped, nothing was taken from the chain: every node it passed still
    // holds the item's block, so a walk from the start passes them again and goes on from
    // where it stopped.
    ChainLookups& lookups = simulationStore.lookups;
    const std::unique_lock<std::mutex> hold(lookups.inUse, std::try_to_lock);
    if (!hold.owns_lock()) return walkComputed(node, itemId);
    ChainLookups::Entry& e = lookups.entryFor(node);
    for (auto& [item, stop] : e.lastComputed) {
        if (item == itemId) return stop = walkComputed(stop, itemId);
    }
    const FrameNode* stop = walkComputed(node, itemId);
    e.lastComputed.emplace_back(itemId, stop);
    return stop;
}

void renumberBlocks(FrameNode* node, const LWItemID* pairs) {
    if (!pairs) return;
    chainsChanged();  // items change in place
    // The new id of `id`, whether a pair names it as an old id, and whether one names it as
    // a new one.
    auto lookUp = [pairs](LWItemID id, LWItemID& renamed, bool& takenOver) {
        takenOver = false;
        for (const LWItemID* p = pairs; p[0]; p += 2) {
            if (p[0] == id) {
                renamed = p[1];
                return true;
            }
            if (p[1] == id) takenOver = true;
        }
        return false;
    };
    for (; node; node = node->next.get()) {
        std::unique_ptr<ParticleBlock>* link = &node->blocks;
        while (*link) {
            ParticleBlock& block = **link;
            LWItemID renamed = nullptr;
            bool takenOver = false;
            const bool listed = block.itemId && lookUp(block.itemId, renamed, takenOver);
            if ((listed && !renamed) || (!listed && takenOver)) {
                std::unique_ptr<ParticleBlock> gone = std::move(*link);
                *link = std::move(gone->next);  // only this block is destroyed
                continue;
            }
            if (listed) block.itemId = renamed;
            link = &block.next;
        }
    }
}

FrameNode* lastComputedFor(FrameNode* node, LWItemID itemId) {
    return const_cast<FrameNode*>(lastComputedFor(static_cast<const FrameNode*>(node), itemId));
}

}  // namespace veltra
