// Ordinary least squares with an intercept, solved through the normal equations with a
// Cholesky factorisation (LU), a Householder QR (QR) or a thin SVD with a cutoff (SVD).
// Error messages of this class are Japanese.
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"

namespace tessark {

enum class LinearDecompositionMode : std::int32_t { LU = 0, QR = 1, SVD = 2 };

class LinearRegression : public RegressionBase, public FitsInPlace, public PredictsInPlace {
  public:
    explicit LinearRegression(LinearDecompositionMode mode = LinearDecompositionMode::LU)
        : mode_(mode) {}
    ~LinearRegression() override = default;

    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // The same fit, read from X in place whatever its layout.
    void fit(const MatrixView& X, const std::vector<double>& y) override;
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // The same predictions, read from X in place whatever its layout.
    std::vector<double> predict(const MatrixView& X) override;

    // Fills the member design buffer (n rows, m feature columns then a column of 1.0) and
    // returns it; the column copy runs in parallel when m >= 10.
    std::vector<double>& augmentWithBias(const double* X, int n, int m);

    std::vector<double> get_weights() const { return weights_; }
    double get_bias() const { return bias_; }

  private:
    friend struct StateAccess<LinearRegression>;

    std::vector<double> solve_lu(const MatrixView& X, const std::vector<double>& y);
    // X column-major, n x m.
    std::vector<double> solve_qr(const double* X, const std::vector<double>& y, int n, int m);
    std::vector<double> solve_svd(const double* X, const std::vector<double>& y, int n, int m);

    LinearDecompositionMode mode_;
    std::vector<double> weights_;
    double bias_ = 0.0;
    std::vector<double> design_;  // scratch of one fit, released when the fit returns
};

}  // namespace tessark
