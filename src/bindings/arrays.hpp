// Conversions between NumPy arrays and the column-major vectors the estimators take.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace tessark::bindings {

namespace py = pybind11;

// Any array-like converted to float64, memory order and strides kept as they are.
using InputArray = py::array_t<double, py::array::forcecast>;

// The n x m matrix of a 2-D array in column-major order: element (i, j) lands at
// values()[j * n + i] whatever the array's memory order or strides. Throws
// std::runtime_error(not_2d_message) when the array is not 2-D.
// The values live only as long as the object: nothing sized by the input outlives a call.
class ColumnMajor {
  public:
    ColumnMajor(const InputArray& X, const char* not_2d_message);
    ColumnMajor(const ColumnMajor&) = delete;
    ColumnMajor& operator=(const ColumnMajor&) = delete;

    const std::vector<double>& values() const { return values_; }
    std::size_t n = 0;
    std::size_t m = 0;

  private:
    std::vector<double> values_;
};

// The first n values of y in memory order, whatever its shape. Throws
// std::invalid_argument when y holds fewer than n values.
std::vector<double> first_values(const InputArray& y, std::size_t n);

// A 1-D float64 array taking ownership of the vector (no copy of the values).
py::array_t<double> to_array_1d(std::vector<double>&& values);

// A C-ordered (rows x cols) float64 array holding values[0 .. rows * cols) row by row.
py::array_t<double> to_array_2d(std::vector<double>&& values, std::size_t rows, std::size_t cols);

}  // namespace tessark::bindings
