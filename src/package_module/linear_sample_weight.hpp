// The sample weights a linear fit of the package takes: None, or one float64 weight per
// sample, already checked by the Python side (finite, not negative, not all zero).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace tessark::package_module {

// The n weights of `sample_weight`, or none (empty) for None. Throws std::invalid_argument
// when it holds other than n values or a value that is negative or not finite.
std::vector<double> linear_sample_weight(const pybind11::object& sample_weight, std::size_t n);

}  // namespace tessark::package_module
