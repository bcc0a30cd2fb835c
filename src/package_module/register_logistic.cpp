// LogisticRegression and its solver enumeration. Its learned state is a weight vector, a
// bias and whether a fit completed. Also the package's own logistic fit (binomial or
// multinomial, unpenalised intercepts, L2, L1 or elastic-net penalty) and the class
// probabilities of given coefficients, as functions of arrays.
#include <optional>

#include "binding_common/arrays.hpp"
#include "binding_common/data_input.hpp"
#include "binding_common/logistic_regression.hpp"
#include "linear/class_scores.hpp"
#include "linear/logistic_fit.hpp"
#include "package_module/linear_sample_weight.hpp"
#include "package_module/logistic_state.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"

namespace tessark {

namespace py = pybind11;

namespace package_module {
namespace {

using binding_common::InputArray;

// Fits the centred samples X - offsets, X read where it lies; None for the column means
// of X, taken in the fit's first pass. Returns the offsets used.
py::array_t<double> fit_centred(LogisticRegression& est, const InputArray& X, const InputArray& y,
                                const std::optional<InputArray>& offsets) {
    const binding_common::InputMatrix x(X, "fit_centred: X must be a 2-dimensional array");
    const std::vector<double> targets = binding_common::fit_targets(y, x.n());
    std::vector<double> shift;
    if (offsets) {
        if (offsets->ndim() != 1 || static_cast<std::size_t>(offsets->size()) != x.m()) {
            throw std::invalid_argument("offsets must hold one value per feature");
        }
        shift = binding_common::first_values(*offsets, x.m());
    }
    return float_array(
        ReleasedCall::fit(&est, [&] { return est.fit_centred(x.view(), targets, shift); }));
}

// The coefficient rows of class_scores.hpp (K rows of m weights, then the intercept) from
// coef (K x m) and intercept (K values, or None for zeros).
std::vector<double> coefficient_rows(const InputArray& coef, const py::object& intercept,
                                     std::size_t m) {
    if (coef.ndim() != 2 || static_cast<std::size_t>(coef.shape(1)) != m) {
        throw std::invalid_argument("coef_ must be a 2-D array with one column per feature");
    }
    const auto K = static_cast<std::size_t>(coef.shape(0));
    if (K == 0) throw std::invalid_argument("coef_ must hold at least one row");
    std::vector<double> b(K, 0.0);
    if (!intercept.is_none()) {
        const auto values = intercept.cast<InputArray>();
        if (static_cast<std::size_t>(values.size()) != K) {
            throw std::invalid_argument("intercept_ must hold one value per row of coef_");
        }
        b = binding_common::first_values(values, K);
    }
    const auto c = coef.unchecked<2>();
    std::vector<double> rows(K * (m + 1));
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t j = 0; j < m; ++j) rows[k * (m + 1) + j] = c(k, j);
        rows[k * (m + 1) + m] = b[k];
    }
    return rows;
}

// Probabilities (n x max(K, 2)) or scores (n x K) of X (dense or csr/csc, float64 or
// float32, read where it lies) under coef and intercept, written straight into the array
// returned; None when dense X holds NaN or infinity, which the caller reports in its own
// words (sparse values are checked by the caller).
py::object linear_class_outputs(const py::object& X, const InputArray& coef,
                                const py::object& intercept, bool probabilities) {
    return binding_common::visit_data(
        X, "X must be a 2-dimensional array", [&](const auto& view) -> py::object {
            const std::size_t n = view.n();
            const std::size_t m = view.m();
            const std::vector<double> rows = coefficient_rows(coef, intercept, m);
            const std::size_t K = rows.size() / (m + 1);
            const ClassCoefficients c{rows.data(), m + 1, K, true};
            const std::size_t width = probabilities ? std::max<std::size_t>(K, 2) : K;
            py::array_t<double> out(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n),
                                                             static_cast<py::ssize_t>(width)});
            double* const values = out.mutable_data();
            const ClassInput input(view);
            const bool finite =
                run_released([&] { return class_outputs(input, c, probabilities, values); });
            if (!finite) return py::none();
            return std::move(out);
        });
}

py::tuple fit_logistic_on(const ClassInput& X, const InputArray& labels, std::size_t n_scores,
                          bool fit_intercept, double l2, double l1, std::int32_t solver, double tol,
                          std::int32_t max_iter, std::int32_t history_size, const py::object& start,
                          const py::object& sample_weight);

// (coefficient rows as a K x (m + fit_intercept) array, iterations, converged), X dense or
// csr/csc, float64 or float32, read where it lies.
py::tuple fit_logistic_of(const py::object& X, const InputArray& labels, std::size_t n_scores,
                          bool fit_intercept, double l2, double l1, std::int32_t solver, double tol,
                          std::int32_t max_iter, std::int32_t history_size, const py::object& start,
                          const py::object& sample_weight) {
    return binding_common::visit_data(X, "X must be a 2-dimensional array", [&](const auto& view) {
        return fit_logistic_on(ClassInput(view), labels, n_scores, fit_intercept, l2, l1, solver,
                               tol, max_iter, history_size, start, sample_weight);
    });
}

py::tuple fit_logistic_on(const ClassInput& X, const InputArray& labels, std::size_t n_scores,
                          bool fit_intercept, double l2, double l1, std::int32_t solver, double tol,
                          std::int32_t max_iter, std::int32_t history_size, const py::object& start,
                          const py::object& sample_weight) {
    const std::size_t n = input_rows(X);
    const std::size_t m = input_features(X);
    const std::vector<double> y = binding_common::fit_targets(labels, n);
    const std::vector<double> weights = linear_sample_weight(sample_weight, n);
    if (solver < 0 || solver > 4) throw std::invalid_argument("unknown solver");
    LogisticFitSettings settings;
    settings.shape = ClassLossShape{n_scores, fit_intercept};
    settings.l2 = l2;
    settings.l1 = l1;
    settings.solver = static_cast<LogisticFitSolver>(solver);
    settings.tol = tol;
    settings.max_iter = max_iter;
    settings.history_size = history_size;
    settings.sample_weight = weights.empty() ? nullptr : weights.data();
    std::vector<double> theta0;
    if (!start.is_none()) {
        const auto s = start.cast<InputArray>();
        theta0.assign(s.data(), s.data() + s.size());
    }
    LogisticFitResult result =
        run_released([&] { return fit_logistic(X, y, settings, std::move(theta0)); });
    const std::size_t ld = m + (fit_intercept ? 1 : 0);
    return py::make_tuple(binding_common::to_array_2d(std::move(result.theta), n_scores, ld),
                          result.n_iter, result.converged);
}

}  // namespace

void register_logistic_regression(py::module_& m) {
    m.def("fit_logistic", &fit_logistic_of, py::arg("X"), py::arg("labels"), py::arg("n_scores"),
          py::arg("fit_intercept"), py::arg("l2"), py::arg("l1"), py::arg("solver"), py::arg("tol"),
          py::arg("max_iter"), py::arg("history_size"), py::arg("start") = py::none(),
          py::arg("sample_weight") = py::none(),
          "Fit the mean binomial (n_scores 1) or multinomial log-loss (weighted by "
          "sample_weight when given) with unpenalised intercepts plus l2/2 |W|^2 + l1 |W|_1; "
          "solver 0 L-BFGS, 1 Newton-CG, 2 accelerated proximal gradient, 3 OWL-QN, 4 "
          "proximal Newton. X is dense or csr/csc, float64 or float32, read where it lies. "
          "Returns (coefficient rows, iterations, converged).");
    m.def(
        "linear_class_proba",
        [](const py::object& X, const InputArray& coef, const py::object& intercept) {
            return linear_class_outputs(X, coef, intercept, true);
        },
        py::arg("X"), py::arg("coef"), py::arg("intercept"),
        "Class probabilities of X under coef (K x m) and intercept: the sigmoid for one row "
        "(two columns), the softmax otherwise; None when X holds NaN or infinity.");
    m.def(
        "linear_class_scores",
        [](const py::object& X, const InputArray& coef, const py::object& intercept) {
            return linear_class_outputs(X, coef, intercept, false);
        },
        py::arg("X"), py::arg("coef"), py::arg("intercept"),
        "X @ coef.T + intercept; None when X holds NaN or infinity.");

    auto cls = binding_common::bind_logistic_regression<ReleasedCall>(m);
    cls.def("fit_centred", &fit_centred, py::arg("X"), py::arg("y"),
            py::arg("offsets") = py::none(),
            "Fit the samples X - offsets, reading X where it lies (offsets None: the column "
            "means of X); returns the offsets used.")
        .def("n_iter", idle_getter(&LogisticRegression::n_iter),
             "Optimizer iterations of the last fit.");
    def_state<LogisticRegression>(cls);
}

}  // namespace package_module
}  // namespace tessark
