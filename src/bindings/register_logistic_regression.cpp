/*
 * Exposes logistic regression and its solver choice to Python, adding class probabilities to the
 * usual fit and predict.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "linear/logistic_regression.hpp"

namespace tessark::bindings {

void register_logistic_regression(py::module_& m) {
    using Solver = LogisticRegressionSolverType;
    py::enum_<Solver>(m, "LogisticRegressionSolverType")
        .value("LBFGS", Solver::LBFGS)
        .value("NEWTON", Solver::NEWTON)
        .value("CD", Solver::CD)
        .export_values();

    // Every argument has a default, so a call without arguments builds an LBFGS model with a limit
    // of 100 iterations. The order of the names must follow the constructor's parameters, as
    // neighbours such as ls_alpha_init, ls_rho and ls_c share a type and a mix-up would compile.
    py::class_<LogisticRegression, ClassificationBase, std::shared_ptr<LogisticRegression>>(
        m, "LogisticRegression")
        .def(py::init<Solver, double, double, std::int32_t, double, double, double, std::int32_t,
                      std::int32_t>(),
             py::arg("solver") = Solver::LBFGS, py::arg("lambda") = 1.0, py::arg("tol") = 1e-6,
             py::arg("maxIter") = 100, py::arg("ls_alpha_init") = 1.0, py::arg("ls_rho") = 0.5,
             py::arg("ls_c") = 1e-4, py::arg("history_size") = 10, py::arg("lbfgs_k") = 1)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("predict_proba", &predict_proba)
        .def("get_weights", &LogisticRegression::get_weights)
        .def("get_bias", &LogisticRegression::get_bias);
}

}  // namespace tessark::bindings
