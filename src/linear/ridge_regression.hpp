// Least squares with an L2 penalty on the weights (and on the bias when penalize_bias),
// solved in one shot by a Cholesky factorisation of the regularised normal equations.
#pragma once

#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"

namespace tessark {

class RidgeRegression : public RegressionBase, public FitsInPlace, public PredictsInPlace {
  public:
    // Throws std::invalid_argument when lambda <= 0.
    explicit RidgeRegression(double lambda, bool penalize_bias = false);
    ~RidgeRegression() override = default;

    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // The same fit, read from X in place whatever its layout.
    void fit(const MatrixView& X, const std::vector<double>& y) override;
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // The same predictions, read from X in place whatever its layout.
    std::vector<double> predict(const MatrixView& X) override;

    // A new design matrix: n rows, m feature columns copied in parallel, then 1.0.
    std::vector<double> augmentWithBias(const double* X, int n, int m) const;

    std::vector<double> get_weights() const { return weights_; }
    double get_bias() const { return bias_; }

  private:
    friend struct StateAccess<RidgeRegression>;

    double lambda_;
    bool penalize_bias_;
    std::vector<double> weights_;
    double bias_ = 0.0;
};

}  // namespace tessark
