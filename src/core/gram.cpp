#include "core/gram.hpp"

#include <algorithm>
#include <cstring>

#include "core/blas.hpp"
#include "core/ordered_sum.hpp"
#include "core/simd.hpp"

namespace tessark {
namespace {

using simd::Lanes4;
using simd::Lanes8;

// Rows are padded to a whole number of 8-double vectors.
constexpr std::size_t kAlign = 8;
// Padded widths up to this go through the register-blocked kernel below. Wider rows leave
// too few of them in a chunk for its accumulators to pay off, and go to BLAS's rank-k update.
constexpr std::size_t kWidestForKernel = 512;
// Rows per chunk: a chunk of 256 KB stays in a core's second-level cache while every tile
// of the kernel streams through it once.
constexpr std::size_t kChunkBytes = std::size_t(1) << 18;

std::size_t padded_width(std::size_t w) {
    return (w + kAlign - 1) / kAlign * kAlign;
}

std::size_t chunk_rows(std::size_t p) {
    return std::max<std::size_t>(64, std::min<std::size_t>(8192, kChunkBytes / (8 * p)));
}

// acc rows [row0, row0 + R) x columns [col0, col0 + V L) += the same block of B^T B, with
// the R x V accumulators held in registers across all rows of B: per row of B, V vector
// loads and R broadcasts feed R V multiply-adds.
template <typename Lanes, std::size_t R, std::size_t V>
[[gnu::always_inline]] inline void gram_tile(const double* B, std::size_t rows, std::size_t p,
                                             std::size_t row0, std::size_t col0, double* acc) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    // Registers as the natural vector type: the unaligned Lanes type keeps them in memory.
    typedef double Reg __attribute__((vector_size(sizeof(Lanes))));
    Reg sum[R][V];
#pragma GCC unroll 8
    for (std::size_t a = 0; a < R; ++a) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < V; ++k)
            std::memcpy(&sum[a][k], acc + (row0 + a) * p + col0 + k * kLanes, sizeof(Reg));
    }
    for (std::size_t t = 0; t < rows; ++t) {
        const double* row = B + t * p;
        Reg v[V];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < V; ++k)
            std::memcpy(&v[k], row + col0 + k * kLanes, sizeof(Reg));
#pragma GCC unroll 8
        for (std::size_t a = 0; a < R; ++a) {
            const double b = row[row0 + a];
#pragma GCC unroll 4
            for (std::size_t k = 0; k < V; ++k) sum[a][k] += b * v[k];
        }
    }
#pragma GCC unroll 8
    for (std::size_t a = 0; a < R; ++a) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < V; ++k)
            std::memcpy(acc + (row0 + a) * p + col0 + k * kLanes, &sum[a][k], sizeof(Reg));
    }
}

// Every tile of R = L rows on or above the diagonal, three vectors wide where they fit.
template <typename Lanes>
[[gnu::always_inline]] inline void gram_blocks(const double* B, std::size_t rows, std::size_t p,
                                               double* acc) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    for (std::size_t row0 = 0; row0 < p; row0 += kLanes) {
        std::size_t col0 = row0;
        for (; col0 + 3 * kLanes <= p; col0 += 3 * kLanes)
            gram_tile<Lanes, kLanes, 3>(B, rows, p, row0, col0, acc);
        if (col0 + 2 * kLanes <= p) {
            gram_tile<Lanes, kLanes, 2>(B, rows, p, row0, col0, acc);
        } else if (col0 + kLanes <= p) {
            gram_tile<Lanes, kLanes, 1>(B, rows, p, row0, col0, acc);
        }
    }
}

using BlockKernel = void (*)(const double*, std::size_t, std::size_t, double*);

TESSARK_TARGET("avx512f")
void gram_blocks_avx512(const double* B, std::size_t rows, std::size_t p, double* acc) {
    gram_blocks<Lanes8>(B, rows, p, acc);
}
TESSARK_TARGET("avx2,fma")
void gram_blocks_avx2(const double* B, std::size_t rows, std::size_t p, double* acc) {
    gram_blocks<Lanes4>(B, rows, p, acc);
}
void gram_blocks_baseline(const double* B, std::size_t rows, std::size_t p, double* acc) {
    gram_blocks<Lanes4>(B, rows, p, acc);
}

}  // namespace

void add_gram_blocks(const double* B, std::size_t rows, std::size_t p, double* acc) {
    static const BlockKernel kernel =
        simd::pick<BlockKernel>(gram_blocks_avx512, gram_blocks_avx2, gram_blocks_baseline);
    kernel(B, rows, p, acc);
}

void add_gram_blocks(const double* B, std::size_t rows, std::size_t p, double* acc,
                     simd::Level level) {
    switch (level) {
        case simd::Level::Avx512:
            gram_blocks_avx512(B, rows, p, acc);
            break;
        case simd::Level::Avx2:
            gram_blocks_avx2(B, rows, p, acc);
            break;
        default:
            gram_blocks_baseline(B, rows, p, acc);
    }
}

std::vector<double> augmented_gram(const MatrixView& X, const double* shift,
                                   const std::vector<const double*>& extra) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t w = m + extra.size();
    const std::size_t p = padded_width(std::max<std::size_t>(w, 1));
    const std::size_t rows_per_chunk = chunk_rows(p);
    const bool by_kernel = p <= kWidestForKernel;
    GroupedSum sum(n, rows_per_chunk, p * p);
    const blas::SingleThreaded single_threaded_blas;
    // One buffer per group, made by the task that runs the group; its padding columns are
    // never written and stay zero.
    std::vector<std::vector<double>> buffers(sum.groups());
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        const std::size_t rows = end - begin;
        if (rows == 0) return;
        std::vector<double>& buf = buffers[group];
        buf.resize(std::min(n, rows_per_chunk) * p);
        gather_row_block(X, shift, begin, rows, p, buf.data());
        for (std::size_t e = 0; e < extra.size(); ++e) {
            double* column = buf.data() + m + e;
            for (std::size_t t = 0; t < rows; ++t)
                column[t * p] = extra[e] != nullptr ? extra[e][begin + t] : 1.0;
        }
        if (by_kernel) {
            add_gram_blocks(buf.data(), rows, p, sum.partial(group));
        } else {
            // The chunk is the column-major w x rows matrix A^T, leading dimension p.
            blas::syrk_lower_n(rows, w, 1.0, buf.data(), p, 1.0, sum.partial(group), p);
        }
    });
    const std::vector<double> total = sum.total();
    std::vector<double> gram(w * w, 0.0);
    for (std::size_t j = 0; j < w; ++j) {
        std::copy(total.begin() + std::ptrdiff_t(j * p + j),
                  total.begin() + std::ptrdiff_t(j * p + w),
                  gram.begin() + std::ptrdiff_t(j * w + j));
    }
    return gram;
}

}  // namespace tessark
