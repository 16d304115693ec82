#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "core/check.h"
#include "records/object_instance.h"
#include "sim/emission.h"
#include "sim/frame_step.h"
#include "sim/motion.h"
#include "sim/particle_store.h"

// This program is built with the module's invariant checks on, whatever the build's own setting
// (tests/CMakeLists.txt): each case breaks one invariant through the module's own functions and
// expects the check to stop the program with its file, line and text.
static_assert(VELTRA_CHECKS == 1, "the death tests need the invariant checks compiled in");

namespace veltra {
namespace {

const LWItemID kEmitter = reinterpret_cast<LWItemID>(0x10);

// ---- The macro itself ------------------------------------------------------------------------

TEST(InvariantCheck, AHoldingCheckLetsTheProgramGoOn) {
    int evaluated = 0;
    VELTRA_CHECK(++evaluated == 1, "never reported");
    EXPECT_EQ(evaluated, 1) << "with checks on the condition is evaluated once";
}

TEST(InvariantCheckDeathTest, ABrokenCheckNamesFileLineAndWhatBrokeThenAborts) {
    const int line = __LINE__ + 1;
    auto broken = [] { VELTRA_CHECK(1 + 1 == 3, "arithmetic broke"); };
    const std::string expected = std::string("invariant_checks_test\\.cpp:") + std::to_string(line) +
                                 ": invariant broken: arithmetic broke \\(1 \\+ 1 == 3\\)";
    EXPECT_DEATH(broken(), expected);
}

// ---- One case per guard a unit-level misuse reaches --------------------------------------------

struct GuardCase {
    const char* name;
    // Breaks the invariant; runs in the death test's child process.
    std::function<void()> misuse;
    const char* message;  // the check's text, as a regular expression
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardDeathTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardDeathTest, StopsTheProgramWithItsText) {
    const GuardCase& c = GetParam();
    EXPECT_DEATH(c.misuse(), std::string("invariant broken: ") + c.message);
}

const GuardCase kGuards[] = {
    {"SecondBlockForOneEmitterInOneFrame",
     [] {
         FrameNode node(1);
         node.appendBlock(kEmitter, 2);
         node.appendBlock(kEmitter, 3);
     },
     "a second block for one emitter in one frame"},
    {"FrameChainWithAGap",
     [] {
         // The emitter's last frame is 10, but the node after it says 12.
         FrameNode node(10);
         node.appendBlock(kEmitter, 0);
         node.next = std::make_unique<FrameNode>(12);
         ObjectInstance instance;
         instance.itemId = kEmitter;
         step(node, instance);
     },
     "a frame chain whose frame numbers are not consecutive"},
    {"LiveCountWithoutAParticleArray",
     [] {
         // Three live particles claimed, none allocated.
         FrameNode node(1);
         node.appendBlock(kEmitter, 0)->count = 3;
         ObjectInstance instance;
         instance.itemId = kEmitter;
         step(node, instance);
     },
     "a block whose live count lies outside its particle array"},
    {"MovingIntoAFrameWithoutTheBlock",
     [] {
         FrameNode previous(1);
         previous.appendBlock(kEmitter, 1);
         FrameNode next(2);
         ObjectInstance instance;
         instance.itemId = kEmitter;
         moveParticles(next, previous, instance);
     },
     "moving particles into a frame without the emitter's block"},
    {"BirthsIntoAFrameWithoutTheBlock",
     [] {
         FrameNode node(1);
         ObjectInstance instance;
         instance.itemId = kEmitter;
         instance.birthRate = 1;
         emit(node, 0, instance);
     },
     "births into a frame without the emitter's block"},
};

INSTANTIATE_TEST_SUITE_P(EachGuard, GuardDeathTest, ::testing::ValuesIn(kGuards),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veltra

// The module may hold worker threads: every death test re-runs its program in a fresh child.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
