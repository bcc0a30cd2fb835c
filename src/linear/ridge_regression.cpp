/*
 * Fits ridge regression directly: it forms the normal equations of the data with a column of ones
 * appended, adds lambda_ to the diagonal and solves by Cholesky. The vector overloads check sizes
 * and wrap their data in a column-major view, so the view overloads do the actual work. The
 * weights and bias are stored only once the solution has passed its finiteness checks, so a failed
 * fit keeps the earlier model.
 */
#include "linear/ridge_regression.hpp"

#include <lapacke.h>

#include <stdexcept>

#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "core/lapack.hpp"

namespace tessark {
namespace {

constexpr const char* kBadDimensions = "Invalid dimensions for X";
constexpr const char* kSizeMismatch = "Input size does not match dimensions";
constexpr const char* kFeatureMismatch = "Feature dimension does not match the trained model";
constexpr PredictMessages kPredictMessages{kBadDimensions, kFeatureMismatch, kSizeMismatch};
constexpr const char* kTooLarge = "Input too large: n * (m + 1) must not exceed 2147483647";

}  // namespace

RidgeRegression::RidgeRegression(double lambda, bool penalize_bias)
    : lambda_(lambda), penalize_bias_(penalize_bias) {
    // A NaN lambda passes here; the factorisation in fit then fails on it.
    if (lambda <= 0.0) throw std::invalid_argument("lambda must be > 0");
}

std::vector<double> RidgeRegression::augmentWithBias(const double* X, int n, int m) const {
    return design_matrix(X, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
}

void RidgeRegression::fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                          std::size_t m) {
    require(n != 0 && m != 0, kBadDimensions);
    require(fits_int32(n, m + 1), kTooLarge);
    // The length of X has to be checked here, since the view built below carries only a pointer
    // and the dimensions.
    require(holds_exactly(X, n, m) && y.size() == n, kSizeMismatch);
    fit(MatrixView::column_major(X.data(), n, m), y);
}

void RidgeRegression::fit(const MatrixView& X, const std::vector<double>& y) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n != 0 && m != 0, kBadDimensions);
    require(fits_int32(n, m + 1), kTooLarge);
    require(y.size() == n, kSizeMismatch);

    const std::size_t d = m + 1;
    std::vector<double> G;
    std::vector<double> r;
    normal_equations(X, y.data(), G, r);
    // Scanning the d x d system is cheaper than scanning all of X when n is large. The data
    // themselves are scanned only after a failure, to tell bad input from overflow.
    if (!normal_equations_finite(G, r)) {
        require(all_finite(X) && all_finite(y), "Input contains NaN or infinity");
        throw std::invalid_argument("Input values too large: A^T A or A^T y overflows");
    }
    // Leaving the bias unpenalised still gives a positive definite matrix in exact arithmetic:
    // lambda_ > 0 covers the weights, and the column of ones contributes n > 0 for the bias.
    const std::size_t penalised = penalize_bias_ ? d : d - 1;
    // Diagonal entry k sits at k * (d + 1). With m = 2, d is 3 and the entries are 0, 4 and 8, the
    // last being the bias, reached only when penalize_bias_ is set.
    for (std::size_t k = 0; k < penalised; ++k) G[k * (d + 1)] += lambda_;

    // The factor replaces G and the solve then replaces r, so from here on r holds the m weights
    // followed by the bias, no longer A^T y.
    lapack::check(lapack::cholesky(d, G.data()),
                  "Cholesky factorization failed in ridge regression");
    lapack::check(lapack::cholesky_solve(d, G.data(), r.data()),
                  "Solving linear system failed in ridge regression");
    require_finite_learned(r.data(), m, "RidgeRegression", "weights");
    require_finite_learned(r[m], "RidgeRegression", "bias");
    // The bias must be read before the resize, which drops it from r.
    bias_ = r[m];
    r.resize(m);
    weights_ = std::move(r);
}

std::vector<double> RidgeRegression::predict(const std::vector<double>& X, std::size_t n,
                                             std::size_t m) {
    require_predict_input(X, n, m, weights_.size(), kPredictMessages);
    return predict(MatrixView::column_major(X.data(), n, m));
}

std::vector<double> RidgeRegression::predict(const MatrixView& X) {
    require_predict_input(X.n(), X.m(), weights_.size(), kPredictMessages);
    return linear_predict(X, weights_, bias_);
}

}  // namespace tessark
