#include "linear/least_squares_solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/design_matrix.hpp"
#include "core/gram.hpp"
#include "core/lapack.hpp"

namespace tessark {
namespace {

// Solves L c = b in place for the d x d matrix in L (lower triangle, column-major), by
// Cholesky, accepted only when no squared pivot falls below floor: then the factor
// determines every direction. False, with b unchanged, otherwise.
bool well_conditioned_solve(std::vector<double> L, std::size_t d, double floor,
                            std::vector<double>& b) {
    if (lapack::cholesky(d, L.data()) != 0) return false;
    for (std::size_t i = 0; i < d; ++i) {
        const double pivot = L[i * d + i];
        if (!(pivot * pivot > floor)) return false;
    }
    std::vector<double> x = b;
    if (lapack::cholesky_solve(d, L.data(), x.data()) != 0) return false;
    for (const double v : x)
        if (!std::isfinite(v)) return false;
    b = std::move(x);
    return true;
}

// Solves (S + alpha I) c = b for the symmetric positive semi-definite d x d matrix S
// (lower triangle, column-major), one right-hand side per alpha.
class ShiftedSolver {
  public:
    ShiftedSolver(std::vector<double> S, std::size_t d) : S_(std::move(S)), d_(d) {
        for (std::size_t i = 0; i < d_; ++i) scale_ = std::max(scale_, S_[i * d_ + i]);
    }

    std::vector<double> solve(double alpha, std::vector<double> b) {
        if (alpha > 0.0 && cholesky_solve(alpha, b)) return b;
        return eigen_solve(alpha, b);
    }

  private:
    bool cholesky_solve(double alpha, std::vector<double>& b) const {
        std::vector<double> L = S_;
        for (std::size_t i = 0; i < d_; ++i) L[i * d_ + i] += alpha;
        // A squared pivot at 1e-10 of the largest diagonal value is at the level of
        // rounding in X^T X.
        return well_conditioned_solve(std::move(L), d_, 1e-10 * (scale_ + alpha), b);
    }

    std::vector<double> eigen_solve(double alpha, const std::vector<double>& b) {
        if (values_.empty()) {
            vectors_ = S_;
            values_.resize(d_);
            lapack::check(lapack::symmetric_eigenvectors(d_, vectors_.data(), values_.data()),
                          "least squares: the eigendecomposition did not converge");
        }
        const double top = d_ > 0 ? std::max(values_.back(), 0.0) : 0.0;
        const double cutoff =
            static_cast<double>(d_) * std::numeric_limits<double>::epsilon() * top;
        std::vector<double> x(d_, 0.0);
        for (std::size_t k = 0; k < d_; ++k) {
            if (!(values_[k] > cutoff)) continue;
            const double* v = vectors_.data() + k * d_;
            double projection = 0.0;
            for (std::size_t i = 0; i < d_; ++i) projection += v[i] * b[i];
            projection /= values_[k] + alpha;
            for (std::size_t i = 0; i < d_; ++i) x[i] += projection * v[i];
        }
        return x;
    }

    std::vector<double> S_;
    std::size_t d_;
    double scale_ = 0.0;
    std::vector<double> values_;
    std::vector<double> vectors_;
};

std::vector<double> tall_solve(const MatrixView& X, const double* shift,
                               const std::vector<double>& Y, const std::vector<double>& alphas,
                               const double* row_scale) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t t = alphas.size();
    std::vector<const double*> targets(t);
    for (std::size_t k = 0; k < t; ++k) targets[k] = Y.data() + k * n;
    // [X - shift, Y]^T [X - shift, Y]: the Gram matrix, then X^T y_k in the rows below it.
    const std::size_t w = m + t;
    const std::vector<double> A = augmented_gram(X, shift, targets, row_scale);
    std::vector<double> G(m * m);
    std::vector<double> Q(m * t);
    for (std::size_t j = 0; j < m; ++j) {
        std::copy(A.begin() + j * w, A.begin() + j * w + m, G.begin() + j * m);
        for (std::size_t k = 0; k < t; ++k) Q[k * m + j] = A[j * w + m + k];
    }
    return ridge_from_gram(std::move(G), m, Q, alphas);
}

std::vector<double> wide_solve(const MatrixView& X, const double* shift,
                               const std::vector<double>& Y, const std::vector<double>& alphas,
                               const double* row_scale) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t t = alphas.size();
    const std::vector<double> Xc = to_column_major(X, shift, row_scale);
    // The kernel (X - shift)(X - shift)^T is the Gram matrix of the transposed data.
    const MatrixView transposed(Xc.data(), m, n, static_cast<std::ptrdiff_t>(n), 1);
    ShiftedSolver solver(augmented_gram(transposed, nullptr, {}), n);
    std::vector<double> W(t * m);
    const blas::SingleThreaded single_threaded_blas;
    for (std::size_t k = 0; k < t; ++k) {
        std::vector<double> target(Y.begin() + k * n, Y.begin() + (k + 1) * n);
        if (row_scale != nullptr)
            for (std::size_t i = 0; i < n; ++i) target[i] *= row_scale[i];
        const std::vector<double> dual = solver.solve(alphas[k], std::move(target));
        // w = (X - shift)^T c
        blas::gemv_t(n, m, 1.0, Xc.data(), n, dual.data(), 0.0, W.data() + k * m);
    }
    return W;
}

}  // namespace

std::vector<double> ridge_from_gram(std::vector<double> G, std::size_t m,
                                    const std::vector<double>& Q,
                                    const std::vector<double>& alphas) {
    const std::size_t t = alphas.size();
    if (G.size() != m * m || Q.size() != m * t)
        throw std::invalid_argument("least squares: G must be m x m and Q m x n_alphas");
    ShiftedSolver solver(std::move(G), m);
    std::vector<double> W(t * m);
    for (std::size_t k = 0; k < t; ++k) {
        const std::vector<double> weights = solver.solve(
            alphas[k], std::vector<double>(Q.begin() + k * m, Q.begin() + (k + 1) * m));
        std::copy(weights.begin(), weights.end(), W.begin() + k * m);
    }
    return W;
}

std::vector<double> ridge_coefficients(const MatrixView& X, const double* shift,
                                       const std::vector<double>& Y,
                                       const std::vector<double>& alphas, const double* row_scale) {
    if (Y.size() != X.n() * alphas.size())
        throw std::invalid_argument("least squares: Y must hold one column of n values per alpha");
    return X.n() >= X.m() ? tall_solve(X, shift, Y, alphas, row_scale)
                          : wide_solve(X, shift, Y, alphas, row_scale);
}

bool ridge_with_intercept(const MatrixView& X, const std::vector<double>& y, double alpha,
                          std::vector<double>& weights, double& bias, const double* row_scale) {
    const std::size_t m = X.m();
    const std::size_t d = m + 1;
    if (y.size() != X.n()) throw std::invalid_argument("least squares: y must hold n values");
    std::vector<double> G;
    std::vector<double> r;
    normal_equations(X, y.data(), G, r, nullptr, row_scale);
    if (!normal_equations_finite(G, r))
        throw std::invalid_argument("Input values too large: X^T X or X^T y overflows");
    double scale = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        G[k * (d + 1)] += alpha;
        scale = std::max(scale, G[k * (d + 1)]);
    }
    scale = std::max(scale, G[m * (d + 1)]);
    // Uncentred, the mean of every feature lies in X^T X beside its spread, and the
    // intercept's direction is the worse conditioned for it: pivots above 1e-7 of the
    // largest diagonal value keep the solve to about 8 digits; below that the centred
    // solve answers.
    if (!well_conditioned_solve(std::move(G), d, 1e-7 * scale, r)) return false;
    bias = r[m];
    r.resize(m);
    weights = std::move(r);
    return true;
}

}  // namespace tessark
