// Epsilon-support vector regression: the dual of
//   min 1/2 |w|^2 + C sum_i w_i max(0, |z_i - f(x_i)| - epsilon)
// over the 2n coefficients a_i, a*_i of the samples' upper and lower sides, solved by the
// classifier's SMO (svm/smo.hpp) in its general form: signs +1 and -1, targets z - epsilon
// and z + epsilon, both sides on the same kernel rows. The decision value of x is
// sum_i (a_i - a*_i) k(x_i, x) + intercept over the support vectors (a_i != a*_i).
#pragma once

#include <cstddef>
#include <vector>

#include "svm/svc_kernel.hpp"
#include "svm/svm_data.hpp"

namespace tessark {

struct SvrSettings {
    double C = 1.0;
    double epsilon = 0.1;
    double tol = 1e-3;          // the largest violating pair at the end is within tol
    std::size_t max_steps = 0;  // pairwise steps at most, 0 for no bound
    SvcKernel kernel;
};

struct SvrModel {
    std::vector<std::size_t> support;  // rows of X, ascending
    std::vector<double> coef;          // a_i - a*_i of each
    double intercept = 0.0;
    std::size_t steps = 0;  // pairwise steps taken
    bool capped = false;    // stopped by max_steps before tol
};

// X holds the n samples (with a "precomputed" kernel: the n x n kernel matrix), z their
// targets. weights (one per row, not negative, or null for all ones) scale each row's
// bound: C_i = C * weights[i], and a row of weight 0 is left out. Throws
// std::invalid_argument when the kernel matrix does not fit in memory or the kernel values
// or the coefficients are not finite.
SvrModel train_svr(const SvmData& X, const std::vector<double>& z, const SvrSettings& settings,
                   const std::vector<double>* weights = nullptr);

}  // namespace tessark
