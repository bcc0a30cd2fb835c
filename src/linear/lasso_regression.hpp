// Least squares with an intercept and an L1 penalty on the weights (on the bias too when
// penalize_bias), which drives many weights to exactly zero:
//
//   minimise 1/2 |A beta - y|^2 + lambda sum_{j in P} |beta_j|,  A = [X, 1].
//
// Solved by FISTA or ADMM (see PenalizedRegression).
#pragma once

#include <cstdint>

#include "linear/penalized_regression.hpp"

namespace tessark {

enum class LassoSolverMode : std::int32_t { FISTA = 0, ADMM = 1 };

class LassoRegression : public PenalizedRegression {
  public:
    // Throws std::invalid_argument unless lambda >= 0, max_iter > 0, tol > 0 and
    // admm_rho > 0 and finite (NaN fails each of these).
    LassoRegression(double lambda, int max_iter, double tol,
                    LassoSolverMode mode = LassoSolverMode::FISTA, double admm_rho = 1.0,
                    bool penalize_bias = false);
    ~LassoRegression() override = default;
};

}  // namespace tessark
