// Summaries of a block of rows that add up across blocks, and the solves that finish a fit
// from the summed summaries: what a fit over data split into partitions computes natively.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"

namespace tessark {

// Fills the upper triangle of the symmetric d x d matrix S (column-major) from its lower.
void symmetric_from_lower(std::vector<double>& S, std::size_t d);

// The column means of an n x m matrix and the m x m cross products of its rows centred on
// those means (the full symmetric matrix), read where X lies and centred as it is read, in
// fixed-size chunks of rows: no copy of X is made. Blocks combine exactly through their
// counts and means. Means are 0 without rows.
struct ColumnMoments {
    std::vector<double> mean;     // m values
    std::vector<double> scatter;  // m x m, symmetric
};
ColumnMoments column_moments(const MatrixView& X);
// The same for a sparse X in compressed rows, centred implicitly: X^T X - n mean mean^T,
// the matrix never made dense.
ColumnMoments column_moments(const SparseView<double>& X);
ColumnMoments column_moments(const SparseView<float>& X);
// The same for a column-major n x m matrix.
inline ColumnMoments column_moments(const double* X, std::size_t n, std::size_t m) {
    return column_moments(MatrixView::column_major(X, n, m));
}

// theta solving (G + lambda I') theta = r by Cholesky, G the symmetric d x d matrix of the
// normal equations (its lower triangle is read) and I' the identity over the first
// `penalised` entries (all d when penalised >= d). Throws std::invalid_argument when the
// sizes do not match, std::runtime_error("Cholesky factorization failed: the normal
// equations are singular") when G + lambda I' is not positive definite.
std::vector<double> solve_normal_equations(std::vector<double> G, std::vector<double> r,
                                           double lambda, std::size_t penalised);

// The k largest eigenvalues of the symmetric m x m matrix A (its lower triangle is read) and
// their eigenvectors, largest first: vectors holds k rows of m values. Throws
// std::invalid_argument when k > m or A does not hold m * m values, std::runtime_error("Eigen
// decomposition failed") when the solver fails.
struct EigenPairs {
    std::vector<double> values;   // k values, descending
    std::vector<double> vectors;  // k x m, vector c at [c * m, (c + 1) * m)
};
EigenPairs leading_eigenpairs(std::vector<double> A, std::size_t m, std::size_t k);

}  // namespace tessark
