// LassoRegression, with LassoSolverMode registered before it.
#pragma once

#include "binding_common/bases.hpp"
#include "binding_common/enums.hpp"
#include "binding_common/regressor_surface.hpp"
#include "linear/lasso_regression.hpp"

namespace tessark::binding_common {

// Needs RegressionBase registered first, and adds the shared regressor methods after the
// constructor.
template <typename Policy>
auto bind_lasso_regression(py::module_& m) {
    using T = LassoRegression;
    bind_lasso_solver_mode<Policy>(m);
    EstimatorClass<T, RegressionBase> cls(m, "LassoRegression",
                                          py::module_local(Policy::kModuleLocal));
    // lambda is a reserved word in Python, so it cannot be written as a plain keyword argument:
    // callers pass it by position or as **{"lambda": 0.1}.
    cls.def(py::init<double, int, double, LassoSolverMode, double, bool>(), py::arg("lambda"),
            py::arg("max_iter"), py::arg("tol"), py::arg("mode") = LassoSolverMode::FISTA,
            py::arg("admm_rho") = 1.0, py::arg("penalize_bias") = false);
    return def_regressor_surface<Policy>(cls);
}

}  // namespace tessark::binding_common
