#include "linear/elasticnet_regression.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace tessark {

ElasticnetRegression::ElasticnetRegression(double lambda1, double lambda2, int max_iter, double tol,
                                           ElasticNetSolverMode mode, double admm_rho,
                                           bool penalize_bias)
    : PenalizedRegression({lambda1, lambda2, penalize_bias}, max_iter, tol,
                          static_cast<std::int32_t>(mode), admm_rho) {
    require(max_iter > 0, "max_iter must be > 0");
    require(tol > 0.0, "tol must be > 0");  // NaN fails too
    // A NaN or infinite lambda turns every step into NaN or zeroes the model silently.
    require(std::isfinite(lambda1), "lambda1 must be finite");
    require(std::isfinite(lambda2), "lambda2 must be finite");
    require(admm_rho > 0.0 && std::isfinite(admm_rho), "admm_rho must be > 0 and finite");
}

}  // namespace tessark
