// The seven shared adapters every estimator's fit / predict / predict_proba / transform /
// fit_transform / fit_predict method is bound to. Each converts its arrays, calls one
// virtual operation of the estimator's abstract base and converts the result.
#pragma once

#include "bindings/arrays.hpp"
#include "core/estimator.hpp"

namespace tessark::bindings {

void fit_xy(EstimatorBase& est, const InputArray& X, const InputArray& y);
void fit_x(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> predict(EstimatorBase& est, const InputArray& X);
py::array_t<double> predict_proba(ClassificationBase& est, const InputArray& X);
py::array_t<double> transform(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> fit_transform(UnsupervisedEstimatorBase& est, const InputArray& X);
py::array_t<double> fit_predict(UnsupervisedEstimatorBase& est, const InputArray& X);

}  // namespace tessark::bindings
