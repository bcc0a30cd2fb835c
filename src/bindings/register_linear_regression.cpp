/*
 * Exposes linear regression and the choice of matrix decomposition to Python.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "linear/linear_regression.hpp"

namespace tessark::bindings {

void register_linear_regression(py::module_& m) {
    // export_values also places the enumerators on the module itself, so LU is reachable both
    // there and under LinearDecompositionMode. Names exported this way share one namespace with
    // the module's other contents.
    py::enum_<LinearDecompositionMode>(m, "LinearDecompositionMode")
        .value("LU", LinearDecompositionMode::LU)
        .value("QR", LinearDecompositionMode::QR)
        .value("SVD", LinearDecompositionMode::SVD)
        .export_values();

    py::class_<LinearRegression, RegressionBase, std::shared_ptr<LinearRegression>>(
        m, "LinearRegression")
        .def(py::init<LinearDecompositionMode>(), py::arg("mode") = LinearDecompositionMode::LU)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", &LinearRegression::get_weights)
        .def("get_bias", &LinearRegression::get_bias);
}

}  // namespace tessark::bindings
