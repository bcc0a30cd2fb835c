// LinearRegression, with LinearDecompositionMode registered before it.
#pragma once

#include "binding_common/bases.hpp"
#include "binding_common/enums.hpp"
#include "binding_common/regressor_surface.hpp"
#include "linear/linear_regression.hpp"

namespace tessark::binding_common {

// Registers the enum, then the class, then the shared methods; RegressionBase must exist before
// the class does.
template <typename Policy>
auto bind_linear_regression(py::module_& m) {
    using T = LinearRegression;
    bind_linear_decomposition_mode<Policy>(m);
    EstimatorClass<T, RegressionBase> cls(m, "LinearRegression",
                                          py::module_local(Policy::kModuleLocal));
    // The only argument has a default, so LinearRegression() works and selects LU.
    cls.def(py::init<LinearDecompositionMode>(), py::arg("mode") = LinearDecompositionMode::LU);
    return def_regressor_surface<Policy>(cls);
}

}  // namespace tessark::binding_common
