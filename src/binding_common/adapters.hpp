// The seven shared adapters every estimator's fit / predict / predict_proba / transform /
// fit_transform / fit_predict method is bound to. Each converts its arrays, calls one
// operation of the estimator's abstract base through the module's call policy and converts
// the result. Models that read X where it lies (the *InPlace interfaces of core/estimator.hpp)
// get a view of the caller's array, converted only when its type or layout needs it; the
// others get the column-major copy their std::vector entry points take. The copy is made
// before the policy runs the work, with the interpreter lock held.
#pragma once

#include <stdexcept>
#include <utility>
#include <vector>

#include "binding_common/arrays.hpp"
#include "core/estimator.hpp"

namespace tessark::binding_common {

template <typename Policy>
void fit_xy(EstimatorBase& est, const InputArray& X, const InputArray& y) {
    const InputMatrix x(X, "fit: X must be a 2-dimensional array");
    const std::vector<double> targets = fit_targets(y, x.n());
    if (auto* in_place = dynamic_cast<FitsInPlace*>(&est)) {
        Policy::fit(&est, [&] { in_place->fit(x.view(), targets); });
        return;
    }
    const std::vector<double> values = x.column_major();
    Policy::fit(&est, [&] { est.fit(values, targets, x.n(), x.m()); });
}

template <typename Policy>
void fit_x(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<FitsInPlace*>(&est)) {
        Policy::fit(&est, [&] { in_place->fit(x.view(), {}); });
        return;
    }
    const std::vector<double> values = x.column_major();
    Policy::fit(&est, [&] { est.fit(values, x.n(), x.m()); });
}

template <typename Policy>
py::array_t<double> predict(EstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "predict: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<PredictsInPlace*>(&est)) {
        return to_array_1d(Policy::read(&est, [&] { return in_place->predict(x.view()); }));
    }
    const std::vector<double> values = x.column_major();
    return to_array_1d(Policy::read(&est, [&] { return est.predict(values, x.n(), x.m()); }));
}

template <typename Policy>
py::array_t<double> predict_proba(ClassificationBase& est, const InputArray& X) {
    const InputMatrix x(X, "predict_proba: X must be a 2-dimensional array");
    // With no rows the number of columns cannot be told from the result.
    if (x.n() == 0) throw std::invalid_argument("predict_proba: X must have at least one row");
    std::vector<double> proba;
    if (auto* in_place = dynamic_cast<PredictsProbaInPlace*>(&est)) {
        proba = Policy::read(&est, [&] { return in_place->predict_proba(x.view()); });
    } else {
        const std::vector<double> values = x.column_major();
        proba = Policy::read(&est, [&] { return est.predict_proba(values, x.n(), x.m()); });
    }
    if (proba.size() < x.n()) throw std::runtime_error("predict_proba: Invalid output size");
    return rows_of(std::move(proba), x.n());
}

template <typename Policy>
py::array_t<double> transform(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "transform: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<TransformsInPlace*>(&est)) {
        return rows_of(Policy::read(&est, [&] { return in_place->transform(x.view()); }), x.n());
    }
    const std::vector<double> values = x.column_major();
    return rows_of(Policy::read(&est, [&] { return est.transform(values, x.n(), x.m()); }),
                   x.n());
}

template <typename Policy>
py::array_t<double> fit_transform(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit_transform: X must be a 2-dimensional array");
    auto* fits = dynamic_cast<FitsInPlace*>(&est);
    auto* transforms = dynamic_cast<TransformsInPlace*>(&est);
    if (fits != nullptr && transforms != nullptr) {
        return rows_of(Policy::fit(&est,
                                   [&] {
                                       fits->fit(x.view(), {});
                                       return transforms->transform(x.view());
                                   }),
                       x.n());
    }
    const std::vector<double> values = x.column_major();
    return rows_of(Policy::fit(&est, [&] { return est.fit_transform(values, x.n(), x.m()); }),
                   x.n());
}

template <typename Policy>
py::array_t<double> fit_predict(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit_predict: X must be a 2-dimensional array");
    auto* fits = dynamic_cast<FitsInPlace*>(&est);
    auto* predicts = dynamic_cast<PredictsInPlace*>(&est);
    std::vector<double> labels;
    if (fits != nullptr && predicts != nullptr) {
        labels = Policy::fit(&est, [&] {
            fits->fit(x.view(), {});
            return predicts->predict(x.view());
        });
    } else {
        const std::vector<double> values = x.column_major();
        labels = Policy::fit(&est, [&] { return est.fit_predict(values, x.n(), x.m()); });
    }
    if (labels.size() < x.n()) throw std::runtime_error("fit_predict: Invalid output size");
    labels.resize(x.n());
    return to_array_1d(std::move(labels));
}

}  // namespace tessark::binding_common
