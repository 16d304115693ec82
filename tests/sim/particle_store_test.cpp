#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <memory>
#include <random>
#include <vector>

#include "core/worker_pool.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

// Distinct fake item ids; the store only compares them.
int emitterA = 0, emitterB = 0, emitterC = 0;
const LWItemID itemA = &emitterA;
const LWItemID itemB = &emitterB;
const LWItemID itemC = &emitterC;

// A fixture that owns the module-wide store and leaves it empty for the next case.
class FrameStore : public ::testing::Test {
protected:
    void SetUp() override { simulationStore.resetForTests(); }
    void TearDown() override { simulationStore.resetForTests(); }

    // The head of a chain from `first` to `last`, reset like the first emitter does it.
    static FrameNode* makeChain(std::int32_t first, std::int32_t last) {
        simulationStore.frameChain = std::make_unique<FrameNode>();
        FrameNode* head = simulationStore.frameChain.get();
        head->reset(first);
        FrameNode* node = head;
        for (std::int32_t f = first + 1; f <= last; ++f) {
            node->next = std::make_unique<FrameNode>(f);
            node = node->next.get();
        }
        return head;
    }
};

TEST_F(FrameStore, ResetLeavesTheHeadWithOnlyTheDummyBlockAndItsVortices) {
    FrameNode* head = makeChain(4, 9);
    head->appendBlock(itemA, 3);
    head->next->appendBlock(itemA, 2);
    head->vortices = std::make_unique<Vortex>();
    Vortex* kept = head->vortices.get();

    head->reset(12);
    EXPECT_EQ(head->frame, 12);
    EXPECT_EQ(head->next, nullptr);
    ASSERT_NE(head->blocks, nullptr);
    EXPECT_EQ(head->blocks->itemId, nullptr);
    EXPECT_EQ(head->blocks->count, 0);
    EXPECT_EQ(head->blocks->particles, nullptr);
    EXPECT_EQ(head->blocks->next, nullptr);
    EXPECT_EQ(head->vortices.get(), kept);
}

TEST_F(FrameStore, BlocksOfTwoEmittersFollowTheOrderOfComputing) {
    FrameNode* head = makeChain(1, 2);
    FrameNode* second = head->next.get();
    // B computes frame 2 first, then A; a new node gets its first block directly.
    ParticleBlock* b = second->appendBlock(itemB, 4);
    ParticleBlock* a = second->appendBlock(itemA, 0);
    EXPECT_EQ(second->blocks.get(), b);
    EXPECT_EQ(b->next.get(), a);
    EXPECT_EQ(lastBlock(second->blocks.get()), a);
    // On the head the first block stays the dummy.
    head->appendBlock(itemA, 1);
    EXPECT_EQ(head->blocks->itemId, nullptr);
    EXPECT_EQ(head->blocks->next->itemId, itemA);
}

// A host renumbering applied to every node at once. Blocks carry their particle count so that
// each block can be told apart after its id changed.
TEST_F(FrameStore, RenumberingMovesEveryBlockAtOnceAndDropsTheRemovedOnes) {
    int d = 0, e = 0;
    const LWItemID itemD = &d, itemE = &e;
    struct Case {
        const char* name;
        std::vector<LWItemID> pairs;  // ended by a null old id
        // Blocks of the node afterwards as (item, count), in order; A, B, C start with 1, 2, 3.
        std::vector<std::pair<LWItemID, std::int32_t>> after;
    };
    const std::vector<Case> cases = {
        {"ids shift down: B takes A's id while C takes B's, whichever pair comes first",
         {itemC, itemB, itemB, itemA, itemA, nullptr, nullptr},
         {{itemA, 2}, {itemB, 3}}},
        {"a swap", {itemA, itemB, itemB, itemA, nullptr}, {{itemB, 1}, {itemA, 2}, {itemC, 3}}},
        {"an id taken over without its holder listed: the holder's blocks go",
         {itemC, itemA, nullptr},
         {{itemB, 2}, {itemA, 3}}},
        {"the first pair naming an id counts", {itemB, itemD, itemB, itemE, nullptr},
         {{itemA, 1}, {itemD, 2}, {itemC, 3}}},
        {"pairs naming no block change nothing", {itemD, itemE, nullptr},
         {{itemA, 1}, {itemB, 2}, {itemC, 3}}},
    };
    for (const Case& c : cases) {
        FrameNode* head = makeChain(0, 2);
        for (FrameNode* node = head; node; node = node->next.get()) {
            node->appendBlock(itemA, 1);
            node->appendBlock(itemB, 2);
            node->appendBlock(itemC, 3);
        }
        renumberBlocks(head, c.pairs.data());
        for (FrameNode* node = head; node; node = node->next.get()) {
            std::vector<std::pair<LWItemID, std::int32_t>> blocks;
            const ParticleBlock* block = node->blocks.get();
            if (node == head) {
                ASSERT_EQ(block->itemId, nullptr) << c.name << ": the dummy block stays first";
                block = block->next.get();
            }
            for (; block; block = block->next.get()) blocks.emplace_back(block->itemId, block->count);
            EXPECT_EQ(blocks, c.after) << c.name << ", frame " << node->frame;
        }
    }
}

TEST_F(FrameStore, BlockLookupsByItem) {
    FrameNode* head = makeChain(0, 0);
    ParticleBlock* a = head->appendBlock(itemA, 3);
    head->appendBlock(itemB, 0);
    ParticleBlock* list = head->blocks.get();

    EXPECT_EQ(findBlock(list, itemA), a);
    EXPECT_EQ(findBlock(list, itemC), nullptr);
    EXPECT_EQ(findBlock(list, nullptr), list);  // the dummy
    EXPECT_EQ(countOf(list, itemA), 3);
    EXPECT_EQ(countOf(list, itemC), 0);
    EXPECT_EQ(particlesOf(list, itemA), a->particles.get());
    EXPECT_EQ(particlesOf(list, itemB), nullptr);  // a block of 0 has no array
    EXPECT_EQ(particlesOf(list, itemC), nullptr);
    // A node that has no block yet answers like an emitter without a block.
    FrameNode fresh(1);
    EXPECT_EQ(findBlock(fresh.blocks.get(), itemA), nullptr);
    EXPECT_EQ(countOf(fresh.blocks.get(), itemA), 0);
    EXPECT_EQ(lastBlock(fresh.blocks.get()), nullptr);
}

TEST_F(FrameStore, NewBlockHoldsDefaultParticles) {
    ParticleBlock block(itemA, 2);
    EXPECT_EQ(block.count, 2);
    EXPECT_EQ(block.colorsDirty, 1);
    const Particle& p = block.particles[1];
    EXPECT_EQ(p.colorBytes, (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(p.color, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(p.killed, 0);
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.age, 0);
    EXPECT_EQ(p.position, Vector3());
    ParticleBlock negative(itemA, -4);
    EXPECT_EQ(negative.count, 0);
    EXPECT_EQ(negative.particles, nullptr);
}

TEST_F(FrameStore, ABlockWhoseParticlesAreLeftToItsCallerHoldsWhatTheCallerMade) {
    // The room and the count of a default block; the particles are the ones the caller
    // constructed, and the block releases them (the sanitizer build sees every byte of it).
    constexpr std::int32_t count = 50000;
    FrameNode node(2);
    ParticleBlock* block = node.appendBlock(itemA, count, ParticleSlots::forCaller);
    ASSERT_EQ(block->count, count);
    ASSERT_NE(block->particles, nullptr);
    for (std::int32_t i = 0; i < count; ++i) {
        Particle* p = ::new (static_cast<void*>(block->particles.get() + i)) Particle();
        p->id = i;
        p->lifeSpan = i % 3;  // every third dead at once
    }
    node.compact(itemA);
    ASSERT_EQ(block->count, count - (count + 2) / 3);
    std::int32_t wrong = 0;
    for (std::int32_t k = 0; k < block->count; ++k) wrong += block->particles[k].id != k / 2 * 3 + 1 + k % 2;
    EXPECT_EQ(wrong, 0);
    ParticleBlock none(itemA, 0, ParticleSlots::forCaller);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.particles, nullptr);
}

TEST_F(FrameStore, FindParticleSearchesOnlyTheLiveFront) {
    ParticleBlock block(itemA, 4);
    const std::int32_t ids[] = {7, 3, 3, 9};
    for (int i = 0; i < 4; ++i) block.particles[i].id = ids[i];
    Particle* particles = block.particles.get();
    EXPECT_EQ(findParticle(particles, 4, 3), &particles[1]);  // the first of two matches
    EXPECT_EQ(findParticle(particles, 4, 9), &particles[3]);
    EXPECT_EQ(findParticle(particles, 3, 9), nullptr);  // beyond count
    EXPECT_EQ(findParticle(particles, 4, 5), nullptr);
    EXPECT_EQ(findParticle(static_cast<Particle*>(nullptr), 0, 1), nullptr);
}

// The id index gives findParticle's answer (the first of equal ids, null for one not held or
// beyond the count) for every id the block holds and for ids it does not, on blocks of random
// ids and on the borders: empty and null blocks, repeated ids, the extreme ids, ids that all
// fall in one run of the table.
TEST_F(FrameStore, IdIndexAnswersAsTheLinearSearch) {
    std::mt19937 random(28);
    struct Case {
        const char* name;
        std::vector<std::int32_t> ids;
        std::int32_t count;  // live front of the block (may be below the ids given)
    };
    std::vector<Case> cases = {
        {"empty", {}, 0},
        {"one", {5}, 1},
        {"beyond count", {7, 3, 3, 9}, 3},
        {"repeats", {7, 3, 3, 9, 7, 3}, 6},
        {"extremes", {std::numeric_limits<std::int32_t>::min(), 0, -1, std::numeric_limits<std::int32_t>::max()}, 4},
        // Rising ids are looked up without a table: at their ends, with one equal pair at the
        // end, rising only within the count, asked in and out of order (below).
        {"rising extremes", {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()}, 4},
        {"rising then a repeat", {1, 2, 3, 3}, 4},
        {"rising within the count", {1, 5, 3, 2}, 2},
    };
    for (const std::int32_t n : {17, 1000, 4096, 4097}) {
        Case consecutive{"consecutive", {}, n}, strided{"one run of the table", {}, n}, few{"few ids", {}, n},
            any{"any ids", {}, n};
        const std::int32_t first = static_cast<std::int32_t>(random() % 100000);
        for (std::int32_t k = 0; k < n; ++k) {
            consecutive.ids.push_back(first + k);
            strided.ids.push_back(k << 20);  // equal low bits
            few.ids.push_back(static_cast<std::int32_t>(random() % 16));
            any.ids.push_back(static_cast<std::int32_t>(random()));
        }
        // Survivors in order, some dead: a frame after deaths.
        std::erase_if(consecutive.ids, [&](std::int32_t) { return random() % 4 == 0; });
        consecutive.count = static_cast<std::int32_t>(consecutive.ids.size());
        for (Case* c : {&consecutive, &strided, &few, &any}) cases.push_back(*c);
    }
    for (const Case& c : cases) {
        ParticleBlock block(itemA, static_cast<std::int32_t>(c.ids.size()));
        for (std::size_t k = 0; k < c.ids.size(); ++k) block.particles[k].id = c.ids[k];
        Particle* particles = block.particles.get();
        ParticleIdIndex index(particles, c.count);
        std::vector<std::int32_t> asked = c.ids;
        // The next id of each (wrapping at the int's end, as the ids of a long run would).
        for (std::int32_t id : c.ids) asked.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + 1u));
        for (int k = 0; k < 200; ++k) asked.push_back(static_cast<std::int32_t>(random()));
        asked.push_back(std::numeric_limits<std::int32_t>::min());
        asked.push_back(std::numeric_limits<std::int32_t>::max());
        // The same ids again backwards: a lookup's answer does not hang on the one before.
        const std::vector<std::int32_t> backwards(asked.rbegin(), asked.rend());
        asked.insert(asked.end(), backwards.begin(), backwards.end());
        std::size_t wrong = 0;
        for (std::int32_t id : asked) {
            wrong += index.find(id) != findParticle(particles, c.count, id);
            wrong += index.find(particles, id) != findParticle(particles, c.count, id);
        }
        EXPECT_EQ(wrong, 0u) << c.name << ", " << c.ids.size() << " ids";
    }
    ParticleIdIndex none(nullptr, 5);
    EXPECT_EQ(none.find(0), nullptr);
    EXPECT_EQ(ParticleIdIndex().find(0), nullptr);
}

TEST_F(FrameStore, CompactionKeepsTheLiveParticlesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> ages, lifeSpans;
        std::vector<std::int32_t> keptIds;  // ids are the 0-based slots of the input
    };
    const Case cases[] = {
        // 9 ≥ 9 and 7 ≥ 5 die: the survivors of ages 3 and 2 close up.
        {"mixed", {3, 9, 2, 7}, {5, 9, 5, 5}, {0, 2}},
        {"all live", {0, 1, 2}, {5, 5, 5}, {0, 1, 2}},
        {"dead first", {6, 1, 2}, {5, 5, 5}, {1, 2}},
        {"dead last", {1, 2, 6}, {5, 5, 5}, {0, 1}},
        // A killed particle has age lifeSpan + 1.
        {"killed runs", {6, 6, 1, 6, 2, 3}, {5, 5, 5, 5, 5, 5}, {2, 4, 5}},
        // Signed comparison: a negative age is alive, a life span of 0 is dead at once.
        {"signed", {-1, 0}, {0, 0}, {0}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameNode node(1);
        const auto n = static_cast<std::int32_t>(c.ages.size());
        ParticleBlock* block = node.appendBlock(itemA, n);
        ParticleBlock* other = node.appendBlock(itemB, 1);
        other->particles[0].age = 10;  // dead, but another emitter's
        for (std::int32_t i = 0; i < n; ++i) {
            Particle& p = block->particles[i];
            p.id = i;
            p.age = c.ages[i];
            p.lifeSpan = c.lifeSpans[i];
            p.position = Vector3(i, 2.0 * i, 3.0 * i);
            p.colorBytes = {std::uint8_t(i), 1, 2, 3};
        }
        Particle* array = block->particles.get();
        // Told where the first dead particle may be (at most), the compaction starts there:
        // the same survivors.
        std::int32_t leadingLive = 0;
        while (leadingLive < n && c.ages[leadingLive] < c.lifeSpans[leadingLive]) ++leadingLive;
        node.compact(itemA, leadingLive);

        EXPECT_EQ(block->particles.get(), array);  // compacted in place
        ASSERT_EQ(block->count, static_cast<std::int32_t>(c.keptIds.size()));
        for (std::size_t k = 0; k < c.keptIds.size(); ++k) {
            const Particle& p = block->particles[k];
            const std::int32_t from = c.keptIds[k];
            EXPECT_EQ(p.id, from);
            EXPECT_EQ(p.age, c.ages[from]);
            EXPECT_EQ(p.lifeSpan, c.lifeSpans[from]);
            EXPECT_EQ(p.position, Vector3(from, 2.0 * from, 3.0 * from));
            EXPECT_EQ(p.colorBytes[0], from);
        }
        EXPECT_EQ(other->count, 1);
    }
}

TEST_F(FrameStore, BlockWhoseParticlesAllDieKeepsItsArray) {
    FrameNode node(3);
    ParticleBlock* block = node.appendBlock(itemA, 2);
    for (int i = 0; i < 2; ++i) block->particles[i].lifeSpan = 0;
    Particle* array = block->particles.get();
    node.compact(itemA);
    EXPECT_EQ(countOf(node.blocks.get(), itemA), 0);
    EXPECT_EQ(particlesOf(node.blocks.get(), itemA), array);
    node.compact(itemC);  // no such block: nothing happens
}

TEST_F(FrameStore, LastComputedForStopsAtTheEmittersLastFrame) {
    FrameNode* head = makeChain(10, 20);
    for (FrameNode* node = head; node; node = node->next.get()) {
        if (node->frame <= 14) node->appendBlock(itemA, 1);
        if (node->frame <= 11) node->appendBlock(itemB, 0);
        if (node->frame <= 17 && node->frame != 10) node->appendBlock(itemC, 1);
    }
    EXPECT_EQ(lastComputedFor(head, itemA)->frame, 14);
    EXPECT_EQ(lastComputedFor(head, itemB)->frame, 11);  // a block of 0 particles counts
    // Started in frame 11: the head itself need not hold a block, only its successors.
    EXPECT_EQ(lastComputedFor(head, itemC)->frame, 17);
    EXPECT_EQ(lastComputedFor(findFrame(head, 17), itemC)->frame, 17);
    int unknown = 0;
    EXPECT_EQ(lastComputedFor(head, &unknown), head);
    // Item 0: as long as the next node has any block at all.
    EXPECT_EQ(lastComputedFor(head, nullptr)->frame, 17);
    EXPECT_EQ(lastComputedFor(static_cast<FrameNode*>(nullptr), itemA), nullptr);
}

TEST_F(FrameStore, FindFrameWalksFromTheGivenNode) {
    FrameNode* head = makeChain(10, 20);
    EXPECT_EQ(findFrame(head, 10), head);
    EXPECT_EQ(findFrame(head, 20)->frame, 20);
    EXPECT_EQ(findFrame(head, 21), nullptr);
    EXPECT_EQ(findFrame(head, 9), nullptr);
    FrameNode* fifteen = findFrame(head, 15);
    ASSERT_NE(fifteen, nullptr);
    EXPECT_EQ(findFrame(fifteen, 12), nullptr);  // only forwards
    EXPECT_EQ(findFrame(static_cast<FrameNode*>(nullptr), 10), nullptr);
}

// The indexed lookups give the plain walk's answers whatever was done to the chains between
// two lookups: nodes and blocks added (at the end, in the middle, to nodes before the last
// one computed), frames cut off, the head reset, items renumbered, chains built by hand whose
// frames do not follow each other, more chains than the lookups remember, and frames at the
// ends of the int range.
TEST_F(FrameStore, IndexedLookupsAnswerAsThePlainWalkAfterEveryChange) {
    std::mt19937 random(34);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int other = 0;
    const LWItemID items[] = {itemA, itemB, itemC, nullptr, &other};
    // Ten chains: more than the lookups keep, so entries are also replaced.
    std::vector<std::unique_ptr<FrameNode>> chains;
    for (int c = 0; c < 10; ++c) chains.push_back(std::make_unique<FrameNode>(c == 9 ? INT32_MAX - 40 : 100 * c));
    auto nodesOf = [](FrameNode* head) {
        std::vector<FrameNode*> nodes;
        for (FrameNode* n = head; n; n = n->next.get()) nodes.push_back(n);
        return nodes;
    };
    for (int round = 0; round < 4000; ++round) {
        FrameNode* head = chains[static_cast<std::size_t>(pick(round < 2000 ? 3 : 10))].get();
        std::vector<FrameNode*> nodes = nodesOf(head);
        FrameNode* some = nodes[static_cast<std::size_t>(pick(static_cast<int>(nodes.size())))];
        switch (pick(12)) {
            case 0: case 1: case 2: case 3: {  // the next frame, as the frame step adds it
                FrameNode* last = nodes.back();
                if (last->frame < INT32_MAX) last->next = std::make_unique<FrameNode>(last->frame + 1);
                break;
            }
            case 4:  // a frame out of order, as a hand-built chain may hold
                nodes.back()->next = std::make_unique<FrameNode>(some->frame + pick(3) - 1);
                break;
            case 5: case 6: case 7: {  // an emitter's block, once per node
                const LWItemID item = items[pick(3)];
                if (!findBlock(some->blocks.get(), item)) some->appendBlock(item, pick(3));
                break;
            }
            case 8: some->next.reset(); break;  // the frames after one cut off
            case 9: head->reset(head->frame + pick(5) - 2); break;
            case 10: {  // items renumbered: A and B swap
                const LWItemID pairs[] = {itemA, itemB, itemB, itemA, nullptr, nullptr};
                renumberBlocks(head, pairs);
                break;
            }
            case 11: {  // a player's way: items changed in place, then said so
                for (FrameNode* n = head; n; n = n->next.get())
                    for (ParticleBlock* b = n->blocks.get(); b; b = b->next.get())
                        if (b->itemId == itemC) b->itemId = itemA;
                chainsChanged();
                break;
            }
        }
        nodes = nodesOf(head);
        for (int q = 0; q < 6; ++q) {
            const FrameNode* from = q < 4 ? head : nodes[static_cast<std::size_t>(pick(static_cast<int>(nodes.size())))];
            const std::int32_t frames[] = {from->frame + pick(static_cast<int>(nodes.size()) + 3) - 1, INT32_MAX,
                                           INT32_MIN, from->frame - 1};
            const std::int32_t frame = frames[q < 3 ? 0 : pick(4)];
            ASSERT_EQ(findFrame(from, frame), findFrameByWalk(from, frame)) << "round " << round << ", frame " << frame;
            const LWItemID item = items[pick(5)];
            ASSERT_EQ(lastComputedFor(from, item), lastComputedForByWalk(from, item)) << "round " << round;
        }
    }
}

TEST_F(FrameStore, MarkColorsDirtyReachesEveryNode) {
    FrameNode* head = makeChain(1, 3);
    for (FrameNode* node = head; node; node = node->next.get()) {
        node->appendBlock(itemA, 1);
        node->appendBlock(itemB, 1);
    }
    auto flags = [&] {
        std::vector<int> out;
        for (FrameNode* node = head; node; node = node->next.get())
            for (ParticleBlock* b = node->blocks.get(); b; b = b->next.get()) out.push_back(b->colorsDirty);
        return out;
    };
    // Head: dummy, A, B; frames 2 and 3: A, B.
    head->markColorsDirty(0, nullptr);
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
    head->markColorsDirty(1, itemB);
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 1, 0, 1, 0, 1}));
    head->markColorsDirty(1, nullptr);  // every block, the head's dummy included
    EXPECT_EQ(flags(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
    findFrame(head, 2)->markColorsDirty(0, itemA);  // from the node it is called on onwards
    EXPECT_EQ(flags(), (std::vector<int>{1, 1, 1, 0, 1, 0, 1}));
}

TEST_F(FrameStore, MillionFrameChainIsReleasedWithoutRecursion) {
    // Built and released node by node; a recursive release would need a stack frame per node
    // and overflow the default stack long before the end.
    constexpr std::int32_t frames = 1000000;
    FrameNode* node = makeChain(0, 0);
    node->vortices = std::make_unique<Vortex>();
    for (std::int32_t f = 1; f < frames; ++f) {
        node->next = std::make_unique<FrameNode>(f);
        node = node->next.get();
        if (f % 1000 == 0) node->appendBlock(itemA, 1);
    }
    EXPECT_EQ(lastComputedFor(simulationStore.frameChain.get(), nullptr)->frame, 0);
    EXPECT_EQ(findFrame(simulationStore.frameChain.get(), frames - 1), node);
    EXPECT_TRUE(testing::finishesOnASmallStack([] { simulationStore.frameChain.reset(); }));
}

TEST(ChainRelease, MillionBlocksAndVorticesAreReleasedWithoutRecursion) {
    constexpr int length = 1000000;
    auto blocks = std::make_unique<ParticleBlock>();
    ParticleBlock* block = blocks.get();
    auto vortices = std::make_unique<Vortex>();
    Vortex* vortex = vortices.get();
    for (int i = 1; i < length; ++i) {
        block->next = std::make_unique<ParticleBlock>(nullptr, 0);
        block = block->next.get();
        vortex->next = std::make_unique<Vortex>();
        vortex = vortex->next.get();
    }
    EXPECT_TRUE(testing::finishesOnASmallStack([&] { blocks.reset(); }));
    EXPECT_TRUE(testing::finishesOnASmallStack([&] { vortices.reset(); }));
}

TEST(Vortex, DefaultsAreAllZero) {
    const Vortex v;
    EXPECT_EQ(v.axis, Vector3());
    EXPECT_EQ(v.owner, nullptr);
    EXPECT_EQ(v.lifeSpan, 0u);
    EXPECT_EQ(v.age, 0u);
    EXPECT_EQ(v.velocity, Vector3());
    EXPECT_EQ(v.area + v.spin + v.radius + v.speed, 0.0);
    EXPECT_EQ(v.next, nullptr);
}

TEST(SimulationStore, ResetForTestsDropsTheChainAndTheParticleNumbers) {
    simulationStore.frameChain = std::make_unique<FrameNode>(3);
    simulationStore.nextParticleId = 41;
    simulationStore.resetForTests();
    EXPECT_EQ(simulationStore.frameChain, nullptr);
    EXPECT_EQ(simulationStore.nextParticleId, 0);
}

}  // namespace
}  // namespace veltra
