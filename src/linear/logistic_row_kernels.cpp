#include "linear/logistic_row_kernels.hpp"

#include <cstring>

#include "core/simd.hpp"

namespace tessark {
namespace {

using simd::Lanes8;
constexpr std::size_t kLanes = 8;
constexpr std::size_t kCacheLine = 64;
// The scores ask for the rows this many bytes ahead of the ones they sum: far enough for
// the memory to deliver them in time, near enough that they are still in the core's cache
// when their turn comes.
constexpr std::size_t kPrefetchBytes = std::size_t(12) << 10;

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

// Asks the cache for the bytes of rows samples from x on, lda apart, the last one's m
// values included.
[[gnu::always_inline]] inline void prefetch_rows(const double* x, std::size_t lda, std::size_t rows,
                                                 std::size_t m) {
    const char* first = reinterpret_cast<const char*>(x);
    const char* last = reinterpret_cast<const char*>(x + (rows - 1) * lda + m) - 1;
    for (const char* at = first; at < last; at += kCacheLine) __builtin_prefetch(at, 0, 3);
    __builtin_prefetch(last, 0, 3);
}

// out[j0 .. j0 + 8 Q) += sum over k of r[k] x_k[j0 ..], Q >= 1 vectors kept in registers;
// then the same for the tail < 8 features after them, in the same sweep over the rows: each
// row's last eight values are read as one more vector, whose lanes before the tail are left
// unused. Every feature's sum runs over the rows in order from zero.
template <std::size_t Q>
[[gnu::always_inline]] inline void add_columns(const double* X, std::size_t lda, std::size_t rows,
                                               std::size_t j0, std::size_t tail, const double* r,
                                               double* out) {
    Lanes8 acc[Q] = {};
    Lanes8 rest = {};
    const std::size_t last = j0 + kLanes * Q + tail - kLanes;  // the last vector's first feature
    for (std::size_t k = 0; k < rows; ++k) {
        const double* x = X + k * lda;
        const double rk = r[k];
        for (std::size_t q = 0; q < Q; ++q) {
            Lanes8 xv;
            std::memcpy(&xv, x + j0 + kLanes * q, sizeof xv);
            acc[q] += rk * xv;
        }
        if (tail != 0) {
            Lanes8 xv;
            std::memcpy(&xv, x + last, sizeof xv);
            rest += rk * xv;
        }
    }
    for (std::size_t q = 0; q < Q; ++q) {
        for (std::size_t t = 0; t < kLanes; ++t) out[j0 + kLanes * q + t] += acc[q][t];
    }
    for (std::size_t t = kLanes - tail; t < kLanes; ++t) out[last + t] += rest[t];
}

}  // namespace

#define TESSARK_ROW_KERNEL \
    TESSARK_CLONES("avx512f", "avx2", "default") __attribute__((optimize("fp-contract=off")))

TESSARK_ROW_KERNEL void row_block_scores(const double* X, std::size_t lda, std::size_t rows,
                                         std::size_t m, const double* w, double bias, double* z) {
    constexpr std::size_t kRows = 4;
    const std::size_t group_bytes = kRows * lda * sizeof(double);
    const std::size_t ahead = kRows * ((kPrefetchBytes + group_bytes - 1) / group_bytes);
    std::size_t k = 0;
    for (; k + kRows <= rows; k += kRows) {
        if (m > 0 && k + ahead + kRows <= rows) {
            prefetch_rows(X + (k + ahead) * lda, lda, kRows, m);
        }
        row_dots<kRows>(X + k * lda, lda, m, w, z + k);
    }
    for (; k < rows; ++k) row_dots<1>(X + k * lda, lda, m, w, z + k);
    for (k = 0; k < rows; ++k) z[k] = bias + z[k];
}

TESSARK_ROW_KERNEL void row_block_transposed(const double* X, std::size_t lda, std::size_t rows,
                                             std::size_t m, const double* r, double* out) {
    // Up to eight vectors of features per pass over the rows: their sums stay in registers.
    // The last pass also takes the features that do not fill a vector.
    constexpr std::size_t kPass = 8 * kLanes;
    if (m == 0) return;
    const std::size_t tail = m % kLanes;
    const std::size_t full = m - tail;
    std::size_t j0 = 0;
    for (; full - j0 > kPass; j0 += kPass) {
        add_columns<8>(X, lda, rows, j0, 0, r, out);
    }
    switch ((m - j0) / kLanes) {
        case 8:
            add_columns<8>(X, lda, rows, j0, tail, r, out);
            break;
        case 7:
            add_columns<7>(X, lda, rows, j0, tail, r, out);
            break;
        case 6:
            add_columns<6>(X, lda, rows, j0, tail, r, out);
            break;
        case 5:
            add_columns<5>(X, lda, rows, j0, tail, r, out);
            break;
        case 4:
            add_columns<4>(X, lda, rows, j0, tail, r, out);
            break;
        case 3:
            add_columns<3>(X, lda, rows, j0, tail, r, out);
            break;
        case 2:
            add_columns<2>(X, lda, rows, j0, tail, r, out);
            break;
        case 1:
            add_columns<1>(X, lda, rows, j0, tail, r, out);
            break;
        default:
            // Fewer than eight features: each summed on its own.
            for (std::size_t j = 0; j < m; ++j) {
                double sum = 0.0;
                for (std::size_t k = 0; k < rows; ++k) sum += r[k] * X[k * lda + j];
                out[j] += sum;
            }
            break;
    }
}

#undef TESSARK_ROW_KERNEL

}  // namespace tessark
