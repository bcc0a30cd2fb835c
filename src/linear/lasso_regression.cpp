#include "linear/lasso_regression.hpp"

#include <cmath>
#include <stdexcept>

#include "core/checks.hpp"

namespace tessark {

LassoRegression::LassoRegression(double lambda, int max_iter, double tol, LassoSolverMode mode,
                                 double admm_rho, bool penalize_bias)
    : lambda_(lambda),
      max_iter_(max_iter),
      tol_(tol),
      mode_(mode),
      admm_rho_(admm_rho),
      penalize_bias_(penalize_bias) {
    // Written as negations so that NaN fails too: a NaN lambda would zero every penalised
    // weight and a NaN tol would stop after one step, both without a word.
    require(lambda >= 0.0, "lambda must be >= 0");
    require(max_iter > 0, "max_iter must be > 0");
    require(tol > 0.0, "tol must be > 0");
    require(admm_rho > 0.0 && std::isfinite(admm_rho), "admm_rho must be > 0 and finite");
}

void LassoRegression::fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                          std::size_t m) {
    sparse::check_fit_inputs(X, y, n, m);
    const int ni = static_cast<int>(n);
    const int mi = static_cast<int>(m);
    switch (mode_) {
        case LassoSolverMode::FISTA:
            model_.assign(fitFISTA(X.data(), ni, mi, y.data()));
            return;
        case LassoSolverMode::ADMM:
            model_.assign(fitADMM(X.data(), ni, mi, y.data()));
            return;
    }
    throw std::runtime_error("Unsupported solver mode");
}

std::vector<double> LassoRegression::predict(const std::vector<double>& X, std::size_t n,
                                             std::size_t m) {
    return model_.predict(X, n, m);
}

std::vector<double> LassoRegression::predict(const MatrixView& X) {
    return model_.predict(X);
}

std::vector<double> LassoRegression::augmentWithBias(const double* X, int n, int m) const {
    return sparse::design_matrix(X, n, m);
}

double LassoRegression::computeLipschitzConstant(const std::vector<double>& A, std::size_t n,
                                                 std::size_t d) const {
    return sparse::lipschitz_constant(A, n, d, 0.0);
}

void LassoRegression::softThreshold(const std::vector<double>& in, std::vector<double>& out,
                                    std::size_t d, double t) const {
    sparse::soft_threshold(in, out, d, t, penalize_bias_);
}

std::vector<double> LassoRegression::fitFISTA(const double* X, int n, int m,
                                              const double* y) const {
    const auto sys =
        sparse::gram_system(X, y, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    return sparse::fista(sys, penalty(), {max_iter_, tol_});
}

std::vector<double> LassoRegression::fitADMM(const double* X, int n, int m, const double* y) const {
    const auto sys =
        sparse::gram_system(X, y, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    return sparse::admm(sys, penalty(), admm_rho_, {max_iter_, tol_});
}

}  // namespace tessark
