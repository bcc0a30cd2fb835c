#include "linear/logistic_row_kernels.hpp"

#include <cstring>

#include "core/simd.hpp"

namespace tessark {
namespace {

using simd::Lanes8;
constexpr std::size_t kLanes = 8;

// Vectors are read through memcpy, which assumes only a double's alignment; they are
// never passed or returned by value, whose calling convention differs between the builds.
// The eight lanes added pairwise: (0 + 4) + (2 + 6) and (1 + 5) + (3 + 7), then the two.
[[gnu::always_inline]] inline double lane_sum(const Lanes8& v) {
    const double even = (v[0] + v[4]) + (v[2] + v[6]);
    const double odd = (v[1] + v[5]) + (v[3] + v[7]);
    return even + odd;
}

// x_r . w for the R rows x_0 ... x_{R-1}, lda apart: for each row the full vectors of eight
// features in order, their lanes added, then the rest one by one. The rows share each load
// of w and their sums run side by side.
template <std::size_t R>
[[gnu::always_inline]] inline void row_dots(const double* X, std::size_t lda, std::size_t m,
                                            const double* w, double* out) {
    const std::size_t full = m - m % kLanes;
    Lanes8 acc[R] = {};
    for (std::size_t j = 0; j < full; j += kLanes) {
        Lanes8 wv;
        std::memcpy(&wv, w + j, sizeof wv);
        for (std::size_t r = 0; r < R; ++r) {
            Lanes8 xv;
            std::memcpy(&xv, X + r * lda + j, sizeof xv);
            acc[r] += xv * wv;
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        double sum = lane_sum(acc[r]);
        for (std::size_t j = full; j < m; ++j) sum += X[r * lda + j] * w[j];
        out[r] = sum;
    }
}

// out[j0 .. j0 + 8 Q) += sum over k of r[k] x_k[j0 ..], Q vectors kept in registers.
template <std::size_t Q>
[[gnu::always_inline]] inline void add_columns(const double* X, std::size_t lda, std::size_t rows,
                                               std::size_t j0, const double* r, double* out) {
    Lanes8 acc[Q] = {};
    for (std::size_t k = 0; k < rows; ++k) {
        const double* x = X + k * lda + j0;
        const double rk = r[k];
        for (std::size_t q = 0; q < Q; ++q) {
            Lanes8 xv;
            std::memcpy(&xv, x + kLanes * q, sizeof xv);
            acc[q] += rk * xv;
        }
    }
    for (std::size_t q = 0; q < Q; ++q) {
        for (std::size_t t = 0; t < kLanes; ++t) out[j0 + kLanes * q + t] += acc[q][t];
    }
}

}  // namespace

#define TESSARK_ROW_KERNEL \
    TESSARK_CLONES("avx512f", "avx2", "default") __attribute__((optimize("fp-contract=off")))

TESSARK_ROW_KERNEL void row_block_scores(const double* X, std::size_t lda, std::size_t rows,
                                         std::size_t m, const double* w, double bias, double* z) {
    constexpr std::size_t kRows = 4;
    std::size_t k = 0;
    for (; k + kRows <= rows; k += kRows) row_dots<kRows>(X + k * lda, lda, m, w, z + k);
    for (; k < rows; ++k) row_dots<1>(X + k * lda, lda, m, w, z + k);
    for (k = 0; k < rows; ++k) z[k] = bias + z[k];
}

TESSARK_ROW_KERNEL void row_block_transposed(const double* X, std::size_t lda, std::size_t rows,
                                             std::size_t m, const double* r, double* out) {
    // Up to eight vectors of features per pass over the rows: their sums stay in registers.
    constexpr std::size_t kPass = 8 * kLanes;
    std::size_t j0 = 0;
    for (; j0 + kPass <= m; j0 += kPass) add_columns<8>(X, lda, rows, j0, r, out);
    switch ((m - j0) / kLanes) {
        case 7:
            add_columns<7>(X, lda, rows, j0, r, out);
            break;
        case 6:
            add_columns<6>(X, lda, rows, j0, r, out);
            break;
        case 5:
            add_columns<5>(X, lda, rows, j0, r, out);
            break;
        case 4:
            add_columns<4>(X, lda, rows, j0, r, out);
            break;
        case 3:
            add_columns<3>(X, lda, rows, j0, r, out);
            break;
        case 2:
            add_columns<2>(X, lda, rows, j0, r, out);
            break;
        case 1:
            add_columns<1>(X, lda, rows, j0, r, out);
            break;
        default:
            break;
    }
    for (std::size_t j = m - m % kLanes; j < m; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < rows; ++k) sum += r[k] * X[k * lda + j];
        out[j] += sum;
    }
}

#undef TESSARK_ROW_KERNEL

}  // namespace tessark
