/*
 * Carries array calls from Python to the native estimators. Most entry points wrap X in an
 * InputMatrix, which supplies the row and column counts, then either hand a view to an estimator
 * that implements the matching in-place interface or make a column-major copy for the virtual
 * method. Copies and targets are prepared before run_released, and result arrays are built after
 * it returns, because creating Python objects needs the interpreter lock.
 */
#include "package_module/adapters.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace tessark::package_module {
namespace {

using bindings::InputMatrix;

// Rows of n values each: (n, L / n), with 0 columns for n = 0.
py::array_t<double> rows_of(std::vector<double>&& values, std::size_t n) {
    // The width follows from the value count: 6 values in 3 rows make 2 columns. The test for 0
    // avoids dividing by zero.
    const std::size_t cols = n == 0 ? 0 : values.size() / n;
    return bindings::to_array_2d(std::move(values), n, cols);
}

}  // namespace

// Models that read X where it lies get a view of the caller's array (converted only when
// its type or layout needs it); the others get the column-major copy their std::vector
// entry points take.
void fit_xy(EstimatorBase& est, const InputArray& X, const InputArray& y) {
    const InputMatrix x(X, "fit: X must be a 2-dimensional array");
    const std::vector<double> targets = bindings::first_values(y, x.n());
    // The base class does not reveal this ability, so it is looked up at run time; a null result
    // falls through to the copying path.
    if (auto* in_place = dynamic_cast<FitsInPlace*>(&est)) {
        run_released(&est, [&] { in_place->fit(x.view(), targets); });
        return;
    }
    const std::vector<double> values = x.column_major();
    run_released(&est, [&] { est.fit(values, targets, x.n(), x.m()); });
}

void fit_x(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<FitsInPlace*>(&est)) {
        // The in-place interface takes targets in every case, so an unsupervised fit passes an
        // empty vector.
        run_released(&est, [&] { in_place->fit(x.view(), {}); });
        return;
    }
    const std::vector<double> values = x.column_major();
    run_released(&est, [&] { est.fit(values, x.n(), x.m()); });
}

// Takes the vector entry point even for estimators that can fit in place, since X already holds
// the column-major copy. If X was centred, the estimator sees the centred values, and the means
// are not passed on to it.
void fit_prepared_xy(EstimatorBase& est, const TrainingMatrix& X, const InputArray& y) {
    const std::vector<double> targets = bindings::first_values(y, X.n());
    run_released(&est, [&] { est.fit(X.values(), targets, X.n(), X.m()); });
}

py::array_t<double> predict(EstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "predict: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<PredictsInPlace*>(&est)) {
        // The released call returns a plain vector, and only then is it turned into an array, with
        // the lock held again.
        return bindings::to_array_1d(
            run_released(&est, [&] { return in_place->predict(x.view()); }));
    }
    const std::vector<double> values = x.column_major();
    return bindings::to_array_1d(
        run_released(&est, [&] { return est.predict(values, x.n(), x.m()); }));
}

py::array_t<double> predict_proba(ClassificationBase& est, const InputArray& X) {
    const InputMatrix x(X, "predict_proba: X must be a 2-dimensional array");
    if (x.n() == 0) throw std::invalid_argument("predict_proba: X must have at least one row");
    std::vector<double> proba;
    if (auto* in_place = dynamic_cast<PredictsProbaInPlace*>(&est)) {
        proba = run_released(&est, [&] { return in_place->predict_proba(x.view()); });
    } else {
        const std::vector<double> values = x.column_major();
        proba = run_released(&est, [&] { return est.predict_proba(values, x.n(), x.m()); });
    }
    // With at least one row, this check also guarantees at least one column: 4 values for 5 rows
    // would otherwise divide down to a width of 0.
    if (proba.size() < x.n()) throw std::runtime_error("predict_proba: Invalid output size");
    return rows_of(std::move(proba), x.n());
}

py::array_t<double> transform(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "transform: X must be a 2-dimensional array");
    if (auto* in_place = dynamic_cast<TransformsInPlace*>(&est)) {
        // Zero rows are not rejected here, unlike in predict_proba; the result then has shape (0,
        // 0).
        return rows_of(run_released(&est, [&] { return in_place->transform(x.view()); }), x.n());
    }
    const std::vector<double> values = x.column_major();
    return rows_of(run_released(&est, [&] { return est.transform(values, x.n(), x.m()); }), x.n());
}

py::array_t<double> fit_transform(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit_transform: X must be a 2-dimensional array");
    // The combined call goes through the vector interface alone, so X is copied here even when the
    // estimator could transform in place.
    const std::vector<double> values = x.column_major();
    return rows_of(run_released(&est, [&] { return est.fit_transform(values, x.n(), x.m()); }),
                   x.n());
}

py::array_t<double> fit_predict(UnsupervisedEstimatorBase& est, const InputArray& X) {
    const InputMatrix x(X, "fit_predict: X must be a 2-dimensional array");
    const std::vector<double> values = x.column_major();
    std::vector<double> labels =
        run_released(&est, [&] { return est.fit_predict(values, x.n(), x.m()); });
    // Too few labels must be caught before the resize, which would pad the end with zeros that
    // look like real labels. Extra values past the row count are dropped.
    if (labels.size() < x.n()) throw std::runtime_error("fit_predict: Invalid output size");
    labels.resize(x.n());
    return bindings::to_array_1d(std::move(labels));
}

}  // namespace tessark::package_module
