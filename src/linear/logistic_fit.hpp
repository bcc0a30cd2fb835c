// The package's logistic regression fit: the binomial (K = 1) or multinomial (K >= 2)
// log-loss of class_log_loss.hpp, averaged over the samples (weighted by the sample weights
// when given), with unpenalised intercepts and an L2, L1 or elastic-net penalty on the
// weights:
//
//   1/sum_i s_i * sum_i s_i loss_i + l2 / 2 |W|^2 + l1 |W|_1   (s_i = 1 without weights),
//
// minimized by L-BFGS or Newton-CG (l1 = 0), or by the accelerated proximal gradient,
// OWL-QN or proximal Newton (any penalty).
#pragma once

#include <cstdint>
#include <vector>

#include "linear/class_input.hpp"
#include "linear/class_log_loss.hpp"

namespace tessark {

// Proximal: accelerated proximal gradient (FISTA); Owlqn: orthant-wise L-BFGS;
// ProximalNewton: Newton steps on the dense Hessian with the penalty kept exact, for
// models of kProximalNewtonMaxSize coefficients at most (classes times features and
// intercept); OWL-QN runs in its place for larger ones.
enum class LogisticFitSolver : std::int32_t {
    LBFGS = 0,
    NewtonCG = 1,
    Proximal = 2,
    Owlqn = 3,
    ProximalNewton = 4
};
constexpr std::size_t kProximalNewtonMaxSize = 256;

struct LogisticFitSettings {
    ClassLossShape shape;
    double l2 = 0.0;
    double l1 = 0.0;
    LogisticFitSolver solver = LogisticFitSolver::LBFGS;
    double tol = 1e-4;
    std::int32_t max_iter = 100;
    std::int32_t history_size = 10;
    // One weight per sample (not negative, not all zero), borrowed for the fit; null for
    // none.
    const double* sample_weight = nullptr;
};

struct LogisticFitResult {
    std::vector<double> theta;  // the coefficient rows of class_scores.hpp
    std::int32_t n_iter = 0;
    bool converged = false;  // stopped by the tolerance (or by rounding) before max_iter
};

// Fits from theta0 (empty: all zeros). Throws std::invalid_argument for labels that are not
// class indices of the shape, a theta0 of the wrong size, l1 > 0 with a smooth solver, or a
// learned model that is not finite. X is read where it lies, dense or sparse, of doubles
// or floats, and never copied.
LogisticFitResult fit_logistic(const ClassInput& X, const std::vector<double>& labels,
                               const LogisticFitSettings& settings,
                               std::vector<double> theta0 = {});

}  // namespace tessark
