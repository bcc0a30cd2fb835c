#include "core/vector_math.hpp"

#include <immintrin.h>

#include <cmath>

// The vector variants of exp in the C library's libmvec, under their vector-ABI names.
#pragma GCC push_options
#pragma GCC target("avx512f")
extern "C" __m512d _ZGVeN8v_exp(__m512d);
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
extern "C" __m256d _ZGVdN4v_exp(__m256d);
#pragma GCC pop_options

namespace tessark {
namespace {

__attribute__((target("avx512f"))) std::size_t exp_avx512(double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(x + i, _ZGVeN8v_exp(_mm512_loadu_pd(x + i)));
    return i;
}

__attribute__((target("avx2"))) std::size_t exp_avx2(double* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(x + i, _ZGVdN4v_exp(_mm256_loadu_pd(x + i)));
    return i;
}

enum class VectorLevel { None, Avx2, Avx512 };

VectorLevel vector_level() {
    static const VectorLevel level = [] {
        if (__builtin_cpu_supports("avx512f")) return VectorLevel::Avx512;
        if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
        return VectorLevel::None;
    }();
    return level;
}

}  // namespace

void exp_inplace(double* x, std::size_t n) {
    std::size_t done = 0;
    switch (vector_level()) {
        case VectorLevel::Avx512:
            done = exp_avx512(x, n);
            break;
        case VectorLevel::Avx2:
            done = exp_avx2(x, n);
            break;
        case VectorLevel::None:
            break;
    }
    for (std::size_t i = done; i < n; ++i) x[i] = std::exp(x[i]);
}

}  // namespace tessark
