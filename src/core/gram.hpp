// Gram matrices of tall data: the sum over the samples of the outer product of each
// sample's row with itself, read from X where it lies, in whatever layout it has.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/simd.hpp"

namespace tessark {

// The lower triangle (column-major, leading dimension w) of A^T A for the n x w matrix
// A = [X - shift, extra columns]. Row i of A holds x_ij - shift[j] (x_ij when shift is
// null), then extra[e][i] for each extra column in order; a null extra column stands for a
// column of ones. The entries above the diagonal are zero.
// Rows are gathered a fixed chunk at a time, so no copy of X is ever made, and the chunks'
// sums are added in a fixed order: the result depends neither on scheduling nor on the
// number of threads.
// With a row_scale (n values), row i of A is multiplied by row_scale[i] as it is gathered
// (the extra columns too, so a column of ones becomes row_scale itself): the square roots
// of sample weights give the weighted products sum_i w_i a_i a_i^T, with no scaled copy of
// X.
std::vector<double> augmented_gram(const MatrixView& X, const double* shift,
                                   const std::vector<const double*>& extra,
                                   const double* row_scale = nullptr);
// The same for float values, widened to double chunk by chunk as they are gathered.
std::vector<double> augmented_gram(const FloatMatrixView& X, const double* shift,
                                   const std::vector<const double*>& extra,
                                   const double* row_scale = nullptr);

// Adds the block upper triangle of B^T B to acc, for B of `rows` rows of p values each
// (row-major, p a multiple of 8) and acc p x p row-major: every 8 x 8 block on or above the
// diagonal, the diagonal blocks whole. Entry (j, i), i >= j, lands in acc[j * p + i], where
// a lower triangle of leading dimension p keeps entry (i, j).
// While it computes, it asks the caches for the ahead_bytes of memory from `ahead` (null for
// none): what will be read next, so that reading it later overlaps this arithmetic.
void add_gram_blocks(const double* B, std::size_t rows, std::size_t p, double* acc,
                     const void* ahead = nullptr, std::size_t ahead_bytes = 0);
// The same through the variant built for one instruction-set level, which must not exceed
// simd::level(): the variants differ only in rounding.
void add_gram_blocks(const double* B, std::size_t rows, std::size_t p, double* acc,
                     simd::Level level);

}  // namespace tessark
