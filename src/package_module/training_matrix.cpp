#include "package_module/training_matrix.hpp"

#include <stdexcept>

#include "core/column_means.hpp"
#include "package_module/registry.hpp"
#include "package_module/state.hpp"

namespace tessark::package_module {

TrainingMatrix::TrainingMatrix(const bindings::InputArray& X) {
    if (X.ndim() != 2) throw std::invalid_argument("X must be a 2-dimensional array");
    const bindings::InputMatrix x(X, "X must be a 2-dimensional array");
    n_ = x.n();
    m_ = x.m();
    // The copy reads only the array's buffer, which the caller's reference keeps alive.
    const py::gil_scoped_release release;
    values_ = x.column_major();
}

namespace {

py::array_t<double> feature_means(const bindings::InputArray& X) {
    const bindings::InputMatrix x(X, "X must be a 2-dimensional array");
    std::vector<double> means;
    {
        const py::gil_scoped_release release;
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
        .def(py::init<const bindings::InputArray&>(), py::arg("X"))
        .def_property_readonly("n_samples", &TrainingMatrix::n)
        .def_property_readonly("n_features", &TrainingMatrix::m);
}

}  // namespace tessark::package_module
