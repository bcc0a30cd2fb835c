// Sample weights as the package's native fits receive them from Python.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "binding_common/arrays.hpp"

namespace tessark::package_module {

// The n weights of sample_weight (a 1-D array of n numbers), or no values for None: the
// native fits then take a null weights pointer, the unweighted path. Throws
// std::invalid_argument when there are not exactly n weights.
inline std::vector<double> sample_weights_of(const pybind11::object& sample_weight, std::size_t n) {
    if (sample_weight.is_none()) return {};
    const auto w = sample_weight.cast<binding_common::InputArray>();
    if (w.ndim() != 1 || static_cast<std::size_t>(w.size()) != n) {
        throw std::invalid_argument("sample_weight must hold one weight per sample of X");
    }
    const auto values = w.unchecked<1>();
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = values(static_cast<pybind11::ssize_t>(i));
    return out;
}

// The data of weights, or null when it holds none.
inline const double* weights_pointer(const std::vector<double>& weights) {
    return weights.empty() ? nullptr : weights.data();
}

}  // namespace tessark::package_module
