// The one place that knows about processor instruction sets.
//
// Two ways to get a faster build of a kernel, both spelled through this header:
// - TESSARK_CLONES(...) on a function whose one body suits every instruction set: the
//   compiler builds a copy per set and picks one when the library loads.
// - Hand-written variants (intrinsics, or a lane type per set) marked TESSARK_TARGET(...)
//   and chosen with a switch on simd::level(), read once.
// A portable build (TESSARK_PORTABLE) or a processor other than x86 sees neither the
// intrinsics headers nor any instruction-set attribute, and level() is always Baseline.
#pragma once

#if !defined(TESSARK_PORTABLE) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSARK_X86 1
#include <immintrin.h>
#define TESSARK_TARGET(isa) __attribute__((target(isa)))
#define TESSARK_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define TESSARK_X86 0
#define TESSARK_TARGET(isa)
#define TESSARK_CLONES(...)
#endif

namespace tessark::simd {

// Four and eight doubles as the compiler's generic vector types: each build maps them
// onto the widest registers it has. Loads and stores go through memcpy, so only the
// alignment of a double is assumed.
using Lanes4 = double __attribute__((vector_size(32), aligned(8)));
using Lanes8 = double __attribute__((vector_size(64), aligned(8)));

// Avx2 includes FMA, which every processor with AVX2 also has.
enum class Level { Baseline, Avx2, Avx512 };

// The widest level this processor runs; Baseline in a portable build.
Level level();

// The variant of a kernel for the level this processor runs.
template <typename Kernel>
Kernel pick(Kernel avx512, Kernel avx2, Kernel baseline) {
    switch (level()) {
        case Level::Avx512:
            return avx512;
        case Level::Avx2:
            return avx2;
        default:
            return baseline;
    }
}

}  // namespace tessark::simd
