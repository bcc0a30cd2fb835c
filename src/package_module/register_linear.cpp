// LinearRegression, RidgeRegression, LassoRegression and ElasticnetRegression with their
// solver enumerations. Their learned state is a weight vector and a bias.
#include <stdexcept>

#include "linear/elasticnet_regression.hpp"
#include "linear/lasso_regression.hpp"
#include "linear/linear_regression.hpp"
#include "linear/ridge_regression.hpp"
#include "package_module/adapters.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/state.hpp"

namespace tessark {

namespace py = pybind11;

template <>
struct StateAccess<LinearRegression> {
    static py::dict get(const LinearRegression& est) {
        return package_module::linear_state({!est.weights_.empty(), est.weights_, est.bias_});
    }
    static void set(LinearRegression& est, const py::handle& state) {
        package_module::LinearModel model = package_module::read_linear_state(state, "LinearRegression");
        est.weights_ = std::move(model.weights);
        est.bias_ = model.bias;
    }
};

template <>
struct StateAccess<RidgeRegression> {
    static py::dict get(const RidgeRegression& est) {
        return package_module::linear_state({!est.weights_.empty(), est.weights_, est.bias_});
    }
    static void set(RidgeRegression& est, const py::handle& state) {
        package_module::LinearModel model = package_module::read_linear_state(state, "RidgeRegression");
        est.weights_ = std::move(model.weights);
        est.bias_ = model.bias;
    }
};

namespace {

// Lasso and elastic net keep their coefficients in one sparse::Coefficients.
py::dict coefficients_state(const sparse::Coefficients& model) {
    return package_module::linear_state({!model.weights.empty(), model.weights, model.bias});
}

sparse::Coefficients read_coefficients(const py::handle& state, const char* owner) {
    package_module::LinearModel model = package_module::read_linear_state(state, owner);
    sparse::Coefficients coefficients;
    if (model.fitted) {
        std::vector<double> beta = std::move(model.weights);
        beta.push_back(model.bias);
        coefficients.assign(std::move(beta));
    }
    return coefficients;
}

}  // namespace

// Lasso and elastic net keep their coefficients in their shared base.
template <>
struct StateAccess<PenalizedRegression> {
    static py::dict get(const PenalizedRegression& est) { return coefficients_state(est.model_); }
    static void set(PenalizedRegression& est, const py::handle& state, const char* owner) {
        est.model_ = read_coefficients(state, owner);
    }
};

template <>
struct StateAccess<LassoRegression> {
    static py::dict get(const LassoRegression& est) {
        return StateAccess<PenalizedRegression>::get(est);
    }
    static void set(LassoRegression& est, const py::handle& state) {
        StateAccess<PenalizedRegression>::set(est, state, "LassoRegression");
    }
};

template <>
struct StateAccess<ElasticnetRegression> {
    static py::dict get(const ElasticnetRegression& est) {
        return StateAccess<PenalizedRegression>::get(est);
    }
    static void set(ElasticnetRegression& est, const py::handle& state) {
        StateAccess<PenalizedRegression>::set(est, state, "ElasticnetRegression");
    }
};

namespace package_module {
namespace {

// Fits the samples X - offsets, reading X where it lies.
void fit_elasticnet_centred(ElasticnetRegression& est, const InputArray& X, const InputArray& y,
                            const InputArray& offsets) {
    const bindings::InputMatrix x(X, "fit_centred: X must be a 2-dimensional array");
    const std::vector<double> targets = bindings::first_values(y, x.n());
    if (offsets.ndim() != 1 || static_cast<std::size_t>(offsets.size()) != x.m())
        throw std::invalid_argument("offsets must hold one value per feature");
    const std::vector<double> shift = bindings::first_values(offsets, x.m());
    run_released(&est, [&] { est.fit_centred(x.view(), targets, shift); });
}

}  // namespace

void register_linear_regressors(py::module_& m) {
    const auto local = py::module_local();

    py::enum_<LinearDecompositionMode>(m, "LinearDecompositionMode", local)
        .value("LU", LinearDecompositionMode::LU)
        .value("QR", LinearDecompositionMode::QR)
        .value("SVD", LinearDecompositionMode::SVD)
        .export_values();
    py::class_<LinearRegression, RegressionBase, std::shared_ptr<LinearRegression>> linear(
        m, "LinearRegression", local);
    linear.def(py::init<LinearDecompositionMode>(), py::arg("mode") = LinearDecompositionMode::LU)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", idle_getter(&LinearRegression::get_weights))
        .def("get_bias", idle_getter(&LinearRegression::get_bias));
    def_state<LinearRegression>(linear);

    py::class_<RidgeRegression, RegressionBase, std::shared_ptr<RidgeRegression>> ridge(
        m, "RidgeRegression", local);
    ridge.def(py::init<double, bool>(), py::arg("lambda"), py::arg("penalize_bias") = false)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", idle_getter(&RidgeRegression::get_weights))
        .def("get_bias", idle_getter(&RidgeRegression::get_bias));
    def_state<RidgeRegression>(ridge);

    py::enum_<LassoSolverMode>(m, "LassoSolverMode", local)
        .value("FISTA", LassoSolverMode::FISTA)
        .value("ADMM", LassoSolverMode::ADMM)
        .export_values();
    py::class_<LassoRegression, RegressionBase, std::shared_ptr<LassoRegression>> lasso(
        m, "LassoRegression", local);
    lasso
        .def(py::init<double, int, double, LassoSolverMode, double, bool>(), py::arg("lambda"),
             py::arg("max_iter"), py::arg("tol"), py::arg("mode") = LassoSolverMode::FISTA,
             py::arg("admm_rho") = 1.0, py::arg("penalize_bias") = false)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("get_weights", idle_getter_of<LassoRegression>(&LassoRegression::get_weights))
        .def("get_bias", idle_getter_of<LassoRegression>(&LassoRegression::get_bias));
    def_state<LassoRegression>(lasso);

    py::enum_<ElasticNetSolverMode>(m, "ElasticNetSolverMode", local)
        .value("FISTA", ElasticNetSolverMode::FISTA)
        .value("ADMM", ElasticNetSolverMode::ADMM)
        .export_values();
    py::class_<ElasticnetRegression, RegressionBase, std::shared_ptr<ElasticnetRegression>> enet(
        m, "ElasticnetRegression", local);
    enet.def(py::init<double, double, int, double, ElasticNetSolverMode, double, bool>(),
             py::arg("lambda1"), py::arg("lambda2"), py::arg("max_iter"), py::arg("tol"),
             py::arg("mode") = ElasticNetSolverMode::FISTA, py::arg("admm_rho") = 1.0,
             py::arg("penalize_bias") = false)
        .def("fit", &fit_xy)
        .def("fit_centred", &fit_elasticnet_centred, py::arg("X"), py::arg("y"), py::arg("offsets"),
             "Fit the samples X - offsets, reading X where it lies.")
        .def("predict", &predict)
        .def("get_weights",
             idle_getter_of<ElasticnetRegression>(&ElasticnetRegression::get_weights))
        .def("get_bias", idle_getter_of<ElasticnetRegression>(&ElasticnetRegression::get_bias));
    def_state<ElasticnetRegression>(enet);
}

}  // namespace package_module
}  // namespace tessark
