// What LassoRegression and ElasticnetRegression share: least squares with an intercept,
// an L1 penalty (lambda1) and a squared L2 penalty (lambda2, 0 for the lasso),
//
//   minimise 1/2 |A beta - y|^2 + 1/2 lambda2 |beta|^2 + lambda1 sum_{j in P} |beta_j|,
//
// A = [X, 1], solved by FISTA (step 1/L, L the largest eigenvalue of A^T A + lambda2 I) or
// by ADMM (one Cholesky factorisation reused in every iteration). The L2 term covers the
// bias; penalize_bias decides whether the bias takes part in the L1 term.
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"
#include "linear/sparse_solvers.hpp"

namespace tessark {

class PenalizedRegression : public RegressionBase, public PredictsInPlace, public FitsInPlace {
  public:
    // Throws std::runtime_error "Unsupported solver mode" for a solver other than the two.
    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // The same fit, reading X in place when its columns lie packed (one column-major copy
    // otherwise).
    void fit(const MatrixView& X, const std::vector<double>& y) override;
    // The fit of the samples X - offsets (offsets[j] from every value of feature j; the
    // feature means centre the data), with X read in place and centred chunk by chunk.
    // Throws std::invalid_argument unless offsets holds one value per feature.
    void fit_centred(const MatrixView& X, const std::vector<double>& y,
                     const std::vector<double>& offsets);
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // The same predictions, read from X in place whatever its layout.
    std::vector<double> predict(const MatrixView& X) override;

    // A new design matrix: n rows, the m feature columns copied in parallel, then 1.0.
    std::vector<double> augmentWithBias(const double* X, int n, int m) const;
    // Largest eigenvalue of A^T A + lambda2 I for a design matrix A of n rows, d columns.
    double computeLipschitzConstant(const std::vector<double>& A, std::size_t n,
                                    std::size_t d) const;
    // The L1 proximal step with threshold t; the bias (last value) is exempt unless
    // penalize_bias.
    void softThreshold(const std::vector<double>& in, std::vector<double>& out, std::size_t d,
                       double t) const;

    std::vector<double> get_weights() const { return model_.weights; }
    double get_bias() const { return model_.bias; }

  protected:
    // The solver as the value of the class's own mode enumeration: 0 FISTA, 1 ADMM.
    PenalizedRegression(sparse::Penalty penalty, int max_iter, double tol, std::int32_t solver,
                        double admm_rho)
        : penalty_(penalty), max_iter_(max_iter), tol_(tol), solver_(solver), admm_rho_(admm_rho) {}

  private:
    friend struct StateAccess<PenalizedRegression>;

    // Solves for X given column-major (n x m, checked).
    void fit_columns(const double* X, std::size_t n, std::size_t m, const std::vector<double>& y);
    // Solves the system with the configured solver.
    void fit_system(const sparse::GramSystem& sys);
    // Both return the d coefficients: the m weights, then the bias.
    std::vector<double> fitFISTA(const double* X, int n, int m, const double* y) const;
    std::vector<double> fitADMM(const double* X, int n, int m, const double* y) const;

    sparse::Penalty penalty_;
    int max_iter_;
    double tol_;
    std::int32_t solver_;
    double admm_rho_;
    sparse::Coefficients model_;
};

}  // namespace tessark
