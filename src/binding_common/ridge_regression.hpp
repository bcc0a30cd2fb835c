// RidgeRegression.
#pragma once

#include "binding_common/bases.hpp"
#include "binding_common/regressor_surface.hpp"
#include "linear/ridge_regression.hpp"

namespace tessark::binding_common {

// RegressionBase must be registered first; there is no solver enum to register.
template <typename Policy>
auto bind_ridge_regression(py::module_& m) {
    using T = RidgeRegression;
    EstimatorClass<T, RegressionBase> cls(m, "RidgeRegression",
                                          py::module_local(Policy::kModuleLocal));
    // lambda is required, and being a Python keyword it is passed by position or through **
    // unpacking.
    cls.def(py::init<double, bool>(), py::arg("lambda"), py::arg("penalize_bias") = false);
    return def_regressor_surface<Policy>(cls);
}

}  // namespace tessark::binding_common
