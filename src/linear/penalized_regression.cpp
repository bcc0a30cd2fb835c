/*
 * Solves least squares with L1 and L2 penalties by one of two iterative solvers picked by solver_,
 * 0 for FISTA and 1 for ADMM. Inputs are checked first, then the data are reduced to a Gram
 * system, the solver runs on that, and the coefficients land in model_, which the predict calls
 * read. The plain fits go through fit_columns and need packed column-major data, while fit_centred
 * builds its system straight from the view and goes through fit_system. model_ is assigned only
 * after a solver has returned, so a fit that throws leaves the previous model in place.
 */
#include "linear/penalized_regression.hpp"

#include <stdexcept>

#include "core/checks.hpp"
#include "core/design_matrix.hpp"

namespace tessark {

void PenalizedRegression::fit(const std::vector<double>& X, const std::vector<double>& y,
                              std::size_t n, std::size_t m) {
    sparse::check_fit_inputs(X, y, n, m);
    fit_columns(X.data(), n, m, y);
}

void PenalizedRegression::fit(const MatrixView& X, const std::vector<double>& y) {
    sparse::check_fit_inputs(X, y);
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    if (X.packed_columns()) {
        fit_columns(X.data(), n, m, y);
    } else {
        // The column-major copy is a temporary that lives until the end of this full expression,
        // so the pointer stays valid for the whole solve. Storing the pointer first and calling
        // later would leave it dangling.
        fit_columns(to_column_major(X).data(), n, m, y);
    }
}

void PenalizedRegression::fit_centred(const MatrixView& X, const std::vector<double>& y,
                                      const std::vector<double>& offsets) {
    sparse::check_fit_inputs(X, y);
    // gram_system receives the offsets as a bare pointer and cannot check their count itself.
    require(offsets.size() == X.m(), "Input size does not match dimensions");
    // fit_system rejects an unknown mode too, but only after the Gram system has been built from
    // all the data.
    if (solver_ != 0 && solver_ != 1) throw std::runtime_error("Unsupported solver mode");
    fit_system(sparse::gram_system(X, y.data(), offsets.data()));
}

void PenalizedRegression::fit_system(const sparse::GramSystem& sys) {
    switch (solver_) {
        case 0:
            model_.assign(sparse::fista(sys, penalty_, {max_iter_, tol_}));
            return;
        case 1:
            model_.assign(sparse::admm(sys, penalty_, admm_rho_, {max_iter_, tol_}));
            return;
        default:
            throw std::runtime_error("Unsupported solver mode");
    }
}

void PenalizedRegression::fit_columns(const double* X, std::size_t n, std::size_t m,
                                      const std::vector<double>& y) {
    // The casts cannot overflow: check_fit_inputs has already bounded n * (m + 1) by 2147483647,
    // and both n and m are non-zero.
    const int ni = static_cast<int>(n);
    const int mi = static_cast<int>(m);
    switch (solver_) {
        case 0:
            model_.assign(fitFISTA(X, ni, mi, y.data()));
            return;
        case 1:
            model_.assign(fitADMM(X, ni, mi, y.data()));
            return;
        default:
            throw std::runtime_error("Unsupported solver mode");
    }
}

std::vector<double> PenalizedRegression::predict(const std::vector<double>& X, std::size_t n,
                                                 std::size_t m) {
    return model_.predict(X, n, m);
}

std::vector<double> PenalizedRegression::predict(const MatrixView& X) {
    return model_.predict(X);
}

std::vector<double> PenalizedRegression::augmentWithBias(const double* X, int n, int m) const {
    return design_matrix(X, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
}

double PenalizedRegression::computeLipschitzConstant(const std::vector<double>& A, std::size_t n,
                                                     std::size_t d) const {
    return sparse::lipschitz_constant(A, n, d, penalty_.l2);
}

void PenalizedRegression::softThreshold(const std::vector<double>& in, std::vector<double>& out,
                                        std::size_t d, double t) const {
    sparse::soft_threshold(in, out, d, t, penalty_.penalize_bias);
}

std::vector<double> PenalizedRegression::fitFISTA(const double* X, int n, int m,
                                                  const double* y) const {
    const auto sys =
        sparse::gram_system(X, y, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    return sparse::fista(sys, penalty_, {max_iter_, tol_});
}

std::vector<double> PenalizedRegression::fitADMM(const double* X, int n, int m,
                                                 const double* y) const {
    const auto sys =
        sparse::gram_system(X, y, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    // admm_rho_ is added to the diagonal of the factorised matrix and also divides the L1
    // threshold: l1 = 2 with rho = 4 thresholds at 0.5.
    return sparse::admm(sys, penalty_, admm_rho_, {max_iter_, tol_});
}

}  // namespace tessark
