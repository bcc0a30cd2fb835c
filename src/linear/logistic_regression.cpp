#include "linear/logistic_regression.hpp"

#include <cmath>
#include <stdexcept>

#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "core/parallel.hpp"
#include "linear/logistic_loss.hpp"
#include "optim/lbfgs.hpp"
#include "optim/newton_cg.hpp"

namespace tessark {
namespace {

constexpr const char* kSizeMismatch = "Input size does not match dimensions";

void check_training_input(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                          std::size_t m) {
    require(fits_int32(n, m + 1), "Input too large: n * (m + 1) must not exceed 2147483647");
    require(X.size() == n * m, kSizeMismatch);
    if (y.size() != n) throw std::runtime_error("y size does not match n");
    require(all_finite(X) && all_finite(y), "Input contains NaN or infinity");
}

// Settings with which a line search could not make progress: a factor outside (0, 1) never
// shrinks the step (or flips its sign), a non-finite first step never gives a usable point.
void check_line_search(double alpha_init, double rho) {
    require(rho > 0.0 && rho < 1.0, "ls_rho must lie strictly between 0 and 1");
    require(std::isfinite(alpha_init), "ls_alpha_init must be finite");
}

}  // namespace

LogisticRegression::LogisticRegression(LogisticRegressionSolverType solver, double lambda,
                                       double tol, std::int32_t maxIter, double ls_alpha_init,
                                       double ls_rho, double ls_c, std::int32_t history_size,
                                       std::int32_t lbfgs_k)
    : solver_(solver),
      lambda_(lambda),
      tol_(tol),
      maxIter_(maxIter),
      ls_alpha_init_(ls_alpha_init),
      ls_rho_(ls_rho),
      ls_c_(ls_c),
      history_size_(history_size),
      lbfgs_k_(lbfgs_k) {}

void LogisticRegression::fit(const std::vector<double>& X, const std::vector<double>& y,
                             std::size_t n, std::size_t m) {
    switch (solver_) {
        case LogisticRegressionSolverType::LBFGS:
        case LogisticRegressionSolverType::CD:
            fit_lbfgs(X, y, n, m);
            return;
        case LogisticRegressionSolverType::NEWTON:
            fit_newton(X, y, n, m);
            return;
    }
    throw std::runtime_error("Unknown solver type.");
}

void LogisticRegression::fit_lbfgs(const std::vector<double>& X, const std::vector<double>& y,
                                   std::size_t n, std::size_t m) {
    require(history_size_ >= 1, "history_size must be at least 1");
    check_line_search(ls_alpha_init_, ls_rho_);
    check_training_input(X, y, n, m);
    LogisticLoss loss(X, y, static_cast<std::int32_t>(n), static_cast<std::int32_t>(m + 1),
                      lambda_);
    std::vector<double> theta(m + 1, 0.0);

    const LBFGSOptions options{maxIter_, tol_, history_size_, ls_alpha_init_, ls_rho_, ls_c_};
    const ObjectiveFunction objective = [&loss](const std::vector<double>& x,
                                                std::vector<double>& grad) {
        return loss.loss_and_gradient(x, grad);
    };
    std::int32_t iterations = 0;
    LBFGSOptimizer(options).minimize(theta, objective, &iterations);

    n_iter_ = iterations;
    bias_ = theta[m];
    theta.resize(m);
    weights_ = std::move(theta);
    fitted_ = true;
}

void LogisticRegression::fit_newton(const std::vector<double>& X, const std::vector<double>& y,
                                    std::size_t n, std::size_t m) {
    check_line_search(ls_alpha_init_, ls_rho_);
    check_training_input(X, y, n, m);
    LogisticLoss loss(X, y, static_cast<std::int32_t>(n), static_cast<std::int32_t>(m + 1),
                      lambda_);
    std::vector<double> theta(m + 1, 0.0);

    constexpr std::int32_t kCgMaxIter = 50;
    constexpr double kCgForcing = 0.1;
    const NewtonCGOptions options{maxIter_,       tol_,    kCgMaxIter, tol_, kCgForcing,
                                  ls_alpha_init_, ls_rho_, ls_c_,      false};
    const ObjectiveFunction objective = [&loss](const std::vector<double>& x,
                                                std::vector<double>& grad) {
        return loss.loss_and_gradient(x, grad);
    };
    const HessianVectorProduct hessian =
        [&loss](const std::vector<double>& x, const std::vector<double>& v,
                std::vector<double>& out) { loss.hessian_vector_product(x, v, out); };
    std::int32_t iterations = 0;
    NewtonCGOptimizer(options).minimize(theta, objective, hessian, &iterations);

    n_iter_ = iterations;
    bias_ = theta[m];
    theta.resize(m);
    weights_ = std::move(theta);
    fitted_ = true;
}

std::vector<double> LogisticRegression::scores(const std::vector<double>& X, std::size_t n,
                                               std::size_t m) const {
    require(fitted_, "LogisticRegression is not fitted: call fit before predicting");
    require(m == weights_.size(), "Feature dimension does not match the trained model");
    require(X.size() == n * m, kSizeMismatch);
    require(fits_int32(n, m), "Input too large: n * m must not exceed 2147483647");
    if (n == 0) return {};
    return linear_predict(X.data(), n, m, weights_, bias_);
}

std::vector<double> LogisticRegression::predict(const std::vector<double>& X, std::size_t n,
                                                std::size_t m) {
    std::vector<double> labels = scores(X, n, m);
    for (double& s : labels) s = s >= 0.0 ? 1.0 : 0.0;
    return labels;
}

std::vector<double> LogisticRegression::predict_proba(const std::vector<double>& X, std::size_t n,
                                                      std::size_t m) {
    const std::vector<double> s = scores(X, n, m);
    std::vector<double> proba(2 * n);
    parallel_for(0, n, 1 << 14, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double p = 1.0 / (std::exp(-s[i]) + 1.0);
            proba[2 * i] = 1.0 - p;
            proba[2 * i + 1] = p;
        }
    });
    return proba;
}

}  // namespace tessark
