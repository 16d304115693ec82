#pragma once
// Checks of the module's own invariants: states the code relies on and that no input can make,
// only a fault in the code itself (a second block for one emitter in one frame, a frame chain
// with a gap). They are for bugs, not for a user's bad input: a file, a scene or a setting
// that cannot be used is answered with a message naming it, never with a check.
//
// VELTRA_CHECK(condition, "what broke") is active where VELTRA_CHECKS is 1 (the Debug build
// and the sanitizer builds, through the build's flags) and compiled out everywhere else: in a
// release build the condition is not evaluated and costs nothing, so a condition must have no
// effect of its own. A failed check writes "file:line: invariant broken: what (condition)" to
// stderr and aborts, so that a test stops where the state went wrong instead of passing on.
//
// A check belongs in a .cpp file, not in an inline function of a header: a program whose
// files were built with different settings would otherwise hold two versions of one function.

#include <cstdio>
#include <cstdlib>

#ifndef VELTRA_CHECKS
#define VELTRA_CHECKS 0
#endif

namespace veltra {

[[noreturn]] inline void invariantBroken(const char* file, int line, const char* what,
                                         const char* condition) noexcept {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, what, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace veltra

#if VELTRA_CHECKS
#define VELTRA_CHECK(condition, what)                                                            \
    ((condition) ? static_cast<void>(0)                                                          \
                 : ::veltra::invariantBroken(__FILE__, __LINE__, what, #condition))
#else
// Not evaluated (an operand of sizeof), yet still compiled: a check cannot rot unnoticed in a
// release build, and a variable read only by checks is not unused there.
#define VELTRA_CHECK(condition, what) static_cast<void>(sizeof(!(condition)))
#endif
