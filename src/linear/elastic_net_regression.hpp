// Least squares with an intercept, an L1 penalty (lambda1) and a squared L2 penalty
// (lambda2):
//
//   minimise 1/2 |A beta - y|^2 + 1/2 lambda2 |beta|^2 + lambda1 sum_{j in P} |beta_j|,
//
// A = [X, 1]. The L2 term covers the bias as well; penalize_bias only decides whether the
// bias takes part in the L1 term. Solved by FISTA or ADMM as LassoRegression is.
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"
#include "linear/sparse_solvers.hpp"

namespace tessark {

enum class ElasticNetSolverMode : std::int32_t { FISTA = 0, ADMM = 1 };

class ElasticnetRegression : public RegressionBase {
  public:
    // Throws std::invalid_argument unless max_iter > 0, tol > 0, lambda1 and lambda2 are
    // finite, and admm_rho > 0 and finite. Negative lambdas are accepted; a lambda2 so
    // negative that the objective has no minimum is refused by fit.
    ElasticnetRegression(double lambda1, double lambda2, int max_iter, double tol,
                         ElasticNetSolverMode mode = ElasticNetSolverMode::FISTA,
                         double admm_rho = 1.0, bool penalize_bias = false);
    ~ElasticnetRegression() override = default;

    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;

    // A new design matrix: n rows, the m feature columns copied in parallel, then 1.0.
    std::vector<double> augmentWithBias(const double* X, int n, int m) const;
    // Largest eigenvalue of A^T A + lambda2 * I for a design matrix A of n rows, d columns.
    double computeLipschitzConstant(const std::vector<double>& A, std::size_t n,
                                    std::size_t d) const;
    // The L1 proximal step with threshold t; the bias (last value) is exempt unless
    // penalize_bias.
    void softThreshold(const std::vector<double>& in, std::vector<double>& out, std::size_t d,
                       double t) const;

    std::vector<double> get_weights() const { return model_.weights; }
    double get_bias() const { return model_.bias; }

  private:
    friend struct StateAccess<ElasticnetRegression>;

    // Both return the d coefficients: the m weights, then the bias.
    std::vector<double> fitFISTA(const double* X, int n, int m, const double* y) const;
    std::vector<double> fitADMM(const double* X, int n, int m, const double* y) const;

    sparse::Penalty penalty() const { return {lambda1_, lambda2_, penalize_bias_}; }

    double lambda1_;
    double lambda2_;
    int max_iter_;
    double tol_;
    ElasticNetSolverMode mode_;
    double admm_rho_;
    bool penalize_bias_;
    sparse::Coefficients model_;
};

}  // namespace tessark
