// The feature-major float64 columns a tree's growth reads, made from X as the caller holds
// it: dense float64 or float32 in any layout, or a sparse matrix in compressed rows or
// columns (its absent entries are zeros, values like any other).
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"

namespace tessark {

// out[f * n + i] = X(i, f), floats widened to double, in one parallel pass.
template <typename T>
std::vector<double> feature_columns(const BasicMatrixView<T>& X);
template <typename T>
std::vector<double> feature_columns(const SparseView<T>& X);

}  // namespace tessark
