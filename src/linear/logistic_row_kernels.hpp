// Products of a block of row-major samples with a weight vector and its transpose with a
// residual vector, for the logistic loss reading a C-ordered X in place. Each sample's m
// values are contiguous, samples lda apart. Every build (AVX-512, AVX2, baseline) computes
// the same values: the sums are taken in one fixed order and never fused.
#pragma once

#include <cstddef>

namespace tessark {

// z[k] = bias + x_k . w for the rows samples starting at X.
void row_block_scores(const double* X, std::size_t lda, std::size_t rows, std::size_t m,
                      const double* w, double bias, double* z);

// out[j] += sum over k of r[k] x_kj for the rows samples starting at X, j < m.
void row_block_transposed(const double* X, std::size_t lda, std::size_t rows, std::size_t m,
                          const double* r, double* out);

}  // namespace tessark
