/*
 * Converts X to column-major values once, fits estimators from the stored copy, and registers the
 * matrix type and a column mean function with Python. Work that touches Python objects is done
 * with the interpreter lock held, and the long native loops run with it released. A TrainingMatrix
 * has no setters, so successive fits read the same values, each with its own targets.
 */
#include "package_module/training_matrix.hpp"

#include <stdexcept>

#include "core/column_means.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/state.hpp"

namespace tessark::package_module {

TrainingMatrix::TrainingMatrix(const binding_common::InputArray& X) {
    if (X.ndim() != 2) throw std::invalid_argument("X must be a 2-dimensional array");
    const binding_common::InputMatrix x(X, "X must be a 2-dimensional array");
    n_ = x.n();
    m_ = x.m();
    // The copy reads only the array's buffer, which the caller's reference keeps alive.
    const ReleasedLock release;
    values_ = x.column_major();
}

void fit_prepared_xy(EstimatorBase& est, const TrainingMatrix& X,
                     const binding_common::InputArray& y) {
    // Converted before the fit begins, because y is a Python array; the sample count of X is
    // passed along for the targets to be matched against.
    const std::vector<double> targets = binding_common::fit_targets(y, X.n());
    ReleasedCall::fit(&est, [&] { est.fit(X.values(), targets, X.n(), X.m()); });
}

namespace {

py::array_t<double> feature_means(const binding_common::InputArray& X) {
    const binding_common::InputMatrix x(X, "X must be a 2-dimensional array");
    std::vector<double> means;
    {
        // The inner scope ends the release before float_array, which creates a NumPy array and so
        // needs the lock; means is declared outside to outlive it.
        const ReleasedLock release;
        means = column_means(x.view());
    }
    return float_array(means);
}

}  // namespace

void register_training_matrix(py::module_& m) {
    m.def("column_means", &feature_means, py::arg("X"),
          "The mean of each feature of X, summed in index order (zeros without samples).");
    py::class_<TrainingMatrix>(m, "TrainingMatrix", py::module_local(),
                               "Training samples converted once for several fits.")
        .def(py::init<const binding_common::InputArray&>(), py::arg("X"))
        .def_property_readonly("n_samples", &TrainingMatrix::n)
        .def_property_readonly("n_features", &TrainingMatrix::m);
}

}  // namespace tessark::package_module
