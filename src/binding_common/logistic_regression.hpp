// LogisticRegression, with LogisticRegressionSolverType registered before it.
#pragma once

#include <cstdint>

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "binding_common/enums.hpp"
#include "linear/logistic_regression.hpp"

namespace tessark::binding_common {

// Unlike the linear regressors, this model lists its methods itself, because it adds predict_proba
// and derives from ClassificationBase.
template <typename Policy>
auto bind_logistic_regression(py::module_& m) {
    using T = LogisticRegression;
    using D = LogisticRegressionDefaults;
    // Must precede the constructor, whose default solver is a value of this enum.
    bind_logistic_regression_solver_type<Policy>(m);
    EstimatorClass<T, ClassificationBase> cls(m, "LogisticRegression",
                                              py::module_local(Policy::kModuleLocal));
    // Every argument has a default read from LogisticRegressionDefaults, so a change there reaches
    // Python without an edit here. The keyword is maxIter, not max_iter as in the other models,
    // and lambda, a reserved word in Python, needs **{"lambda": value} when passed by name.
    cls.def(py::init<LogisticRegressionSolverType, double, double, std::int32_t, double, double,
                     double, std::int32_t, std::int32_t>(),
            py::arg("solver") = D::solver, py::arg("lambda") = D::lambda, py::arg("tol") = D::tol,
            py::arg("maxIter") = D::max_iter, py::arg("ls_alpha_init") = D::ls_alpha_init,
            py::arg("ls_rho") = D::ls_rho, py::arg("ls_c") = D::ls_c,
            py::arg("history_size") = D::history_size, py::arg("lbfgs_k") = D::lbfgs_k)
        .def("fit", &fit_xy<Policy>)
        .def("predict", &predict<Policy>)
        .def("predict_proba", &predict_proba<Policy>)
        .def("get_weights", Policy::template getter<T>(&T::get_weights))
        .def("get_bias", Policy::template getter<T>(&T::get_bias));
    return cls;
}

}  // namespace tessark::binding_common
