#include "cluster/pca_sparse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cluster/pca_steps.hpp"
#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/lapack.hpp"
#include "core/sparse_products.hpp"
#include "core/summaries.hpp"

namespace tessark {
namespace {

constexpr const char* kTooFewSamples = "PCA: X must have at least two samples";
constexpr const char* kNotFinite = "PCA: X contains NaN or infinity";
// Blocks of the Krylov basis the truncated decomposition builds before each restart.
constexpr std::size_t kKrylovDepth = 4;

// The column means, and the sum of the column variances (divisor n - 1) for the randomized
// decomposition (the covariance's trace gives it otherwise).
template <typename T>
void set_moments(const SparseView<T>& X, PCADecomposition& out) {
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
template <typename T>
void centred_times(const SparseView<T>& X, const std::vector<double>& mean, bool transpose_x,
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

// The squared singular values of the rows x width matrix Z (column-major), descending.
std::vector<double> squared_singular_values(const std::vector<double>& Z, std::size_t rows,
                                            std::size_t width) {
    std::vector<double> gram(width * width, 0.0), values(width);
    {
        const blas::SingleThreaded single_threaded_blas;
        blas::syrk_lower_t(rows, width, 1.0, Z.data(), rows, 0.0, gram.data(), width);
    }
    lapack::check(lapack::symmetric_eigenvalues(width, gram.data(), values.data()),
                  "PCA: the eigenvalues of the basis failed", "syevd");
    std::reverse(values.begin(), values.end());
    return values;
}

// Y (rows x width, column-major) <- an orthonormal basis of its columns' part orthogonal
// to the first `used` orthonormal columns of V (rows x used): projected out twice, as one
// pass loses orthogonality to rounding, then orthonormalised.
void orthonormalize_against(const double* V, std::size_t rows, std::size_t used,
                            std::vector<double>& Y, std::size_t width) {
    if (used > 0) {
        std::vector<double> coefficients(used * width);
        const blas::SingleThreaded single_threaded_blas;
        for (int pass = 0; pass < 2; ++pass) {
            blas::gemm(true, false, used, width, rows, 1.0, V, rows, Y.data(), rows, 0.0,
                       coefficients.data(), used);
            blas::gemm(false, false, rows, width, used, -1.0, V, rows, coefficients.data(), used,
                       1.0, Y.data(), rows);
        }
    }
    normalize_basis(PowerNormalizer::QR, rows, width, Y);
}

// The first `width` right singular directions of B, given Bt = B^T (cols x basis): an
// orthonormal basis of Bt's leading left singular vectors (cols x width).
std::vector<double> leading_directions(const std::vector<double>& Bt, std::size_t cols,
                                       std::size_t basis, std::size_t width) {
    std::vector<double> copy = Bt, s(basis), U(cols * basis), Vt(basis * basis);
    lapack::check(lapack::thin_svd(cols, basis, copy.data(), s.data(), U.data(), Vt.data()),
                  "PCA: the singular value decomposition failed", "gesdd");
    U.resize(cols * width);
    return U;
}

}  // namespace

template <typename T>
PCADecomposition pca_by_covariance(const SparseView<T>& X) {
    const std::size_t m = X.m();
    require(X.n() >= 2, kTooFewSamples);
    // The m x m covariance and its eigenvectors: refused up front when they cannot fit.
    require_memory(3.0 * static_cast<double>(m) * static_cast<double>(m) * sizeof(double),
                   "PCA: the covariance of " + std::to_string(m) + " features");
    ColumnMoments moments = column_moments(X);
    PCADecomposition out;
    out.mean = std::move(moments.mean);
    for (const double v : out.mean) require(std::isfinite(v), kNotFinite);
    const double scale = 1.0 / static_cast<double>(X.n() - 1);
    for (double& v : moments.scatter) v *= scale;
    axes_from_covariance(std::move(moments.scatter), m, out);
    return out;
}

template <typename T>
PCADecomposition pca_randomized(const SparseView<T>& X,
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

template <typename T>
bool pca_truncated(const SparseView<T>& X, const RandomizedPCASettings& settings, double tol,
                   std::size_t max_iter, PCADecomposition& out, std::size_t* iterations) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    check_randomized_start(settings, n, m);
    set_moments(X, out);
    const bool transposed = n < m;
    const std::size_t rows = transposed ? m : n;
    const std::size_t cols = transposed ? n : m;
    const std::size_t width = settings.width;
    const std::size_t k = settings.n_components;
    // Blocks of the Krylov basis per restart: as deep as the smaller dimension allows.
    const std::size_t depth = std::max<std::size_t>(1, std::min(kKrylovDepth, cols / width));
    const std::size_t basis = depth * width;
    std::vector<double> Q = settings.start, V(rows * basis), Bt, Y, Z, previous;
    normalize_basis(PowerNormalizer::QR, cols, width, Q);
    bool converged = false;
    std::size_t it = 0;
    while (it < max_iter) {
        ++it;
        // V = an orthonormal basis of [A Q, (A A^T) A Q, ...], block by block.
        centred_times(X, out.mean, transposed, Q, width, Y);
        for (std::size_t d = 0; d < depth; ++d) {
            if (d > 0) {
                centred_times(X, out.mean, !transposed, Y, width, Z);
                centred_times(X, out.mean, transposed, Z, width, Y);
            }
            orthonormalize_against(V.data(), rows, d * width, Y, width);
            std::copy(Y.begin(), Y.end(),
                      V.begin() + static_cast<std::ptrdiff_t>(d * rows * width));
        }
        // Rayleigh-Ritz: the singular values of B = V^T A estimate the leading ones.
        centred_times(X, out.mean, !transposed, V, basis, Bt);  // cols x basis
        std::vector<double> values = squared_singular_values(Bt, cols, basis);
        if (!previous.empty()) {
            double change = 0.0;
            for (std::size_t c = 0; c < k; ++c) {
                change = std::max(change, std::fabs(values[c] - previous[c]));
            }
            if (change <= tol * std::max(values[0], std::numeric_limits<double>::min())) {
                converged = true;
                break;
            }
        }
        previous = std::move(values);
        // Restart from the leading right singular vectors of B: the columns of A^T V Ub,
        // up to scale, orthonormalised.
        Q = leading_directions(Bt, cols, basis, width);
    }
    *iterations = it;
    axes_from_projection(V, Bt, rows, cols, basis, k, transposed, n, out);
    return converged;
}

#define TESSARK_SPARSE_PCA(T)                                                                     \
    template PCADecomposition pca_by_covariance(const SparseView<T>&);                           \
    template PCADecomposition pca_randomized(const SparseView<T>&, const RandomizedPCASettings&); \
    template bool pca_truncated(const SparseView<T>&, const RandomizedPCASettings&, double,      \
                                std::size_t, PCADecomposition&, std::size_t*);
TESSARK_SPARSE_PCA(float)
TESSARK_SPARSE_PCA(double)
#undef TESSARK_SPARSE_PCA

}  // namespace tessark
