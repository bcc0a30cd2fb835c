// X^T A for a sparse X in compressed rows, by scattering each row's entries: the rows are
// cut into fixed chunks dealt to a fixed number of groups (ordered_sum.hpp's GroupedSum),
// each group adds its chunks' rows in order into a dense partial of its own, and the
// partials are added in group order. The result is the same on any number of cores, and
// X is read once, in storage order: for iterative fits that take X^T A at every step.
// Costs (groups) x m x K doubles of partials, at most 2^22 of them.
#pragma once

#include <cstddef>

#include "core/sparse_view.hpp"

namespace tessark {

// out (m x K, row-major, rows ld_out apart) = X^T A, A (n x K, row-major, rows ld_a apart),
// X in compressed rows.
template <typename T>
void sparse_rows_transpose_times(const SparseView<T>& X, const double* A, std::size_t ld_a,
                                 std::size_t K, double* out, std::size_t ld_out);

}  // namespace tessark
