// The log-likelihood of samples under a Gaussian given by its mean and precision matrix:
// the probabilistic PCA model's score.
#pragma once

#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

// For each sample x of X (n x m, any layout):
//   -1/2 (x - mean)^T P (x - mean) - 1/2 (m log(2 pi) - log_det),
// P the m x m symmetric precision matrix (column-major) and log_det its log-determinant.
// One pass over X, in blocks of rows whose quadratic forms are a matrix product each; every
// sample's value is computed on its own, so it depends on neither blocks nor threads.
// Throws std::invalid_argument when mean or P do not match X's features.
std::vector<double> gaussian_log_likelihood(const MatrixView& X, const std::vector<double>& mean,
                                            const std::vector<double>& precision, double log_det);

}  // namespace tessark
