// The L2-penalised logistic loss of a linear model with a bias, summed over samples and not
// divided by n:
//   sum_i -y_i log(p_i + 1e-15) + (y_i - 1) log(1 + 1e-15 - p_i) + lambda/2 |theta|^2,
// p_i = 1 / (1 + exp(-(w . x_i + b))), theta = (w, b). The bias is penalised like every
// weight. The bias column of the design matrix is implicit: X holds only the n x (d - 1)
// features, column-major.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessark {

class LogisticLoss {
  public:
    // Borrows X and y, which must outlive the loss. Throws std::runtime_error when X does
    // not hold n * (d - 1) values (or d < 1) and when y does not hold n values.
    LogisticLoss(const std::vector<double>& X, const std::vector<double>& y, std::int32_t n,
                 std::int32_t d, double lambda);

    // Returns the loss at theta and overwrites grad with its gradient (d values).
    double loss_and_gradient(const std::vector<double>& theta, std::vector<double>& grad);

    // Overwrites Hv with the Hessian at theta times v (d values).
    void hessian_vector_product(const std::vector<double>& theta, const std::vector<double>& v,
                                std::vector<double>& Hv);

  private:
    // Fills curvature_ with p_i (1 - p_i) at theta, unless it already holds them.
    void update_curvature(const std::vector<double>& theta);

    const std::vector<double>& X_;
    const std::vector<double>& y_;
    double lambda_;
    std::uint64_t n_;
    std::uint64_t d_;
    // The last loss evaluation's p_i (1 - p_i) and its point: Newton-CG takes many
    // Hessian-vector products at the point it has just evaluated.
    std::vector<double> curvature_;
    std::vector<double> curvature_theta_;
};

}  // namespace tessark
