// The learned state of LogisticRegression: a weight vector, a bias and whether a fit
// completed. SVMClassification's calibrator is saved the same way.
#pragma once

#include "linear/logistic_regression.hpp"
#include "package_module/state.hpp"

namespace tessark {

namespace py = pybind11;

template <>
struct StateAccess<LogisticRegression> {
    static py::dict get(const LogisticRegression& est) {
        return package_module::linear_state({est.fitted_, est.weights_, est.bias_});
    }
    static void set(LogisticRegression& est, const py::handle& state) {
        assign(est, package_module::read_linear_state(state, "LogisticRegression"));
    }
    static void assign(LogisticRegression& est, package_module::LinearModel model) {
        est.weights_ = std::move(model.weights);
        est.bias_ = model.bias;
        est.fitted_ = model.fitted;
    }
};

}  // namespace tessark
