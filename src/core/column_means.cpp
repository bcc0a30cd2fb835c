#include "core/column_means.hpp"

#include <tbb/task_arena.h>

#include <algorithm>

#include "core/parallel.hpp"
#include "core/simd.hpp"

namespace tessark {

namespace {

// out[j] += row_i[j] for j < count and every sample i in turn, the rows row_stride apart.
// The sums never overlap X, so each sample's additions run as one vector operation per
// lane group, every feature still summed in index order.
TESSARK_CLONES("avx512f", "avx2", "default")
void add_row_segments(const double* first, std::size_t n, std::ptrdiff_t row_stride,
                      std::size_t count, double* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* __restrict row = first + static_cast<std::ptrdiff_t>(i) * row_stride;
        for (std::size_t j = 0; j < count; ++j) out[j] += row[j];
    }
}

// A row-major X: each task takes a contiguous range of features and reads its part of
// every sample in turn, so the reads stream and the additions run across the range.
void row_major_sums(const MatrixView& X, double* sums) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t tasks = std::max<std::size_t>(
        1, std::min<std::size_t>(
               m / 8, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())));
    const std::size_t width = (m + tasks - 1) / tasks;
    parallel_for(0, tasks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t task = first; task < last; ++task) {
            const std::size_t j0 = task * width;
            const std::size_t j1 = std::min(m, j0 + width);
            add_row_segments(X.at(0, j0), n, X.row_stride(), j1 - j0, sums + j0);
        }
    });
}

// Any other layout: features are summed kInterleave at a time, so that their independent
// chains of additions overlap instead of each waiting on the one before.
void interleaved_sums(const MatrixView& X, double* sums) {
    constexpr std::size_t kInterleave = 8;
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t groups = (m + kInterleave - 1) / kInterleave;
    parallel_for(0, groups, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) {
            const std::size_t j0 = g * kInterleave;
            const std::size_t width = std::min(kInterleave, m - j0);
            std::ptrdiff_t offset[kInterleave];
            for (std::size_t t = 0; t < kInterleave; ++t) {
                // Short groups repeat their first feature; the repeats are not stored.
                offset[t] = static_cast<std::ptrdiff_t>(t < width ? t : 0) * X.col_stride();
            }
            double group[kInterleave] = {};
            for (std::size_t i = 0; i < n; ++i) {
                const double* first_value = X.at(i, j0);
                for (std::size_t t = 0; t < kInterleave; ++t) group[t] += first_value[offset[t]];
            }
            for (std::size_t t = 0; t < width; ++t) sums[j0 + t] = group[t];
        }
    });
}

}  // namespace

// Either way each feature's values are added one by one in index order from 0.0.
std::vector<double> column_means(const MatrixView& X) {
    std::vector<double> mean(X.m(), 0.0);
    if (X.n() == 0 || X.m() == 0) return mean;
    if (X.m() > 1 && X.col_stride() == 1) {
        row_major_sums(X, mean.data());
    } else {
        interleaved_sums(X, mean.data());
    }
    const double inv_n = 1.0 / static_cast<double>(X.n());
    for (double& value : mean) value *= inv_n;
    return mean;
}

}  // namespace tessark
