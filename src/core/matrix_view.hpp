// A read-only view of an n x m matrix of doubles (or floats) that lies somewhere else in
// any layout: element (i, j) of sample i and feature j at data[i * row_stride + j *
// col_stride]. The view owns nothing; its owner keeps the memory alive while the view is
// used. Float matrices are read where they lie too: the gathers below widen their values
// to double block by block, so that no float64 copy of the whole matrix is ever made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "core/parallel.hpp"

namespace tessark {

template <typename T>
class BasicMatrixView {
  public:
    using value_type = T;

    BasicMatrixView(const T* data, std::size_t n, std::size_t m, std::ptrdiff_t row_stride,
                    std::ptrdiff_t col_stride)
        : data_(data), n_(n), m_(m), row_stride_(row_stride), col_stride_(col_stride) {}

    // The layout of the estimators' std::vector entry points.
    static BasicMatrixView column_major(const T* data, std::size_t n, std::size_t m) {
        return {data, n, m, 1, static_cast<std::ptrdiff_t>(n)};
    }

    const T* data() const { return data_; }
    std::size_t n() const { return n_; }
    std::size_t m() const { return m_; }
    std::ptrdiff_t row_stride() const { return row_stride_; }
    std::ptrdiff_t col_stride() const { return col_stride_; }
    const T* at(std::size_t i, std::size_t j) const {
        return data_ + static_cast<std::ptrdiff_t>(i) * row_stride_ +
               static_cast<std::ptrdiff_t>(j) * col_stride_;
    }
    double operator()(std::size_t i, std::size_t j) const { return *at(i, j); }

    // Each feature's n values contiguous, features col_stride apart (col_stride >= n).
    bool columns_contiguous() const {
        return (row_stride_ == 1 || n_ <= 1) &&
               (m_ <= 1 || col_stride_ >= static_cast<std::ptrdiff_t>(n_));
    }
    // Each sample's m values contiguous, samples row_stride apart (row_stride >= m).
    bool rows_contiguous() const {
        return (col_stride_ == 1 || m_ <= 1) &&
               (n_ <= 1 || row_stride_ >= static_cast<std::ptrdiff_t>(m_));
    }

    // Column-major without gaps (the layout of the std::vector entry points), and row-major
    // without gaps: n * m values from data() on.
    bool packed_columns() const {
        return columns_contiguous() && (m_ <= 1 || col_stride_ == static_cast<std::ptrdiff_t>(n_));
    }
    bool packed_rows() const {
        return rows_contiguous() && (n_ <= 1 || row_stride_ == static_cast<std::ptrdiff_t>(m_));
    }

  private:
    const T* data_;
    std::size_t n_;
    std::size_t m_;
    std::ptrdiff_t row_stride_;
    std::ptrdiff_t col_stride_;
};

using MatrixView = BasicMatrixView<double>;
using FloatMatrixView = BasicMatrixView<float>;

// The n * m values of X in column-major order, in one parallel pass whatever its layout.
std::vector<double> to_column_major(const MatrixView& X);
// The same for floats, each value widened to double (for the callers that need the whole
// matrix in double, column by column).
std::vector<double> to_column_major(const FloatMatrixView& X);
// The same values less shift[j] in every value of feature j (the feature means centre X);
// X's own values when shift is null.
std::vector<double> to_column_major(const MatrixView& X, const double* shift);
// The same values times row_scale[i] in every value of sample i (the square roots of the
// sample weights make a weighted least-squares problem an unweighted one).
std::vector<double> to_column_major(const MatrixView& X, const double* shift,
                                    const double* row_scale);

// rows[s * m + j] <- X(first + s, j) for s < count: samples gathered into contiguous rows.
void gather_rows(const MatrixView& X, std::size_t first, std::size_t count, double* rows);
void gather_rows(const FloatMatrixView& X, std::size_t first, std::size_t count, double* rows);

// rows[s * ld + j] <- X(first + s, j) - shift[j] for s < count and j < m (X itself when
// shift is null): samples gathered into rows of leading dimension ld >= m, whose values
// past the m-th are left as they are. With a row_scale, each gathered row s is multiplied
// by row_scale[s] (the block's own scales, from its first row on) in the same pass.
void gather_row_block(const MatrixView& X, const double* shift, std::size_t first,
                      std::size_t count, std::size_t ld, double* rows,
                      const double* row_scale = nullptr);
void gather_row_block(const FloatMatrixView& X, const double* shift, std::size_t first,
                      std::size_t count, std::size_t ld, double* rows,
                      const double* row_scale = nullptr);

// The n * m values of X as n contiguous rows of m values, gathered in parallel.
std::vector<double> to_row_major(const MatrixView& X);

// Samples are routed in blocks of this many, so that a block's rows stay in cache.
constexpr std::size_t kRowBlock = 256;

// Calls body(first, count, scratch) in parallel for consecutive blocks [first, first +
// count) of up to `block` of the n samples, scratch pointing to scratch_size doubles of the
// running task's own.
template <typename Body>
void for_each_sample_range(std::size_t n, std::size_t block, std::size_t scratch_size,
                           Body&& body) {
    const std::size_t blocks = (n + block - 1) / block;
    parallel_for(0, blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
        std::vector<double> scratch(scratch_size);
        for (std::size_t b = first_block; b < last_block; ++b) {
            const std::size_t first = b * block;
            body(first, std::min(block, n - first), scratch.data());
        }
    });
}

// Calls body(first, count, rows) in parallel for consecutive blocks of up to block (at
// least 1) samples of X, with rows holding the block's samples row by row, m values each:
// read in place when X holds doubles whose rows are contiguous and packed, gathered (and
// widened, for floats) otherwise.
template <typename T, typename Body>
void for_each_row_block(const BasicMatrixView<T>& X, Body&& body, std::size_t block = kRowBlock) {
    const std::size_t m = X.m();
    const bool in_place = std::is_same_v<T, double> && X.packed_rows();
    block = std::max<std::size_t>(block, 1);
    for_each_sample_range(X.n(), block, in_place ? 0 : block * m,
                          [&](std::size_t first, std::size_t count, double* scratch) {
                              if constexpr (std::is_same_v<T, double>) {
                                  if (in_place) {
                                      body(first, count, X.data() + first * m);
                                      return;
                                  }
                              }
                              gather_rows(X, first, count, scratch);
                              body(first, count, static_cast<const double*>(scratch));
                          });
}

// cols[j * count + s] <- X(first + s, j) for s < count: a block of samples gathered into
// contiguous columns.
void gather_column_block(const MatrixView& X, std::size_t first, std::size_t count, double* cols);
void gather_column_block(const FloatMatrixView& X, std::size_t first, std::size_t count,
                         double* cols);

// buf <- rows [first, first + rows) of X less shift (shift[j] from every value of feature
// j), gathered in the order that reads X sequentially. Returns true when buf holds the rows
// one after the other (the m x rows column-major matrix of the block's transpose), false
// when it holds the block column by column (rows x m). buf takes rows * m values.
bool gather_centred_block(const MatrixView& X, const double* shift, std::size_t first,
                          std::size_t rows, double* buf);

// Calls body(first, count, cols, ld) in parallel for consecutive blocks of up to `block`
// samples of X, with cols holding the block feature by feature: feature j of sample
// first + s at cols[j * ld + s]. Read in place when X holds doubles whose columns are
// contiguous, gathered (and widened, for floats) into a buffer of the task's own otherwise.
template <typename T, typename Body>
void for_each_column_block(const BasicMatrixView<T>& X, std::size_t block, Body&& body) {
    const std::size_t m = X.m();
    const bool in_place = std::is_same_v<T, double> && X.columns_contiguous() && m > 0;
    for_each_sample_range(X.n(), block, in_place ? 0 : block * m,
                          [&](std::size_t first, std::size_t count, double* scratch) {
                              if constexpr (std::is_same_v<T, double>) {
                                  if (in_place) {
                                      body(first, count, X.at(first, 0),
                                           static_cast<std::size_t>(X.col_stride()));
                                      return;
                                  }
                              }
                              gather_column_block(X, first, count, scratch);
                              body(first, count, static_cast<const double*>(scratch), count);
                          });
}

}  // namespace tessark
