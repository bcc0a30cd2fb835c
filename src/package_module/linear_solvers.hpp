// The package's own linear solvers, beside the classes of the core module: coordinate
// descent with a duality-gap stop (Lasso, ElasticNet, positive least squares) and the
// direct ridge and minimum-norm least-squares solve for several targets.
#pragma once

#include <pybind11/pybind11.h>

namespace tessark::package_module {

void register_linear_solvers(pybind11::module_& m);

}  // namespace tessark::package_module
