// The soak: the long session (tests/emitter/long_run.h) over 10,000 frames with births, vortices
// and a moving collider, reset and played again. Its own program under the CTest label "soak",
// left out of the normal test run (it takes minutes and hundreds of megabytes) and run once by
// CI: ctest -L soak.

#include "tests/emitter/long_run.h"

namespace veltra {
namespace {

constexpr int kSoakFrames = 10000;

class SoakRun : public testing::LongRun {
protected:
    SoakRun() : LongRun(kSoakFrames) {}
};

TEST_F(SoakRun, TenThousandFramesResetAndAgainGiveTheSameFramesAndTheHeapBack) {
    resetGivesBackEveryRecordAndTheSameFramesAgain();
}

}  // namespace
}  // namespace veltra
