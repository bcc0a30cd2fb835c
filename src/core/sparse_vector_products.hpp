// A sparse matrix (either compression) times one dense vector, and its transpose times
// one: the two products of every matrix-free iterative solver, in one pass over the
// stored entries each. Along the compressed axis each result value is one line's sum in
// stored order; across it, fixed chunks of lines are summed into a few partial vectors
// that are then added in a fixed order. Either way the result is the same on any number of
// cores.
#pragma once

#include "core/sparse_view.hpp"

namespace tessark {

// out (n values) = X v, v of m values.
template <typename T>
void sparse_times_vector(const SparseView<T>& X, const double* v, double* out);

// out (m values) = X^T u, u of n values.
template <typename T>
void sparse_transpose_times_vector(const SparseView<T>& X, const double* u, double* out);

}  // namespace tessark
