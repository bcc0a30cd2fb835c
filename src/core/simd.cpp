/*
 * Detects the processor's widest supported level on the first call and reuses it.
 */
#include "core/simd.hpp"

namespace tessark::simd {

Level level() {
#if TESSARK_X86
    static const Level detected = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return Level::Avx512;
        // Level::Avx2 promises FMA, so both are tested.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Level::Avx2;
        return Level::Baseline;
    }();
    return detected;
#else
    return Level::Baseline;
#endif
}

}  // namespace tessark::simd
