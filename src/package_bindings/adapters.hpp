// The fit / predict / predict_proba / transform / fit_transform / fit_predict methods of the
// package's estimators: the same conversions, virtual calls and result shapes as the
// module's own adapters, with the native work run with the interpreter lock released.
#pragma once

#include "bindings/arrays.hpp"
#include "core/estimator.hpp"
#include "package_bindings/native_call.hpp"

namespace tessark::package {

using bindings::InputArray;

void fit_xy(EstimatorBase& est, const InputArray& X, const InputArray& y);
void fit_x(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> predict(EstimatorBase& est, const InputArray& X);
py::array_t<double> predict_proba(ClassificationBase& est, const InputArray& X);
py::array_t<double> transform(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> fit_transform(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> fit_predict(UnsupervisedEstimatorBase& est, const InputArray& X);

// A getter that refuses to read an estimator another thread is training.
template <typename T, typename R>
auto idle_getter(R (T::*getter)() const) {
    return [getter](const T& est) {
        require_idle(&est);
        return (est.*getter)();
    };
}

}  // namespace tessark::package
