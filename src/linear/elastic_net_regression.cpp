/*
 * Fits an elastic net by reducing the data to a Gram system and passing it to the solver chosen at
 * construction. The fit checks its inputs, dispatches on the mode and stores the returned
 * coefficients in model_, which the predict overloads then read. The remaining public methods
 * forward to the shared sparse routines with this model's own settings.
 */
#include "linear/elastic_net_regression.hpp"

#include <cmath>
#include <stdexcept>

#include "core/checks.hpp"

namespace tessark {

ElasticnetRegression::ElasticnetRegression(double lambda1, double lambda2, int max_iter, double tol,
                                           ElasticNetSolverMode mode, double admm_rho,
                                           bool penalize_bias)
    : lambda1_(lambda1),
      lambda2_(lambda2),
      max_iter_(max_iter),
      tol_(tol),
      mode_(mode),
      admm_rho_(admm_rho),
      penalize_bias_(penalize_bias) {
    require(max_iter > 0, "max_iter must be > 0");
    require(tol > 0.0, "tol must be > 0");  // NaN fails too
    // A NaN or infinite lambda turns every step into NaN or zeroes the model silently.
    require(std::isfinite(lambda1), "lambda1 must be finite");
    require(std::isfinite(lambda2), "lambda2 must be finite");
    // The comparison already rejects NaN, but infinity would pass it, hence the second test.
    require(admm_rho > 0.0 && std::isfinite(admm_rho), "admm_rho must be > 0 and finite");
}

void ElasticnetRegression::fit(const std::vector<double>& X, const std::vector<double>& y,
                               std::size_t n, std::size_t m) {
    sparse::check_fit_inputs(X, y, n, m);
    const int ni = static_cast<int>(n);
    const int mi = static_cast<int>(m);
    switch (mode_) {
        case ElasticNetSolverMode::FISTA:
            // The solver finishes before assign is called, so a solver that throws leaves the
            // previous model in place.
            model_.assign(fitFISTA(X.data(), ni, mi, y.data()));
            return;
        case ElasticNetSolverMode::ADMM:
            model_.assign(fitADMM(X.data(), ni, mi, y.data()));
            return;
    }
    // Reached only when mode_ holds a value outside the enumeration, such as an integer cast to
    // it; the constructor does not check the mode.
    throw std::runtime_error("Unsupported solver mode");
}

std::vector<double> ElasticnetRegression::predict(const std::vector<double>& X, std::size_t n,
                                                  std::size_t m) {
    return model_.predict(X, n, m);
}

std::vector<double> ElasticnetRegression::predict(const MatrixView& X) {
    return model_.predict(X);
}

std::vector<double> ElasticnetRegression::augmentWithBias(const double* X, int n, int m) const {
    return sparse::design_matrix(X, n, m);
}

double ElasticnetRegression::computeLipschitzConstant(const std::vector<double>& A, std::size_t n,
                                                      std::size_t d) const {
    // Passes on lambda2_ but not lambda1_, since the L1 term is not part of the smooth function
    // whose gradient this constant bounds.
    return sparse::lipschitz_constant(A, n, d, lambda2_);
}

void ElasticnetRegression::softThreshold(const std::vector<double>& in, std::vector<double>& out,
                                         std::size_t d, double t) const {
    // The threshold comes from the caller; lambda1_ is not applied here.
    sparse::soft_threshold(in, out, d, t, penalize_bias_);
}

std::vector<double> ElasticnetRegression::fitFISTA(const double* X, int n, int m,
                                                   const double* y) const {
    // The system is formed once per fit, and the solver receives it in place of X and y.
    const auto sys =
        sparse::gram_system(X, y, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    return sparse::fista(sys, penalty(), {max_iter_, tol_});
}

std::vector<double> ElasticnetRegression::fitADMM(const double* X, int n, int m,
                                                  const double* y) const {
    const auto sys =
        sparse::gram_system(X, y, static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    // admm_rho_ is used only on this path; FISTA fits do not depend on it.
    return sparse::admm(sys, penalty(), admm_rho_, {max_iter_, tol_});
}

}  // namespace tessark
