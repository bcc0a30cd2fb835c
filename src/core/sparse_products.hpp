// Products of a sparse matrix (either compression) with dense ones, its row and column
// sums, and blocks of its rows made dense: what every estimator that reads sparse input
// needs. Results are double whatever the values' type. Each result value is one sum in a
// fixed order (a line's entries in their stored order, or the lines in ascending order),
// so results are the same on any number of cores.
#pragma once

#include <cstddef>
#include <vector>

#include "core/sparse_view.hpp"

namespace tessark {

// out (n x K, row-major, rows ld_out apart) = X B, B (m x K, row-major, rows ld_b apart).
template <typename T>
void sparse_times(const SparseView<T>& X, const double* B, std::size_t ld_b, std::size_t K,
                  double* out, std::size_t ld_out);

// out (m x K, row-major, rows ld_out apart) = X^T A, A (n x K, row-major, rows ld_a apart).
template <typename T>
void sparse_transpose_times(const SparseView<T>& X, const double* A, std::size_t ld_a,
                            std::size_t K, double* out, std::size_t ld_out);

// Per sample: the sum of its values, or with squares the sum of their squares (the
// squared norm).
template <typename T>
std::vector<double> sparse_row_sums(const SparseView<T>& X, bool squares);

// Per feature: the sum of its values over the samples, each times weights[i] when weights
// is not null, or with squares the same sum of their squares.
template <typename T>
std::vector<double> sparse_column_sums(const SparseView<T>& X, const double* weights, bool squares);

// X^T X, m x m row-major, for X in compressed rows: each row's products of pairs of its
// entries, added over the rows in ascending order. Costs the sum over rows of their
// stored entries squared. With row_weights (n values), X^T diag(row_weights) X.
template <typename T>
std::vector<double> sparse_gram(const SparseView<T>& X, const double* row_weights = nullptr);

// rows[s * ld + j] <- X(first + s, j) for s < count and j < m, zeros included: a block of
// samples made dense, for code that works on dense row blocks.
template <typename T>
void sparse_dense_rows(const SparseView<T>& X, std::size_t first, std::size_t count, double* rows,
                       std::size_t ld);

}  // namespace tessark
