/*
 * Exposes lasso regression and its solver choice to Python, through the shared fit and predict
 * adapters.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "linear/lasso_regression.hpp"

namespace tessark::bindings {

void register_lasso_regression(py::module_& m) {
    py::enum_<LassoSolverMode>(m, "LassoSolverMode")
        .value("FISTA", LassoSolverMode::FISTA)
        .value("ADMM", LassoSolverMode::ADMM)
        .export_values();

    // lambda is a reserved word in Python, so that argument is given by position or through a **
    // dictionary. Passing just the first three arguments selects FISTA, admm_rho 1.0 and no bias
    // penalty.
    py::class_<LassoRegression, RegressionBase, std::shared_ptr<LassoRegression>>(m,
                                                                                  "LassoRegression")
        .def(py::init<double, int, double, LassoSolverMode, double, bool>(), py::arg("lambda"),
             py::arg("max_iter"), py::arg("tol"), py::arg("mode") = LassoSolverMode::FISTA,
             py::arg("admm_rho") = 1.0, py::arg("penalize_bias") = false)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", &LassoRegression::get_weights)
        .def("get_bias", &LassoRegression::get_bias);
}

}  // namespace tessark::bindings
