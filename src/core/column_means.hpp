// Per-feature means of an n x m matrix.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

// The mean of each of the m features, read where X lies in any layout: each feature's
// values summed from 0.0 in a fixed order (runs of samples in sample order, the runs' sums
// added in a fixed order), then scaled by 1 / n (n > 0). The order does not depend on the
// layout or on scheduling, and neither do the means.
std::vector<double> column_means(const MatrixView& X);

// The weighted mean of each feature, sum_i w_i x_ij / sum_i w_i, in the same fixed order
// (weights holds n values, not negative, their sum positive); total receives sum_i w_i.
std::vector<double> weighted_column_means(const MatrixView& X, const double* weights,
                                          double& total);

// The same for a column-major n x m matrix.
inline std::vector<double> column_means(const std::vector<double>& X, std::size_t n,
                                        std::size_t m) {
    return column_means(MatrixView::column_major(X.data(), n, m));
}

}  // namespace tessark
