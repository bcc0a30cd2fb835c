// Products between chosen rows of matrices held in compressed rows: the dot products of
// every pair of rows of two lists (the Gram block a kernel method reads), the rows of a list
// against a dense vector, and a weighted sum of listed rows. Results are double whatever
// the values' type; each value is one sum over a row's entries in their stored order, so
// results are the same on any number of cores.
#pragma once

#include <cstddef>

#include "core/sparse_view.hpp"

namespace tessark {

// out (na x nb, column-major, leading dimension na) <- <A row a_rows[s], B row b_rows[t]>.
// A and B in compressed rows with the same number of columns. B's rows are indexed by column
// once (B.m() + 1 offsets and a copy of their entries), and only entries that share a
// column are multiplied: the cost follows the common columns, not the rows' lengths.
template <typename TA, typename TB>
void sparse_row_gram(const SparseView<TA>& A, const std::size_t* a_rows, std::size_t na,
                     const SparseView<TB>& B, const std::size_t* b_rows, std::size_t nb,
                     double* out);

// out (na x nb, column-major, leading dimension na) <- <dense row s, B row b_rows[t]> for the
// na dense rows (row-major, rows ld apart, B.m() values each).
template <typename T>
void dense_sparse_row_products(const double* dense, std::size_t na, std::size_t ld,
                               const SparseView<T>& B, const std::size_t* b_rows, std::size_t nb,
                               double* out);

// out[s] = beta * out[s] + <X row rows[s], w> for s < count (w dense, X.m() values), in
// parallel over the rows.
template <typename T>
void sparse_rows_times(const SparseView<T>& X, const std::size_t* rows, std::size_t count,
                       const double* w, double beta, double* out);

// w (X.m() values) += sum_s coef[s] X row rows[s], the rows added in the order listed.
template <typename T>
void sparse_rows_combine(const SparseView<T>& X, const std::size_t* rows, std::size_t count,
                         const double* coef, double* w);

// The dot product of rows i and j of X (compressed rows), by merging their sorted indices.
template <typename T>
double sparse_row_dot(const SparseView<T>& X, std::size_t i, std::size_t j);

}  // namespace tessark
