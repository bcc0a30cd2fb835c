// RidgeRegression.
#pragma once

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "linear/ridge_regression.hpp"

namespace tessark::binding_common {

template <typename Policy>
auto bind_ridge_regression(py::module_& m) {
    using T = RidgeRegression;
    EstimatorClass<T, RegressionBase> cls(m, "RidgeRegression",
                                          py::module_local(Policy::kModuleLocal));
    cls.def(py::init<double, bool>(), py::arg("lambda"), py::arg("penalize_bias") = false)
        .def("fit", &fit_xy<Policy>)
        .def("predict", &predict<Policy>)
        .def("get_weights", Policy::template getter<T>(&T::get_weights))
        .def("get_bias", Policy::template getter<T>(&T::get_bias));
    return cls;
}

}  // namespace tessark::binding_common
