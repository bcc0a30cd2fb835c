#include "core/column_means.hpp"

#include <algorithm>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// Columns are summed kInterleave at a time, so that their independent chains of additions
// overlap instead of each waiting on the latency of the one before.
constexpr std::size_t kInterleave = 8;

// The means of columns [j0, j0 + width), width <= kInterleave, written to mean + j0.
void interleaved_means(const double* X, std::size_t n, std::size_t j0, std::size_t width,
                       double* mean) {
    const double* cols[kInterleave];
    double sums[kInterleave] = {};
    for (std::size_t t = 0; t < kInterleave; ++t) {
        // Short groups repeat their first column; the repeats are not stored.
        cols[t] = X + (j0 + (t < width ? t : 0)) * n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t t = 0; t < kInterleave; ++t) sums[t] += cols[t][i];
    }
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::size_t t = 0; t < width; ++t) mean[j0 + t] = inv_n * sums[t];
}

// Calls body(j0, width) in parallel for the groups of kInterleave consecutive columns.
template <typename Body>
void for_each_column_group(std::size_t m, Body&& body) {
    const std::size_t groups = (m + kInterleave - 1) / kInterleave;
    parallel_for(0, groups, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) {
            const std::size_t j0 = g * kInterleave;
            body(j0, std::min(kInterleave, m - j0));
        }
    });
}

}  // namespace

std::vector<double> column_means(const std::vector<double>& X, std::size_t n, std::size_t m) {
    std::vector<double> mean(m);
    for_each_column_group(m, [&](std::size_t j0, std::size_t width) {
        interleaved_means(X.data(), n, j0, width, mean.data());
    });
    return mean;
}

std::vector<double> centre_columns(std::vector<double>& X, std::size_t n, std::size_t m) {
    std::vector<double> mean(m);
    // Each group is centred right after it is summed, while its columns are still in cache.
    for_each_column_group(m, [&](std::size_t j0, std::size_t width) {
        interleaved_means(X.data(), n, j0, width, mean.data());
        for (std::size_t t = 0; t < width; ++t) {
            double* col = X.data() + (j0 + t) * n;
            const double mu = mean[j0 + t];
            for (std::size_t i = 0; i < n; ++i) col[i] -= mu;
        }
    });
    return mean;
}

}  // namespace tessark
