// Least squares with an intercept and an L1 penalty on the weights (on the bias too when
// penalize_bias), which drives many weights to exactly zero:
//
//   minimise 1/2 |A beta - y|^2 + lambda sum_{j in P} |beta_j|,  A = [X, 1].
//
// Solved by FISTA (step 1/L, L the largest eigenvalue of A^T A) or by ADMM (one Cholesky
// factorisation reused in every iteration).
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"
#include "linear/sparse_solvers.hpp"

namespace tessark {

enum class LassoSolverMode : std::int32_t { FISTA = 0, ADMM = 1 };

class LassoRegression : public RegressionBase {
  public:
    // Throws std::invalid_argument unless lambda >= 0, max_iter > 0, tol > 0 and
    // admm_rho > 0 and finite (NaN fails each of these).
    LassoRegression(double lambda, int max_iter, double tol,
                    LassoSolverMode mode = LassoSolverMode::FISTA, double admm_rho = 1.0,
                    bool penalize_bias = false);
    ~LassoRegression() override = default;

    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;

    // A new design matrix: n rows, the m feature columns copied in parallel, then 1.0.
    std::vector<double> augmentWithBias(const double* X, int n, int m) const;
    // Largest eigenvalue of A^T A for a design matrix A of n rows and d columns.
    double computeLipschitzConstant(const std::vector<double>& A, std::size_t n,
                                    std::size_t d) const;
    // The L1 proximal step with threshold t; the bias (last value) is exempt unless
    // penalize_bias.
    void softThreshold(const std::vector<double>& in, std::vector<double>& out, std::size_t d,
                       double t) const;

    std::vector<double> get_weights() const { return model_.weights; }
    double get_bias() const { return model_.bias; }

  private:
    friend struct StateAccess<LassoRegression>;

    // Both return the d coefficients: the m weights, then the bias.
    std::vector<double> fitFISTA(const double* X, int n, int m, const double* y) const;
    std::vector<double> fitADMM(const double* X, int n, int m, const double* y) const;

    sparse::Penalty penalty() const { return {lambda_, 0.0, penalize_bias_}; }

    double lambda_;
    int max_iter_;
    double tol_;
    LassoSolverMode mode_;
    double admm_rho_;
    bool penalize_bias_;
    sparse::Coefficients model_;
};

}  // namespace tessark
