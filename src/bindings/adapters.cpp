/*
 * Carries NumPy input into an estimator's operations and hands the resulting vectors back as
 * arrays. Each adapter wraps X in an InputMatrix and asks by dynamic_cast whether the estimator
 * also offers the in-place interface for that operation. If it does, it receives x.view();
 * otherwise the base class's virtual method gets the column-major values with the row and column
 * counts. Per-row vectors leave through rows_of, single columns through to_array_1d.
 */
#include "bindings/adapters.hpp"

#include <stdexcept>
#include <string>

namespace tessark::bindings {
namespace {

// Rows of n values each: (n, L / n), with 0 columns for n = 0.
py::array_t<double> rows_of(std::vector<double>&& values, std::size_t n) {
    // The width is taken before the move empties values. 12 values for 4 rows give 3 columns; 13
    // also give 3, and to_array_2d then cuts the vector to 12.
    const std::size_t cols = n == 0 ? 0 : values.size() / n;
    return to_array_2d(std::move(values), n, cols);
}

}  // namespace

void fit_xy(EstimatorBase& est, const InputArray& X, const InputArray& y) {
    const InputMatrix x(X, "fit: X must be a 2-dimensional array");
    // None and plain numbers arrive as a 0-dimensional array of one value: say so rather
    // than count its one value against the rows of X.
    if (y.ndim() == 0 && x.n() != 1) {
        // With exactly one row a scalar y is a valid single target and passes. Against 3 rows it
        // stops here, before first_values would report it as a plain shortage of values.
        throw std::invalid_argument(
            "fit: y is missing or not an array (got None or a single "
            "value); pass one value per row of X (" +
            std::to_string(x.n()) + " rows)");
    }
    // Takes one target per row: a y of shape (4, 1) serves 4 rows, values past the last row are
    // ignored, and a shorter y throws before the estimator is touched.
    const std::vector<double> targets = first_values(y, x.n());
    if (auto* in_place = dynamic_cast<FitsInPlace*>(&est)) {
        in_place->fit(x.view(), targets);
        return;
    }
    est.fit(x.column_major(), targets, x.n(), x.m());
}

void fit_x(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<FitsInPlace*>(&est)) {
        // FitsInPlace is shared with the supervised fit, so the missing targets are passed as an
        // empty argument.
        in_place->fit(x.view(), {});
        return;
    }
    est.fit(x.column_major(), x.n(), x.m());
}

// Takes the common base, so it serves classifiers, regressors, KMeans and PCA alike. The result's
// length is whatever the estimator returned; it is not compared with the rows of X.
py::array_t<double> predict(EstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "predict: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<PredictsInPlace*>(&est)) {
        return to_array_1d(in_place->predict(x.view()));
    }
    return to_array_1d(est.predict(x.column_major(), x.n(), x.m()));
}

py::array_t<double> predict_proba(ClassificationBase& est, const InputArray& X) {
    const InputMatrix x(X, "predict_proba: X must be a 2-dimensional array");
    // With no rows the number of columns cannot be told from the result.
    if (x.n() == 0) throw std::invalid_argument("predict_proba: X must have at least one row");
    auto* in_place = dynamic_cast<PredictsProbaInPlace*>(&est);
    std::vector<double> proba = in_place != nullptr
                                    ? in_place->predict_proba(x.view())
                                    : est.predict_proba(x.column_major(), x.n(), x.m());
    // Fewer values than rows would make rows_of round the width down to 0: 2 values for 3 rows
    // would come out as an empty 3 x 0 array instead of an error.
    if (proba.size() < x.n()) throw std::runtime_error("predict_proba: Invalid output size");
    return rows_of(std::move(proba), x.n());
}

py::array_t<double> transform(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "transform: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<TransformsInPlace*>(&est)) {
        return rows_of(in_place->transform(x.view()), x.n());
    }
    return rows_of(est.transform(x.column_major(), x.n(), x.m()), x.n());
}

py::array_t<double> fit_transform(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit_transform: X must be a 2-dimensional array");
    auto* fits = dynamic_cast<FitsInPlace*>(&est);
    auto* transforms = dynamic_cast<TransformsInPlace*>(&est);
    // Both interfaces are needed, since the work is split into two calls. The two pointers refer
    // to the same object, so transform sees the state fit has just left. With only one of them,
    // the whole job goes to the estimator's own fit_transform.
    if (fits != nullptr && transforms != nullptr) {
        fits->fit(x.view(), {});
        return rows_of(transforms->transform(x.view()), x.n());
    }
    return rows_of(est.fit_transform(x.column_major(), x.n(), x.m()), x.n());
}

py::array_t<double> fit_predict(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit_predict: X must be a 2-dimensional array");
    auto* fits = dynamic_cast<FitsInPlace*>(&est);
    auto* predicts = dynamic_cast<PredictsInPlace*>(&est);
    std::vector<double> labels;
    if (fits != nullptr && predicts != nullptr) {
        fits->fit(x.view(), {});
        labels = predicts->predict(x.view());
    } else {
        labels = est.fit_predict(x.column_major(), x.n(), x.m());
    }
    if (labels.size() < x.n()) throw std::runtime_error("fit_predict: Invalid output size");
    // Surplus labels are dropped so the array has one per row: 5 labels for 4 rows become 4.
    labels.resize(x.n());
    return to_array_1d(std::move(labels));
}

}  // namespace tessark::bindings
