// The L2-penalised logistic loss over a design matrix (n rows, d = m + 1 columns, the last
// all 1.0, column-major), summed over samples and not divided by n:
//   sum_i -y_i log(p_i + 1e-15) + (y_i - 1) log(1 + 1e-15 - p_i) + lambda/2 |theta|^2,
// p_i = 1 / (1 + exp(-A_i . theta)). The bias entry is penalised like every weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessark {

class LogisticLoss {
  public:
    // Borrows A and y, which must outlive the loss. Throws std::runtime_error when A does
    // not hold n * d values or y not n values.
    LogisticLoss(const std::vector<double>& A, const std::vector<double>& y, std::int32_t n,
                 std::int32_t d, double lambda);

    // Returns the loss at theta and overwrites grad with its gradient (d values).
    double loss_and_gradient(const std::vector<double>& theta, std::vector<double>& grad);

    // Overwrites Hv with the Hessian at theta times v (d values).
    void hessian_vector_product(const std::vector<double>& theta, const std::vector<double>& v,
                                std::vector<double>& Hv);

  private:
    // Fills curvature_ with p_i (1 - p_i) at theta, unless it already holds them.
    void update_curvature(const std::vector<double>& theta);

    const std::vector<double>& A_;
    const std::vector<double>& y_;
    double lambda_;
    std::uint64_t n_;
    std::uint64_t d_;
    // The last loss evaluation's p_i (1 - p_i) and its point: Newton-CG takes many
    // Hessian-vector products at the point it has just evaluated.
    std::vector<double> curvature_;
    std::vector<double> curvature_theta_;
    std::vector<double> scratch_;  // n values
};

}  // namespace tessark
