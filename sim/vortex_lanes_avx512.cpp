// The rings' displacements and the field of sim/vortex_lanes.h for AVX-512: like core/math_lanes_avx512.cpp, this file alone is
// compiled with AVX-512's instructions, is only called on a CPU that has them, and inlines
// everything it uses.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"  // GCC bug 105593, as in core/math_lanes_avx512.cpp
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "sim/vortex_lanes.h"

#if VELTRA_LANES_AVX512
namespace veltra::avx512 {

[[gnu::flatten]] void ringDisplacements(const RingLanes& rings, const double* p, double* ox, double* oy, double* oz,
                                        std::uint8_t* near, std::uint8_t* alone) {
    ringDisplacementsOf(rings, p, ox, oy, oz, near, alone);
}

[[gnu::flatten]] void field(const FieldView& view, const double* p, double* sum, std::uint8_t* reached,
                            std::int64_t& visited) {
    fieldOf(view, p, sum, reached, visited);
}

}  // namespace veltra::avx512
#endif
