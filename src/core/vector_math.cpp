#include "core/vector_math.hpp"

#include <cmath>

#include "core/simd.hpp"

#if TESSARK_X86
// The vector variants of exp in the C library's libmvec, under their vector-ABI names.
#pragma GCC push_options
#pragma GCC target("avx512f")
extern "C" __m512d _ZGVeN8v_exp(__m512d);
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
extern "C" __m256d _ZGVdN4v_exp(__m256d);
#pragma GCC pop_options
#endif

namespace tessark {
namespace {

#if TESSARK_X86
TESSARK_TARGET("avx512f") std::size_t exp_avx512(double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(x + i, _ZGVeN8v_exp(_mm512_loadu_pd(x + i)));
    return i;
}

TESSARK_TARGET("avx2") std::size_t exp_avx2(double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(x + i, _ZGVdN4v_exp(_mm256_loadu_pd(x + i)));
    return i;
}
#endif

// How many leading values the vector exponential took; the rest go through std::exp.
std::size_t exp_vectorised(double* x, std::size_t n) {
    switch (simd::level()) {
#if TESSARK_X86
        case simd::Level::Avx512:
            return exp_avx512(x, n);
        case simd::Level::Avx2:
            return exp_avx2(x, n);
#endif
        default:
            return 0;
    }
}

}  // namespace

void exp_inplace(double* x, std::size_t n) {
    for (std::size_t i = exp_vectorised(x, n); i < n; ++i) x[i] = std::exp(x[i]);
}

}  // namespace tessark
