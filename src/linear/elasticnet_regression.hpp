// Least squares with an intercept, an L1 penalty (lambda1) and a squared L2 penalty
// (lambda2):
//
//   minimise 1/2 |A beta - y|^2 + 1/2 lambda2 |beta|^2 + lambda1 sum_{j in P} |beta_j|,
//
// A = [X, 1]. The L2 term covers the bias as well; penalize_bias only decides whether the
// bias takes part in the L1 term. Solved by FISTA or ADMM (see PenalizedRegression).
#pragma once

#include <cstdint>

#include "linear/penalized_regression.hpp"

namespace tessark {

enum class ElasticNetSolverMode : std::int32_t { FISTA = 0, ADMM = 1 };

class ElasticnetRegression : public PenalizedRegression {
  public:
    // Throws std::invalid_argument unless max_iter > 0, tol > 0, lambda1 and lambda2 are
    // finite, and admm_rho > 0 and finite. Negative lambdas are accepted; a lambda2 so
    // negative that the objective has no minimum is refused by fit.
    ElasticnetRegression(double lambda1, double lambda2, int max_iter, double tol,
                         ElasticNetSolverMode mode = ElasticNetSolverMode::FISTA,
                         double admm_rho = 1.0, bool penalize_bias = false);
    ~ElasticnetRegression() override = default;
};

}  // namespace tessark
