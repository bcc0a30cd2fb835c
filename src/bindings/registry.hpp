// One registration function per estimator class (with the enumerations it uses), called by
// the module initialiser in registration order.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace tessark::bindings {

namespace py = pybind11;

void register_bases(py::module_& m);
void register_linear_regression(py::module_& m);
void register_ridge_regression(py::module_& m);

}  // namespace tessark::bindings
