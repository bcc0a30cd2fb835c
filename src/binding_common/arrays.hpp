// Conversions between NumPy arrays and the column-major vectors the estimators take.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark::binding_common {

namespace py = pybind11;

// Any array-like converted to float64, memory order and strides kept as they are.
using InputArray = py::array_t<double, py::array::forcecast>;

// The n x m matrix of a 2-D float64 (or float32) array, read where it lies whenever its
// data and strides allow (any memory order, any strides, negative ones included); only a
// misaligned buffer is copied. Throws std::runtime_error(not_2d_message) when the array is
// not 2-D. The view is valid while the array is, that is, for the duration of one binding
// call.
template <typename T>
class BasicInputMatrix {
  public:
    BasicInputMatrix(const py::array_t<T, py::array::forcecast>& X, const char* not_2d_message);
    BasicInputMatrix(const BasicInputMatrix&) = delete;
    BasicInputMatrix& operator=(const BasicInputMatrix&) = delete;

    const BasicMatrixView<T>& view() const { return view_; }
    std::size_t n() const { return view_.n(); }
    std::size_t m() const { return view_.m(); }
    // A column-major float64 copy for the estimators' std::vector entry points; it lives
    // only as long as the caller keeps it.
    std::vector<double> column_major() const;

  private:
    BasicMatrixView<T> view_;
    std::vector<T> converted_;
};

using InputMatrix = BasicInputMatrix<double>;
using FloatInputArray = py::array_t<float, py::array::forcecast>;
using FloatInputMatrix = BasicInputMatrix<float>;

// The first n values of y in memory order, whatever its shape. Throws
// std::invalid_argument when y holds fewer than n values.
std::vector<double> first_values(const InputArray& y, std::size_t n);

// The targets of a fit on n rows: first_values(y, n), after refusing (std::invalid_argument)
// a y that arrived as None or a single number while X has other than one row.
std::vector<double> fit_targets(const InputArray& y, std::size_t n);

// A 1-D float64 array taking ownership of the vector (no copy of the values).
py::array_t<double> to_array_1d(std::vector<double>&& values);

// A C-ordered (rows x cols) float64 array holding values[0 .. rows * cols) row by row.
py::array_t<double> to_array_2d(std::vector<double>&& values, std::size_t rows, std::size_t cols);

// Rows of n values each: (n, L / n) for L values, with 0 columns for n = 0.
py::array_t<double> rows_of(std::vector<double>&& values, std::size_t n);

}  // namespace tessark::binding_common
