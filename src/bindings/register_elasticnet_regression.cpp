/*
 * Exposes elastic net regression and its solver choice to Python, with array conversion left to
 * the shared adapters.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "linear/elasticnet_regression.hpp"

namespace tessark::bindings {

void register_elasticnet_regression(py::module_& m) {
    // Has to precede the class: pybind11 turns the default for mode into a Python object while the
    // constructor is being defined, which fails for an unregistered enumeration.
    py::enum_<ElasticNetSolverMode>(m, "ElasticNetSolverMode")
        .value("FISTA", ElasticNetSolverMode::FISTA)
        .value("ADMM", ElasticNetSolverMode::ADMM)
        .export_values();

    py::class_<ElasticnetRegression, RegressionBase, std::shared_ptr<ElasticnetRegression>>(
        m, "ElasticnetRegression")
        .def(py::init<double, double, int, double, ElasticNetSolverMode, double, bool>(),
             py::arg("lambda1"), py::arg("lambda2"), py::arg("max_iter"), py::arg("tol"),
             py::arg("mode") = ElasticNetSolverMode::FISTA, py::arg("admm_rho") = 1.0,
             py::arg("penalize_bias") = false)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", &ElasticnetRegression::get_weights)
        .def("get_bias", &ElasticnetRegression::get_bias);
}

}  // namespace tessark::bindings
