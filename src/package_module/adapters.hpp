// The fit / predict / predict_proba / transform / fit_transform / fit_predict methods of the
// package's estimators: the same conversions, virtual calls and result shapes as the
// module's own adapters, with the native work run with the interpreter lock released.
#pragma once

#include "bindings/arrays.hpp"
#include "core/estimator.hpp"
#include "package_module/native_call.hpp"
#include "package_module/training_matrix.hpp"

namespace tessark::package_module {

using bindings::InputArray;

void fit_xy(EstimatorBase& est, const InputArray& X, const InputArray& y);
void fit_x(UnsupervisedEstimatorBase& est, const InputArray& X);
// The same fit on samples converted beforehand, so that several fits share one conversion.
void fit_prepared_xy(EstimatorBase& est, const TrainingMatrix& X, const InputArray& y);
py::array_t<double> predict(EstimatorBase& est, const InputArray& X);
py::array_t<double> predict_proba(ClassificationBase& est, const InputArray& X);
py::array_t<double> transform(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> fit_transform(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> fit_predict(UnsupervisedEstimatorBase& est, const InputArray& X);

// A getter that refuses to read an estimator another thread is training. Self is the
// registered class, for getters that a base class declares.
template <typename Self, typename T, typename R>
auto idle_getter_of(R (T::*getter)() const) {
    return [getter](const Self& est) {
        require_idle(&est);
        return (est.*getter)();
    };
}
template <typename T, typename R>
auto idle_getter(R (T::*getter)() const) {
    return idle_getter_of<T>(getter);
}

}  // namespace tessark::package_module
