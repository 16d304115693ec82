#include <gtest/gtest.h>

#include "core/check.h"

namespace veltra {
namespace {

// The build decides: with checks on (Debug, the sanitizer builds) a check evaluates its
// condition once; with them off it compiles to nothing, and a condition with an effect shows
// that it never ran. Either way a holding check lets the program go on.
TEST(InvariantCheck, EvaluatesItsConditionOnlyWhereChecksAreOn) {
    int evaluated = 0;
    VELTRA_CHECK(++evaluated > 0, "never reported");
    EXPECT_EQ(evaluated, VELTRA_CHECKS ? 1 : 0);
}

}  // namespace
}  // namespace veltra
