#include "cluster/pca_sparse.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "cluster/pca_steps.hpp"
#include "core/checks.hpp"
#include "core/sparse_products.hpp"

namespace tessark {
namespace {

constexpr const char* kTooFewSamples = "PCA: X must have at least two samples";
constexpr const char* kNotFinite = "PCA: X contains NaN or infinity";

// The column means, and the sum of the column variances (divisor n - 1) for the randomized
// decomposition (the covariance's trace gives it otherwise).
void set_moments(const SparseView<double>& X, PCADecomposition& out) {
    require(X.n() >= 2, kTooFewSamples);
    const double n = static_cast<double>(X.n());
    out.mean = sparse_column_sums(X, nullptr, false);
    const std::vector<double> squares = sparse_column_sums(X, nullptr, true);
    out.total_variance = 0.0;
    for (std::size_t j = 0; j < X.m(); ++j) {
        out.mean[j] /= n;
        require(std::isfinite(out.mean[j]), kNotFinite);
        // Rounding can leave a constant column's sum of squares a hair below n mean^2.
        out.total_variance += std::max(0.0, squares[j] - n * out.mean[j] * out.mean[j]);
    }
    out.total_variance /= n - 1.0;
    require(std::isfinite(out.total_variance), kNotFinite);
}

// C (rows x width, column-major) <- Xc B, or Xc^T B when transpose_x, for B (inner x
// width, column-major) and Xc the implicitly centred X:
//   Xc B = X B - 1 (mean^T B),  Xc^T B = X^T B - mean (1^T B).
void centred_times(const SparseView<double>& X, const std::vector<double>& mean, bool transpose_x,
                   const std::vector<double>& B, std::size_t width, std::vector<double>& C) {
    const std::size_t rows = transpose_x ? X.m() : X.n();
    const std::size_t inner = transpose_x ? X.n() : X.m();
    // The sparse products take and give row-major operands.
    std::vector<double> b(inner * width);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t r = 0; r < inner; ++r) b[r * width + c] = B[c * inner + r];
    }
    std::vector<double> product(rows * width);
    if (transpose_x) {
        sparse_transpose_times(X, b.data(), width, width, product.data(), width);
    } else {
        sparse_times(X, b.data(), width, width, product.data(), width);
    }
    // The correction is rank one: a column of the product less a multiple of the mean (or
    // of ones).
    std::vector<double> shift(width, 0.0);
    for (std::size_t c = 0; c < width; ++c) {
        double s = 0.0;
        for (std::size_t r = 0; r < inner; ++r)
            s += (transpose_x ? 1.0 : mean[r]) * B[c * inner + r];
        shift[c] = s;
    }
    C.resize(rows * width);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            C[c * rows + r] = product[r * width + c] - (transpose_x ? mean[r] : 1.0) * shift[c];
        }
    }
}

}  // namespace

PCADecomposition pca_by_covariance(const SparseView<double>& X) {
    const std::size_t m = X.m();
    // The m x m covariance and its eigenvectors: refused up front when they cannot fit.
    require_memory(3.0 * static_cast<double>(m) * static_cast<double>(m) * sizeof(double),
                   "PCA: the covariance of " + std::to_string(m) + " features");
    PCADecomposition out;
    set_moments(X, out);
    const double n = static_cast<double>(X.n());
    std::vector<double> V = sparse_gram(X);
    const double scale = 1.0 / (n - 1.0);
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = 0; b < m; ++b) {
            V[a * m + b] = (V[a * m + b] - n * out.mean[a] * out.mean[b]) * scale;
        }
    }
    axes_from_covariance(std::move(V), m, out);
    return out;
}

PCADecomposition pca_randomized(const SparseView<double>& X,
                                const RandomizedPCASettings& settings) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    check_randomized_start(settings, n, m);
    PCADecomposition out;
    set_moments(X, out);
    const bool transposed = n < m;
    const std::size_t width = settings.width;
    randomized_axes(
        n, m, settings,
        [&](const std::vector<double>& Q, std::vector<double>& Y) {
            centred_times(X, out.mean, transposed, Q, width, Y);
        },
        [&](const std::vector<double>& P, std::vector<double>& Z) {
            centred_times(X, out.mean, !transposed, P, width, Z);
        },
        out);
    return out;
}

}  // namespace tessark
