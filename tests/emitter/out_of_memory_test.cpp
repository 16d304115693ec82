// An emitter whose computing runs out of memory part-way: the error box names the frame that
// could not be computed, the frames before it stay, and that frame is not in the chain at all
// (no half-made block for it to draw, bake or continue from).

#include <gtest/gtest.h>

#include <string>

#include "emitter/emitter_handler.h"
#include "tests/emitter/handler_fixture.h"
#include "tests/support/failing_allocations.h"

namespace veltra {
namespace {

using testing::FailingAllocations;

class OutOfMemory : public testing::HandlerFixture {
protected:
    void TearDown() override {
        FailingAllocations::disarm();
        HandlerFixture::TearDown();
    }
};

TEST_F(OutOfMemory, TheMessageNamesTheFrameThatCouldNotBeComputed) {
    host::Item& plane = addPlane("Burner");
    ObjectInstance* e = emitterOn(plane);
    ASSERT_NE(e, nullptr);
    int named = 0;
    // Failures at allocations spread over the computing of frames 5 to 40: most land inside a
    // frame step, some between steps (the progress window's text, the host's particles).
    for (long k = 1; k < 6000; k = k * 3 / 2 + 7) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        resetSimulation();
        showFrame(e, 4);
        ASSERT_EQ(lastFrameOf(e), 4);
        const std::size_t before = services->messages().size();
        newTimeAll(40);
        FailingAllocations::failAfter(k);
        draw(e);
        FailingAllocations::disarm();
        if (!FailingAllocations::injected) break;  // computed all of it: k was past the last allocation
        const auto& messages = services->messages();
        if (messages.size() == before) continue;  // a failure the host side took (its drawing)
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().line1, kNotEnoughMemoryText);
        const std::string& line2 = messages.back().line2;
        EXPECT_NE(line2.find("lower the Birth Rate or the Life Span"), std::string::npos) << line2;
        const int last = lastFrameOf(e);
        if (line2.rfind("Frame ", 0) == 0) {
            ++named;
            EXPECT_EQ(line2, "Frame " + std::to_string(last + 1) +
                                 " could not be computed: lower the Birth Rate or the Life Span");
            // The frame named holds nothing of the emitter: not a block, not a node it made.
            const FrameNode* failed = findFrame(simulationStore.frameChain.get(), last + 1);
            EXPECT_TRUE(!failed || !findBlock(failed->blocks.get(), e->itemId));
            EXPECT_EQ(chainLength(), last + 1) << "a frame node left behind by the failed step";
        }
        EXPECT_GE(last, 4) << "the frames computed before stay";
    }
    EXPECT_GT(named, 5) << "failures inside the frame steps";
}

}  // namespace
}  // namespace veltra
