// Products of a block of row-major samples with a weight vector and its transpose with a
// residual vector, for the logistic loss reading a C-ordered X in place. Each sample's m
// values are contiguous, samples lda apart. Every build (AVX-512, AVX2, baseline) computes
// the same values: the sums are taken in one fixed order and never fused.
#pragma once

#include <cstddef>
#include <functional>

namespace tessark {

// z[k] = bias + x_k . w for the rows samples starting at X.
void row_block_scores(const double* X, std::size_t lda, std::size_t rows, std::size_t m,
                      const double* w, double bias, double* z);

// out[j] += sum over k of r[k] x_kj for the rows samples starting at X, j < m.
void row_block_transposed(const double* X, std::size_t lda, std::size_t rows, std::size_t m,
                          const double* r, double* out);

// Called by row_block_fit on each run of rows [first, first + count) of its block, in order,
// once z holds their scores; fills r[first .. first + count) with their residuals.
using RowResiduals = std::function<void(std::size_t first, std::size_t count)>;

// row_block_scores, then residuals(0, rows), then row_block_transposed with r and
// out[m] += the sum of r in order, in one sweep over the rows: each run of a few kilobytes
// of rows is scored, handed to residuals and added to out while it is still in the core's
// nearest cache. The values are those of the calls in turn.
void row_block_fit(const double* X, std::size_t lda, std::size_t rows, std::size_t m,
                   const double* w, double bias, double* z, const double* r, double* out,
                   const RowResiduals& residuals);

}  // namespace tessark
