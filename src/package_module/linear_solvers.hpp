// The package's own linear solvers, beside the classes of the core module: coordinate
// descent with a duality-gap stop (Lasso, ElasticNet, positive least squares) and the
// direct ridge and minimum-norm least-squares solve for several targets.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "linear/coordinate_descent.hpp"

namespace tessark::package_module {

void register_linear_solvers(pybind11::module_& m);

// offsets as m values, or none (empty) for None. Throws std::invalid_argument when they are
// not m values in one dimension.
std::vector<double> solver_offsets(const pybind11::object& offsets, std::size_t m);

// The values' first element, or null for none: optional arrays as the kernels take them.
const double* data_or_null(const std::vector<double>& values);

// A coordinate descent's settings (its gap bound left for the caller to set).
cd::Settings descent_settings(double l1, double l2, int max_iter, double tol, bool positive,
                              bool optimality_stop);

// The m weights a coordinate descent starts from: start's values, or zeros when it is None.
// Throws std::invalid_argument when start holds other than m values.
std::vector<double> starting_weights(const pybind11::object& start, std::size_t m);

// The same regressors' solvers for sparse and float32 data, read where it lies
// (linear_data_solvers.cpp).
void register_linear_data_solvers(pybind11::module_& m);

}  // namespace tessark::package_module
