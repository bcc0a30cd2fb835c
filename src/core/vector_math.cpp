#include "core/vector_math.hpp"

#include <cmath>

#include "core/simd.hpp"

#if TESSARK_X86
// The vector variants of exp and log in the C library's libmvec, under their vector-ABI
// names.
#pragma GCC push_options
#pragma GCC target("avx512f")
extern "C" __m512d _ZGVeN8v_exp(__m512d);
extern "C" __m512d _ZGVeN8v_log(__m512d);
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
extern "C" __m256d _ZGVdN4v_exp(__m256d);
extern "C" __m256d _ZGVdN4v_log(__m256d);
#pragma GCC pop_options
#endif

namespace tessark {
namespace {

// Each loop takes as many leading values as fill whole vectors and returns their count; the
// rest go through the scalar function.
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
TESSARK_TARGET("avx512f") std::size_t log_avx512(double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(x + i, _ZGVeN8v_log(_mm512_loadu_pd(x + i)));
    return i;
}
TESSARK_TARGET("avx2") std::size_t log_avx2(double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(x + i, _ZGVdN4v_log(_mm256_loadu_pd(x + i)));
    return i;
}
#endif

using Loop = std::size_t (*)(double*, std::size_t);

// The loop for this processor's level, or none.
std::size_t vectorised([[maybe_unused]] Loop avx512, [[maybe_unused]] Loop avx2,
                       [[maybe_unused]] double* x, [[maybe_unused]] std::size_t n) {
    switch (simd::level()) {
#if TESSARK_X86
        case simd::Level::Avx512:
            return avx512(x, n);
        case simd::Level::Avx2:
            return avx2(x, n);
#endif
        default:
            return 0;
    }
}

#if !TESSARK_X86
constexpr Loop exp_avx512 = nullptr;
constexpr Loop exp_avx2 = nullptr;
constexpr Loop log_avx512 = nullptr;
constexpr Loop log_avx2 = nullptr;
#endif

}  // namespace

void exp_inplace(double* x, std::size_t n) {
    for (std::size_t i = vectorised(exp_avx512, exp_avx2, x, n); i < n; ++i) x[i] = std::exp(x[i]);
}

void log_inplace(double* x, std::size_t n) {
    for (std::size_t i = vectorised(log_avx512, log_avx2, x, n); i < n; ++i) x[i] = std::log(x[i]);
}

}  // namespace tessark
