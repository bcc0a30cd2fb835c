// Arguments both of the package's kernel SVMs (classification and regression) take from
// Python: the kernel by name with its settings, and the optional weight of each sample.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "svm/svc_kernel.hpp"

namespace tessark::package_module {

// "linear", "poly", "rbf", "sigmoid" or "precomputed"; std::invalid_argument otherwise.
SvcKernel svc_kernel(const std::string& name, double gamma, double coef0, double degree);

// None, or one finite, non-negative weight per row of n rows (std::invalid_argument
// otherwise).
std::optional<std::vector<double>> sample_weights(const pybind11::object& weights, std::size_t n);

}  // namespace tessark::package_module
