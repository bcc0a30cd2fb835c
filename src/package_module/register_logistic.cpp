// LogisticRegression and its solver enumeration. Its learned state is a weight vector, a
// bias and whether a fit completed.
#include <optional>

#include "linear/logistic_regression.hpp"
#include "package_module/adapters.hpp"
#include "package_module/logistic_state.hpp"
#include "package_module/registry.hpp"

namespace tessark {

namespace py = pybind11;

namespace package_module {
namespace {

using bindings::InputArray;

// Fits the centred samples X - offsets, X read where it lies; None for the column means
// of X, taken in the fit's first pass. Returns the offsets used.
py::array_t<double> fit_centred(LogisticRegression& est, const InputArray& X, const InputArray& y,
                                const std::optional<InputArray>& offsets) {
    const bindings::InputMatrix x(X, "fit_centred: X must be a 2-dimensional array");
    const std::vector<double> targets = bindings::first_values(y, x.n());
    std::vector<double> shift;
    if (offsets) {
        if (offsets->ndim() != 1 || static_cast<std::size_t>(offsets->size()) != x.m()) {
            throw std::invalid_argument("offsets must hold one value per feature");
        }
        shift = bindings::first_values(*offsets, x.m());
    }
    return float_array(
        run_released(&est, [&] { return est.fit_centred(x.view(), targets, shift); }));
}

}  // namespace

void register_logistic_regression(py::module_& m) {
    const auto local = py::module_local();
    using Solver = LogisticRegressionSolverType;
    py::enum_<Solver>(m, "LogisticRegressionSolverType", local)
        .value("LBFGS", Solver::LBFGS)
        .value("NEWTON", Solver::NEWTON)
        .value("CD", Solver::CD)
        .export_values();

    py::class_<LogisticRegression, ClassificationBase, std::shared_ptr<LogisticRegression>> cls(
        m, "LogisticRegression", local);
    cls.def(py::init<Solver, double, double, std::int32_t, double, double, double, std::int32_t,
                     std::int32_t>(),
            py::arg("solver") = Solver::LBFGS, py::arg("lambda") = 1.0, py::arg("tol") = 1e-6,
            py::arg("maxIter") = 100, py::arg("ls_alpha_init") = 1.0, py::arg("ls_rho") = 0.5,
            py::arg("ls_c") = 1e-4, py::arg("history_size") = 10, py::arg("lbfgs_k") = 1)
        .def("fit", &fit_xy)
        .def("fit_centred", &fit_centred, py::arg("X"), py::arg("y"),
             py::arg("offsets") = py::none(),
             "Fit the samples X - offsets, reading X where it lies (offsets None: the column "
             "means of X); returns the offsets used.")
        .def("predict", &predict)
        .def("predict_proba", &predict_proba)
        .def("get_weights", idle_getter(&LogisticRegression::get_weights))
        .def("get_bias", idle_getter(&LogisticRegression::get_bias))
        .def("n_iter", idle_getter(&LogisticRegression::n_iter),
             "Optimizer iterations of the last fit.");
    def_state<LogisticRegression>(cls);
}

}  // namespace package_module
}  // namespace tessark
