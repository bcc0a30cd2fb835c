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

// Cache lines of memory to be read soon (the source of the next chunk), requested one
// every `every` iterations of the tiles' loops over rows: spread over the whole
// computation, the reads overlap the arithmetic instead of following it.
struct Prefetch {
    const char* next;
    const char* end;
    std::size_t every;
    std::size_t countdown;
};
constexpr std::size_t kLine = 64;

// sum[a][k] += row[row0 + a] * row[col0 + k L .. col0 + (k + 1) L): one row's share of a
// tile, V vector loads and R broadcasts feeding R V multiply-adds.
template <typename Reg, std::size_t R, std::size_t V>
[[gnu::always_inline]] inline void add_row(Reg (&sum)[R][V], const double* row, std::size_t row0,
                                           std::size_t col0) {
    constexpr std::size_t kLanes = sizeof(Reg) / sizeof(double);
    Reg v[V];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < V; ++k) std::memcpy(&v[k], row + col0 + k * kLanes, sizeof(Reg));
#pragma GCC unroll 8
    for (std::size_t a = 0; a < R; ++a) {
        const double b = row[row0 + a];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < V; ++k) sum[a][k] += b * v[k];
    }
}

// acc rows [row0, row0 + R) x columns [col0, col0 + V L) += the same block of B^T B, with
// the R x V accumulators held in registers across all rows of B, two rows per iteration
// (one row per iteration measured 15% slower).
template <typename Lanes, std::size_t R, std::size_t V>
[[gnu::always_inline]] inline void gram_tile(const double* B, std::size_t rows, std::size_t p,
                                             std::size_t row0, std::size_t col0, double* acc,
                                             Prefetch& prefetch) {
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
    const char* ahead = prefetch.next;
    std::size_t countdown = prefetch.countdown;
    std::size_t t = 0;
    for (; t + 2 <= rows; t += 2) {
        if (--countdown == 0) {
            countdown = prefetch.every;
            if (ahead < prefetch.end) {
                __builtin_prefetch(ahead, 0, 2);
                ahead += kLine;
            }
        }
        add_row(sum, B + t * p, row0, col0);
        add_row(sum, B + (t + 1) * p, row0, col0);
    }
    if (t < rows) add_row(sum, B + t * p, row0, col0);
#pragma GCC unroll 8
    for (std::size_t a = 0; a < R; ++a) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < V; ++k)
            std::memcpy(acc + (row0 + a) * p + col0 + k * kLanes, &sum[a][k], sizeof(Reg));
    }
    prefetch.next = ahead;
    prefetch.countdown = countdown;
}

// The tiles of R = L rows on or above the diagonal, three vectors wide where they fit: for
// each block row, its full tiles, then one of two vectors or one.
std::size_t tile_count(std::size_t p, std::size_t lanes) {
    std::size_t tiles = 0;
    for (std::size_t row0 = 0; row0 < p; row0 += lanes) {
        const std::size_t vectors = (p - row0) / lanes;
        tiles += vectors / 3 + (vectors % 3 != 0 ? 1 : 0);
    }
    return tiles;
}

// (No lambdas in here: they would not inherit the caller's instruction set.)
template <typename Lanes>
[[gnu::always_inline]] inline void gram_blocks(const double* B, std::size_t rows, std::size_t p,
                                               double* acc, const char* ahead,
                                               std::size_t ahead_bytes) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    const std::size_t lines = (ahead_bytes + kLine - 1) / kLine;
    // The tiles request a line every `every` pairs of rows.
    const std::size_t every = std::max<std::size_t>(
        1, rows / 2 * tile_count(p, kLanes) / std::max<std::size_t>(lines, 1));
    Prefetch prefetch{ahead, ahead + (ahead != nullptr ? ahead_bytes : 0), every, every};
    for (std::size_t row0 = 0; row0 < p; row0 += kLanes) {
        std::size_t col0 = row0;
        for (; col0 + 3 * kLanes <= p; col0 += 3 * kLanes)
            gram_tile<Lanes, kLanes, 3>(B, rows, p, row0, col0, acc, prefetch);
        if (col0 + 2 * kLanes <= p) {
            gram_tile<Lanes, kLanes, 2>(B, rows, p, row0, col0, acc, prefetch);
        } else if (col0 + kLanes <= p) {
            gram_tile<Lanes, kLanes, 1>(B, rows, p, row0, col0, acc, prefetch);
        }
    }
}

using BlockKernel = void (*)(const double*, std::size_t, std::size_t, double*, const char*,
                             std::size_t);

TESSARK_TARGET("avx512f")
void gram_blocks_avx512(const double* B, std::size_t rows, std::size_t p, double* acc,
                        const char* ahead, std::size_t ahead_bytes) {
    gram_blocks<Lanes8>(B, rows, p, acc, ahead, ahead_bytes);
}
TESSARK_TARGET("avx2,fma")
void gram_blocks_avx2(const double* B, std::size_t rows, std::size_t p, double* acc,
                      const char* ahead, std::size_t ahead_bytes) {
    gram_blocks<Lanes4>(B, rows, p, acc, ahead, ahead_bytes);
}
void gram_blocks_baseline(const double* B, std::size_t rows, std::size_t p, double* acc,
                          const char* ahead, std::size_t ahead_bytes) {
    gram_blocks<Lanes4>(B, rows, p, acc, ahead, ahead_bytes);
}

}  // namespace

void add_gram_blocks(const double* B, std::size_t rows, std::size_t p, double* acc,
                     const void* ahead, std::size_t ahead_bytes) {
    static const BlockKernel kernel =
        simd::pick<BlockKernel>(gram_blocks_avx512, gram_blocks_avx2, gram_blocks_baseline);
    kernel(B, rows, p, acc, static_cast<const char*>(ahead), ahead_bytes);
}

void add_gram_blocks(const double* B, std::size_t rows, std::size_t p, double* acc,
                     simd::Level level) {
    switch (level) {
        case simd::Level::Avx512:
            gram_blocks_avx512(B, rows, p, acc, nullptr, 0);
            break;
        case simd::Level::Avx2:
            gram_blocks_avx2(B, rows, p, acc, nullptr, 0);
            break;
        default:
            gram_blocks_baseline(B, rows, p, acc, nullptr, 0);
    }
}

namespace {

// The one body of both overloads: float values are widened as their rows are gathered.
template <typename T>
std::vector<double> gram_of(const BasicMatrixView<T>& X, const double* shift,
                            const std::vector<const double*>& extra, const double* row_scale) {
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
        const double* scale = row_scale != nullptr ? row_scale + begin : nullptr;
        gather_row_block(X, shift, begin, rows, p, buf.data(), scale);
        for (std::size_t e = 0; e < extra.size(); ++e) {
            double* column = buf.data() + m + e;
            for (std::size_t t = 0; t < rows; ++t) {
                const double value = extra[e] != nullptr ? extra[e][begin + t] : 1.0;
                column[t * p] = scale != nullptr ? value * scale[t] : value;
            }
        }
        if (by_kernel) {
            // The group's next chunk, when its rows lie in one span of memory.
            const std::size_t next = sum.next_chunk(begin);
            const void* ahead = nullptr;
            std::size_t ahead_bytes = 0;
            if (next < n && X.rows_contiguous() && X.row_stride() > 0 && m > 0) {
                const std::size_t next_rows = std::min(rows_per_chunk, n - next);
                ahead = X.at(next, 0);
                ahead_bytes = ((next_rows - 1) * std::size_t(X.row_stride()) + m) * sizeof(T);
            }
            add_gram_blocks(buf.data(), rows, p, sum.partial(group), ahead, ahead_bytes);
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

}  // namespace

std::vector<double> augmented_gram(const MatrixView& X, const double* shift,
                                   const std::vector<const double*>& extra,
                                   const double* row_scale) {
    return gram_of(X, shift, extra, row_scale);
}

std::vector<double> augmented_gram(const FloatMatrixView& X, const double* shift,
                                   const std::vector<const double*>& extra,
                                   const double* row_scale) {
    return gram_of(X, shift, extra, row_scale);
}

}  // namespace tessark
