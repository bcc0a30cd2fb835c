#include "core/column_means.hpp"

#include <algorithm>

#include "core/ordered_sum.hpp"
#include "core/simd.hpp"

namespace tessark {

namespace {

// Samples per chunk of the sums: enough that every chunk streams a run of X, few enough
// that the chunks keep both cores busy.
constexpr std::size_t kChunkBytes = std::size_t(1) << 16;

// out[j] += row_i[j] for j < m and every sample i of the chunk in turn, the rows row_stride
// apart. The sums never overlap X, so each sample's additions run as vector operations,
// every feature still summed in sample order.
TESSARK_CLONES("avx512f", "avx2", "default")
void add_rows(const double* first, std::size_t count, std::ptrdiff_t row_stride, std::size_t m,
              double* __restrict out) {
    for (std::size_t i = 0; i < count; ++i) {
        const double* __restrict row = first + static_cast<std::ptrdiff_t>(i) * row_stride;
        for (std::size_t j = 0; j < m; ++j) out[j] += row[j];
    }
}

// out[j] += w_i row_i[j] likewise, and out[m] += w_i.
TESSARK_CLONES("avx512f", "avx2", "default")
void add_weighted_rows(const double* first, std::size_t count, std::ptrdiff_t row_stride,
                       std::size_t m, const double* weights, double* __restrict out) {
    for (std::size_t i = 0; i < count; ++i) {
        const double* __restrict row = first + static_cast<std::ptrdiff_t>(i) * row_stride;
        const double w = weights[i];
        for (std::size_t j = 0; j < m; ++j) out[j] += w * row[j];
        out[m] += w;
    }
}

// The same for any other layout, features kInterleave at a time, so that their independent
// chains of additions overlap instead of each waiting on the one before.
void add_columns(const MatrixView& X, std::size_t begin, std::size_t count, double* out) {
    constexpr std::size_t kInterleave = 8;
    const std::size_t m = X.m();
    for (std::size_t j0 = 0; j0 < m; j0 += kInterleave) {
        const std::size_t width = std::min(kInterleave, m - j0);
        std::ptrdiff_t offset[kInterleave];
        for (std::size_t t = 0; t < kInterleave; ++t) {
            // Short groups repeat their first feature; the repeats are not stored.
            offset[t] = static_cast<std::ptrdiff_t>(t < width ? t : 0) * X.col_stride();
        }
        double group[kInterleave];
        for (std::size_t t = 0; t < kInterleave; ++t) group[t] = out[j0 + (t < width ? t : 0)];
        for (std::size_t i = begin; i < begin + count; ++i) {
            const double* first_value = X.at(i, j0);
            for (std::size_t t = 0; t < kInterleave; ++t) group[t] += first_value[offset[t]];
        }
        for (std::size_t t = 0; t < width; ++t) out[j0 + t] = group[t];
    }
}

// The weighted sums of any layout, feature by feature, then the weights' own sum in out[m].
void add_weighted_columns(const MatrixView& X, std::size_t begin, std::size_t count,
                          const double* weights, double* out) {
    const std::size_t m = X.m();
    for (std::size_t j = 0; j < m; ++j) {
        double sum = out[j];
        for (std::size_t i = begin; i < begin + count; ++i) sum += weights[i] * X(i, j);
        out[j] = sum;
    }
    double total = out[m];
    for (std::size_t i = begin; i < begin + count; ++i) total += weights[i];
    out[m] = total;
}

}  // namespace

// The samples are cut into fixed chunks summed in a fixed order (GroupedSum), each feature's
// values within a group added one by one in sample order whatever the layout, so the means
// depend neither on the layout nor on scheduling; each task streams whole runs of samples.
std::vector<double> column_means(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    if (n == 0 || m == 0) return std::vector<double>(m, 0.0);
    const std::size_t chunk_rows = std::max<std::size_t>(64, kChunkBytes / (8 * m));
    GroupedSum sum(n, chunk_rows, m);
    const bool by_rows = m > 1 && X.col_stride() == 1;
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        if (by_rows) {
            add_rows(X.at(begin, 0), end - begin, X.row_stride(), m, sum.partial(group));
        } else {
            add_columns(X, begin, end - begin, sum.partial(group));
        }
    });
    std::vector<double> mean = sum.total();
    const double inv_n = 1.0 / static_cast<double>(n);
    for (double& value : mean) value *= inv_n;
    return mean;
}

std::vector<double> weighted_column_means(const MatrixView& X, const double* weights,
                                          double& total) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t chunk_rows = std::max<std::size_t>(64, kChunkBytes / (8 * (m + 1)));
    GroupedSum sum(n, chunk_rows, m + 1);
    const bool by_rows = m > 1 && X.col_stride() == 1;
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        if (by_rows) {
            add_weighted_rows(X.at(begin, 0), end - begin, X.row_stride(), m, weights + begin,
                              sum.partial(group));
        } else {
            add_weighted_columns(X, begin, end - begin, weights, sum.partial(group));
        }
    });
    std::vector<double> mean = sum.total();
    total = mean[m];
    mean.resize(m);
    if (total > 0.0)
        for (double& value : mean) value /= total;
    return mean;
}

}  // namespace tessark
