// Cyclic or random coordinate descent for least squares with an L1 and a squared L2
// penalty,
//
//   minimise P(w) = 1/2 |y - X w|^2 + l1 |w|_1 + 1/2 l2 |w|^2   (optionally w >= 0),
//
// stopped by the duality gap: after a sweep whose largest coordinate step is small next to
// the largest coefficient (or after the last sweep), the gap between P and the value of
// the dual at the scaled residual is computed, and the descent ends once it is below
// gap_tol. No intercept: the caller centres the data when it fits one.
//
// Two forms of the same descent: on the columns of X with the residual kept up to date
// (O(n) per coordinate), and on the Gram matrix G = X^T X with q = X^T y and G w kept up to
// date (O(m) per coordinate, after O(n m^2) to form G). Both reach the same optimum. A third
// form reads a sparse X by its compressed columns (O(stored entries of column j) per
// coordinate), centring and weighting it implicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sparse_view.hpp"

namespace tessark::cd {

struct Settings {
    double l1 = 0.0;
    double l2 = 0.0;
    int max_iter = 1000;
    // The coordinate-step test that triggers a gap computation: largest step over largest
    // coefficient below step_tol.
    double step_tol = 1e-4;
    // The gap below which the descent stops (absolute, in the units of P).
    double gap_tol = 0.0;
    bool positive = false;
    // Random coordinates (drawn with replacement from a generator seeded by seed) in place
    // of the cyclic order.
    bool random = false;
    std::uint32_t seed = 0;
    // Stop on the optimality conditions instead of the duality gap: the largest of |g_j|
    // (max(g_j, 0) for a weight the sign constraint holds at zero), g_j = x_j^T r - l2 w_j,
    // must fall below gap_tol. For fits without an L1 term (positive least squares and
    // ridge), whose gap as computed here does not vanish at the optimum.
    bool optimality_stop = false;
};

struct Result {
    std::vector<double> w;
    // The duality gap, or the largest violation of the optimality conditions.
    double gap = 0.0;
    int n_iter = 0;
    bool converged = false;
};

// The descent on X (n x m, column-major) and y, from the starting point w (m values).
Result descend_columns(const double* X, std::size_t n, std::size_t m, const double* y,
                       std::vector<double> w, const Settings& settings);

// The descent on G (m x m, column-major, both triangles set), q = X^T y and yy = y^T y.
Result descend_gram(const std::vector<double>& G, const std::vector<double>& q, double yy,
                    std::vector<double> w, const Settings& settings);

// The descent on the columns of X - 1 mean^T (X itself when mean is null) and y, each
// squared residual weighted by weights[i] (1 when weights is null): X in compressed columns
// (std::invalid_argument otherwise), read in place. The centred matrix is never formed:
// the residual is kept as y - X w plus the scalar mean^T w, and each column's product with
// it is corrected by mean_j times the residual's weighted sum.
template <typename T>
Result descend_sparse_columns(const SparseView<T>& X, const double* mean, const double* weights,
                              const double* y, std::vector<double> w, const Settings& settings);

}  // namespace tessark::cd
