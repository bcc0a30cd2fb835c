// ElasticnetRegression, with ElasticNetSolverMode registered before it.
#pragma once

#include "binding_common/bases.hpp"
#include "binding_common/enums.hpp"
#include "binding_common/regressor_surface.hpp"
#include "linear/elasticnet_regression.hpp"

namespace tessark::binding_common {

// Needs RegressionBase registered first. The constructor is defined here, while fit, predict and
// the getters come from def_regressor_surface.
template <typename Policy>
auto bind_elasticnet_regression(py::module_& m) {
    using T = ElasticnetRegression;
    // Has to run before the constructor is defined, since the default FISTA is converted to a
    // Python object there.
    bind_elastic_net_solver_mode<Policy>(m);
    EstimatorClass<T, RegressionBase> cls(m, "ElasticnetRegression",
                                          py::module_local(Policy::kModuleLocal));
    // lambda1, lambda2, max_iter and tol have no default, so Python callers must always supply
    // them.
    cls.def(py::init<double, double, int, double, ElasticNetSolverMode, double, bool>(),
            py::arg("lambda1"), py::arg("lambda2"), py::arg("max_iter"), py::arg("tol"),
            py::arg("mode") = ElasticNetSolverMode::FISTA, py::arg("admm_rho") = 1.0,
            py::arg("penalize_bias") = false);
    return def_regressor_surface<Policy>(cls);
}

}  // namespace tessark::binding_common
