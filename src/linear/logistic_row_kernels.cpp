#include "linear/logistic_row_kernels.hpp"

#include <algorithm>
#include <cstring>

#include "core/simd.hpp"

namespace tessark {
namespace {

using simd::Lanes4;
using simd::Lanes8;
constexpr std::size_t kLanes = 8;
// The scores ask for the rows this many bytes ahead of the ones they sum: far enough for
// the memory to deliver them in time, near enough that they are still in the core's cache
// when their turn comes.
constexpr std::size_t kPrefetchBytes = std::size_t(12) << 10;
// The fused sweep takes runs of about this many bytes of rows (a multiple of eight rows,
// so that the vectors of the element-wise steps fall where they would over the whole
// block): small enough to be read again from the nearest cache.
constexpr std::size_t kRunBytes = std::size_t(16) << 10;

// Vectors are read through memcpy, which assumes only a double's alignment; they are
// never passed or returned by value, whose calling convention differs between the builds.
// The eight lanes added pairwise: (0 + 4) + (2 + 6) and (1 + 5) + (3 + 7), then the two;
// the first additions as one of two halves, so that the lanes stay in registers.
[[gnu::always_inline]] inline double lane_sum(const Lanes8& v) {
    Lanes4 low;
    Lanes4 high;
    std::memcpy(&low, &v, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof low, sizeof high);
    const Lanes4 pairs = low + high;  // 0 + 4, 1 + 5, 2 + 6, 3 + 7
    const double even = pairs[0] + pairs[2];
    const double odd = pairs[1] + pairs[3];
    return even + odd;
}

// x_r . w for the R rows x_0 ... x_{R-1}, lda apart: for each row the full vectors of eight
// features in order, their lanes added, then the rest one by one. The rows share each load
// of w and their sums run side by side. With Prefetch, the R rows from ahead on (lda apart
// too) are asked into the cache meanwhile, a line for each vector read and one for the end.
template <std::size_t R, bool Prefetch = false>
[[gnu::always_inline]] inline void row_dots(const double* X, std::size_t lda, std::size_t m,
                                            const double* w, double* out,
                                            const double* ahead = nullptr) {
    const std::size_t full = m - m % kLanes;
    Lanes8 acc[R] = {};
    for (std::size_t j = 0; j < full; j += kLanes) {
        Lanes8 wv;
        std::memcpy(&wv, w + j, sizeof wv);
        if constexpr (Prefetch) {
            for (std::size_t r = 0; r < R; ++r) __builtin_prefetch(ahead + r * lda + j, 0, 3);
        }
        for (std::size_t r = 0; r < R; ++r) {
            Lanes8 xv;
            std::memcpy(&xv, X + r * lda + j, sizeof xv);
            acc[r] += xv * wv;
        }
    }
    if constexpr (Prefetch) {
        for (std::size_t r = 0; r < R; ++r) __builtin_prefetch(ahead + r * lda + m - 1, 0, 3);
    }
    for (std::size_t r = 0; r < R; ++r) {
        double sum = lane_sum(acc[r]);
        for (std::size_t j = full; j < m; ++j) sum += X[r * lda + j] * w[j];
        out[r] = sum;
    }
}

// Sums over rows of r[k] x_k[j0 .. j0 + 8 Q), Q >= 1 vectors kept in registers, and of the
// tail < 8 features after them: each row's last eight values are read as one more vector,
// whose lanes before the tail are left unused. Every feature's sum runs over the rows in
// order from zero.
template <std::size_t Q>
struct ColumnSums {
    Lanes8 acc[Q] = {};
    Lanes8 rest = {};
    std::size_t j0;
    std::size_t tail;
    std::size_t last;  // the tail vector's first feature

    ColumnSums(std::size_t j0_, std::size_t tail_)
        : j0(j0_), tail(tail_), last(j0_ + kLanes * Q + tail_ - kLanes) {}

    [[gnu::always_inline]] inline void add(const double* x, double rk) {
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

    [[gnu::always_inline]] inline void add_to(double* out) const {
        for (std::size_t q = 0; q < Q; ++q) {
            for (std::size_t t = 0; t < kLanes; ++t) out[j0 + kLanes * q + t] += acc[q][t];
        }
        for (std::size_t t = kLanes - tail; t < kLanes; ++t) out[last + t] += rest[t];
    }
};

// out[j0 ..] += sum over k of r[k] x_k[j0 ..] for the Q vectors and the tail.
template <std::size_t Q>
[[gnu::always_inline]] inline void add_columns(const double* X, std::size_t lda, std::size_t rows,
                                               std::size_t j0, std::size_t tail, const double* r,
                                               double* out) {
    ColumnSums<Q> sums(j0, tail);
    for (std::size_t k = 0; k < rows; ++k) sums.add(X + k * lda, r[k]);
    sums.add_to(out);
}

// The rows [first, end) of a block of rows samples: z[k] = bias + x_k . w, four rows at a
// time; the rows kPrefetchBytes ahead (within the block) are asked for meanwhile.
[[gnu::always_inline]] inline void scores_of_rows(const double* X, std::size_t lda,
                                                  std::size_t first, std::size_t end,
                                                  std::size_t rows, std::size_t m, const double* w,
                                                  double bias, double* z) {
    constexpr std::size_t kRows = 4;
    const std::size_t group_bytes = kRows * lda * sizeof(double);
    const std::size_t ahead = kRows * ((kPrefetchBytes + group_bytes - 1) / group_bytes);
    std::size_t k = first;
    for (; k + kRows <= end; k += kRows) {
        if (m > 0 && k + ahead + kRows <= rows) {
            row_dots<kRows, true>(X + k * lda, lda, m, w, z + k, X + (k + ahead) * lda);
        } else {
            row_dots<kRows>(X + k * lda, lda, m, w, z + k);
        }
    }
    for (; k < end; ++k) row_dots<1>(X + k * lda, lda, m, w, z + k);
    for (k = first; k < end; ++k) z[k] = bias + z[k];
}

// The sweep of row_block_fit for m = 8 Q + tail features, Q >= 1.
template <std::size_t Q>
[[gnu::always_inline]] inline void fit_sweep(const double* X, std::size_t lda, std::size_t rows,
                                             std::size_t m, const double* w, double bias, double* z,
                                             const double* r, double* out,
                                             const RowResiduals& residuals) {
    const std::size_t row_bytes = lda * sizeof(double);
    const std::size_t run = std::max(kLanes, kRunBytes / row_bytes / kLanes * kLanes);
    ColumnSums<Q> sums(0, m % kLanes);
    double r_sum = 0.0;
    for (std::size_t first = 0; first < rows; first += run) {
        const std::size_t end = std::min(rows, first + run);
        scores_of_rows(X, lda, first, end, rows, m, w, bias, z);
        residuals(first, end - first);
        for (std::size_t k = first; k < end; ++k) {
            sums.add(X + k * lda, r[k]);
            r_sum += r[k];
        }
    }
    sums.add_to(out);
    out[m] += r_sum;
}

}  // namespace

#define TESSARK_ROW_KERNEL \
    TESSARK_CLONES("avx512f", "avx2", "default") __attribute__((optimize("fp-contract=off")))

TESSARK_ROW_KERNEL void row_block_scores(const double* X, std::size_t lda, std::size_t rows,
                                         std::size_t m, const double* w, double bias, double* z) {
    scores_of_rows(X, lda, 0, rows, rows, m, w, bias, z);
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

TESSARK_ROW_KERNEL void row_block_fit(const double* X, std::size_t lda, std::size_t rows,
                                      std::size_t m, const double* w, double bias, double* z,
                                      const double* r, double* out, const RowResiduals& residuals) {
    switch (m / kLanes) {
        case 8:
            if (m == 8 * kLanes) {
                return fit_sweep<8>(X, lda, rows, m, w, bias, z, r, out, residuals);
            }
            break;
        case 7:
            return fit_sweep<7>(X, lda, rows, m, w, bias, z, r, out, residuals);
        case 6:
            return fit_sweep<6>(X, lda, rows, m, w, bias, z, r, out, residuals);
        case 5:
            return fit_sweep<5>(X, lda, rows, m, w, bias, z, r, out, residuals);
        case 4:
            return fit_sweep<4>(X, lda, rows, m, w, bias, z, r, out, residuals);
        case 3:
            return fit_sweep<3>(X, lda, rows, m, w, bias, z, r, out, residuals);
        case 2:
            return fit_sweep<2>(X, lda, rows, m, w, bias, z, r, out, residuals);
        case 1:
            return fit_sweep<1>(X, lda, rows, m, w, bias, z, r, out, residuals);
        default:
            break;
    }
    // Fewer than eight features, or more than one pass of registers holds: in turn.
    scores_of_rows(X, lda, 0, rows, rows, m, w, bias, z);
    residuals(0, rows);
    row_block_transposed(X, lda, rows, m, r, out);
    double r_sum = 0.0;
    for (std::size_t k = 0; k < rows; ++k) r_sum += r[k];
    out[m] += r_sum;
}

#undef TESSARK_ROW_KERNEL

}  // namespace tessark
