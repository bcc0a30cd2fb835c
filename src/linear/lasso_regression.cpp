#include "linear/lasso_regression.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace tessark {

LassoRegression::LassoRegression(double lambda, int max_iter, double tol, LassoSolverMode mode,
                                 double admm_rho, bool penalize_bias)
    : PenalizedRegression({lambda, 0.0, penalize_bias}, max_iter, tol,
                          static_cast<std::int32_t>(mode), admm_rho) {
    // Written as negations so that NaN fails too: a NaN lambda would zero every penalised
    // weight and a NaN tol would stop after one step, both without a word.
    require(lambda >= 0.0, "lambda must be >= 0");
    require(max_iter > 0, "max_iter must be > 0");
    require(tol > 0.0, "tol must be > 0");
    require(admm_rho > 0.0 && std::isfinite(admm_rho), "admm_rho must be > 0 and finite");
}

}  // namespace tessark
