// LogisticRegression and its solver enumeration. Its learned state is a weight vector, a
// bias and whether a fit completed.
#include "linear/logistic_regression.hpp"
#include "package_bindings/adapters.hpp"
#include "package_bindings/logistic_state.hpp"
#include "package_bindings/registry.hpp"

namespace tessark {

namespace py = pybind11;

namespace package {

// The enumeration is registered before the class because pybind11 converts the default solver
// argument to a Python object while the constructor is being defined.
void register_logistic_regression(py::module_& m) {
    // Module-local types stay private to this extension, so another module binding the same C++
    // types does not clash with it.
    const auto local = py::module_local();
    using Solver = LogisticRegressionSolverType;
    py::enum_<Solver>(m, "LogisticRegressionSolverType", local)
        .value("LBFGS", Solver::LBFGS)
        .value("NEWTON", Solver::NEWTON)
        .value("CD", Solver::CD)
        .export_values();

    // pybind11 raises an error on an unregistered base, so ClassificationBase must be registered
    // before this function runs.
    py::class_<LogisticRegression, ClassificationBase, std::shared_ptr<LogisticRegression>> cls(
        m, "LogisticRegression", local);
    // The template types and the py::arg entries pair up by position, so a change to one list
    // needs the same change in the other. Since lambda is a Python keyword, callers can pass it by
    // position or through ** unpacking, but not as lambda=1.0.
    cls.def(py::init<Solver, double, double, std::int32_t, double, double, double, std::int32_t,
                     std::int32_t>(),
            py::arg("solver") = Solver::LBFGS, py::arg("lambda") = 1.0, py::arg("tol") = 1e-6,
            py::arg("maxIter") = 100, py::arg("ls_alpha_init") = 1.0, py::arg("ls_rho") = 0.5,
            py::arg("ls_c") = 1e-4, py::arg("history_size") = 10, py::arg("lbfgs_k") = 1)
        .def("fit", &fit_xy)
        .def("fit_prepared", &fit_prepared_xy, py::arg("X"), py::arg("y"))
        .def("predict", &predict)
        .def("predict_proba", &predict_proba)
        .def("get_weights", idle_getter(&LogisticRegression::get_weights))
        .def("get_bias", idle_getter(&LogisticRegression::get_bias))
        .def("n_iter", idle_getter(&LogisticRegression::n_iter),
             "Optimizer iterations of the last fit.");
    def_state<LogisticRegression>(cls);
}

}  // namespace package
}  // namespace tessark
