/*
 * Exposes ridge regression to Python through the shared fit and predict adapters.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "linear/ridge_regression.hpp"

namespace tessark::bindings {

void register_ridge_regression(py::module_& m) {
    // The penalty has no default and, its name being a Python keyword, is normally passed by
    // position: RidgeRegression(0.5) leaves penalize_bias false.
    py::class_<RidgeRegression, RegressionBase, std::shared_ptr<RidgeRegression>>(m,
                                                                                  "RidgeRegression")
        .def(py::init<double, bool>(), py::arg("lambda"), py::arg("penalize_bias") = false)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", &RidgeRegression::get_weights)
        .def("get_bias", &RidgeRegression::get_bias);
}

}  // namespace tessark::bindings
