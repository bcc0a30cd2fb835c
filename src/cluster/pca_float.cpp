#include "cluster/pca_float.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cluster/pca_steps.hpp"
#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/ordered_sum.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

constexpr const char* kTooFewSamples = "PCA: X must have at least two samples";
constexpr const char* kNotFinite = "PCA: X contains NaN or infinity";
// Rows of a chunk of the ordered sums.
constexpr std::size_t kChunk = 4 * kRowBlock;
// Doubles of a task's gathered rows, at most.
constexpr std::size_t kBuffer = std::size_t(1) << 18;

// Calls body(group, first, count, rows) for consecutive blocks of up to kRowBlock samples
// (fewer for wide rows, so that a task's buffer stays near kBuffer doubles), rows holding
// the block's samples less shift (null: X itself) as count rows of m doubles: the chunks
// of grouped in parallel, each chunk's blocks in order, BLAS on one thread (set once
// around the loop: switching OpenBLAS's threads per chunk costs more than a chunk's work).
template <typename Body>
void for_each_grouped_block(const FloatMatrixView& X, const double* shift,
                            const GroupedSum& grouped, Body&& body) {
    const std::size_t m = X.m();
    const std::size_t block =
        std::clamp<std::size_t>(kBuffer / std::max<std::size_t>(m, 1), 16, kRowBlock);
    const blas::SingleThreaded single_threaded_blas;
    grouped.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        std::vector<double> rows(block * m);
        for (std::size_t first = begin; first < end; first += block) {
            const std::size_t count = std::min(block, end - first);
            gather_row_block(X, shift, first, count, m, rows.data());
            body(group, first, count, static_cast<const double*>(rows.data()));
        }
    });
}

// The column means and the total variance (divisor n - 1), in two ordered passes.
void set_moments(const FloatMatrixView& X, PCADecomposition& out) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n >= 2, kTooFewSamples);
    GroupedSum sums(n, kChunk, m);
    for_each_grouped_block(
        X, nullptr, sums,
        [&](std::size_t group, std::size_t, std::size_t count, const double* rows) {
            double* partial = sums.partial(group);
            for (std::size_t s = 0; s < count; ++s)
                for (std::size_t j = 0; j < m; ++j) partial[j] += rows[s * m + j];
        });
    out.mean = sums.total();
    for (double& v : out.mean) {
        v /= static_cast<double>(n);
        require(std::isfinite(v), kNotFinite);
    }
    GroupedSum squares(n, kChunk, 1);
    for_each_grouped_block(
        X, out.mean.data(), squares,
        [&](std::size_t group, std::size_t, std::size_t count, const double* rows) {
            double s = 0.0;
            for (std::size_t t = 0; t < count * m; ++t) s += rows[t] * rows[t];
            *squares.partial(group) += s;
        });
    out.total_variance = squares.total()[0] / static_cast<double>(n - 1);
    require(std::isfinite(out.total_variance), kNotFinite);
}

// C (n x width, column-major) <- Xc B for B (m x width, column-major): each block of rows
// writes its own rows of C.
void centred_times(const FloatMatrixView& X, const std::vector<double>& mean,
                   const std::vector<double>& B, std::size_t width, std::vector<double>& C) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    C.assign(n * width, 0.0);
    const GroupedSum blocks(n, kChunk, 0);
    for_each_grouped_block(
        X, mean.data(), blocks,
        [&](std::size_t, std::size_t first, std::size_t count, const double* rows) {
            blas::gemm(true, false, count, width, m, 1.0, rows, m, B.data(), m, 0.0,
                       C.data() + first, n);
        });
}

// C (m x width, column-major) <- Xc^T B for B (n x width, column-major), summed over the
// blocks of rows in a fixed order.
void centred_transpose_times(const FloatMatrixView& X, const std::vector<double>& mean,
                             const std::vector<double>& B, std::size_t width,
                             std::vector<double>& C) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    GroupedSum sums(n, kChunk, m * width);
    for_each_grouped_block(
        X, mean.data(), sums,
        [&](std::size_t group, std::size_t first, std::size_t count, const double* rows) {
            blas::gemm(false, false, m, width, count, 1.0, rows, m, B.data() + first, n, 1.0,
                       sums.partial(group), m);
        });
    C = sums.total();
}

}  // namespace

PCADecomposition pca_by_covariance(const FloatMatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n >= 2, kTooFewSamples);
    require_memory(3.0 * static_cast<double>(m) * static_cast<double>(m) * sizeof(double),
                   "PCA: the covariance of " + std::to_string(m) + " features");
    PCADecomposition out;
    set_moments(X, out);
    GroupedSum scatter(n, kChunk, m * m);
    for_each_grouped_block(
        X, out.mean.data(), scatter,
        [&](std::size_t group, std::size_t, std::size_t count, const double* rows) {
            blas::gemm(false, true, m, m, count, 1.0, rows, m, rows, m, 1.0, scatter.partial(group),
                       m);
        });
    std::vector<double> V = scatter.total();
    const double scale = 1.0 / static_cast<double>(n - 1);
    for (double& v : V) v *= scale;
    axes_from_covariance(std::move(V), m, out);
    return out;
}

PCADecomposition pca_randomized(const FloatMatrixView& X, const RandomizedPCASettings& settings) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n >= 2, kTooFewSamples);
    check_randomized_start(settings, n, m);
    PCADecomposition out;
    set_moments(X, out);
    // A is the centred data, or its transpose when samples are fewer than features.
    const bool transposed = n < m;
    const std::size_t width = settings.width;
    const auto times = [&](bool transpose_x, const std::vector<double>& B, std::vector<double>& C) {
        if (transpose_x) {
            centred_transpose_times(X, out.mean, B, width, C);
        } else {
            centred_times(X, out.mean, B, width, C);
        }
    };
    randomized_axes(
        n, m, settings,
        [&](const std::vector<double>& Q, std::vector<double>& Y) { times(transposed, Q, Y); },
        [&](const std::vector<double>& P, std::vector<double>& Z) { times(!transposed, P, Z); },
        out);
    return out;
}

}  // namespace tessark
