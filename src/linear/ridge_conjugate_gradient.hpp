// Ridge and least-squares weights for sparse data too wide for a Gram matrix: conjugate
// gradients on the normal equations of the centred, weighted data,
//
//   (Xc^T W Xc + alpha I) w = Xc^T W y,   Xc = X - 1 mean^T,
//
// matrix-free: each step multiplies X and X^T by a vector where X lies and corrects the
// products for the means by rank-one terms, so neither Xc nor any m x m matrix is formed.
// From w = 0 every iterate lies in the row space of Xc, so that alpha = 0 reaches the
// minimum-norm least-squares solution.
#pragma once

#include <cstddef>
#include <vector>

#include "core/sparse_view.hpp"

namespace tessark {

struct ConjugateGradientResult {
    std::vector<double> w;
    int n_iter = 0;
    bool converged = false;
};

// mean (m values) or null for X itself; weights (n values) or null for 1; y (n values). Stops
// when the residual of the normal equations falls to tol times the norm of their right-hand
// side, or after max_iter steps.
template <typename T>
ConjugateGradientResult ridge_conjugate_gradient(const SparseView<T>& X, const double* mean,
                                                 const double* weights, const double* y,
                                                 double alpha, double tol, int max_iter);

}  // namespace tessark
