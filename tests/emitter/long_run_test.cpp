// The long session (tests/emitter/long_run.h) over 1,500 frames, in the normal test run.

#include "tests/emitter/long_run.h"

namespace veltra {
namespace {

using testing::LongRun;

TEST_F(LongRun, ResetGivesBackEveryRecordAndTheSameFramesAgain) { resetGivesBackEveryRecordAndTheSameFramesAgain(); }

}  // namespace
}  // namespace veltra
