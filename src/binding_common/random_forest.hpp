// RandomForestClassification (Criterion and SplitAlgorithm come with the decision tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "tree/random_forest.hpp"

namespace tessark::binding_common {

// Relies on bind_decision_tree having registered Criterion and SplitAlgorithm. Neither enum has a
// default here, so a missing registration would not stop the binding itself; it would show up only
// when Python tries to construct a forest.
template <typename Policy>
auto bind_random_forest(py::module_& m) {
    using T = RandomForestClassification;
    EstimatorClass<T, ClassificationBase> cls(m, "RandomForestClassification",
                                              py::module_local(Policy::kModuleLocal));
    // The order differs from the decision tree's: min_samples_leaf comes third, before
    // min_samples_split. Both are int32, so a positional call written in the wrong order is
    // accepted without complaint. The trailing underscore of max_leaf_nodes_ is part of the
    // keyword Python callers must use.
    cls.def(py::init<std::int32_t, std::int32_t, std::int32_t, std::int32_t, double, std::int32_t,
                     std::int32_t, Criterion, SplitAlgorithm, std::int32_t, std::int32_t,
                     std::int32_t>(),
            py::arg("n_trees"), py::arg("max_depth"), py::arg("min_samples_leaf"),
            py::arg("min_samples_split"), py::arg("min_impurity_decrease"),
            py::arg("max_leaf_nodes_"), py::arg("max_bins"), py::arg("tree_mode"),
            py::arg("tree_split_mode"), py::arg("max_features"), py::arg("n_jobs") = 1,
            py::arg("random_seed") = -1)
        .def("fit", &fit_xy<Policy>)
        .def("predict", &predict<Policy>)
        // Flat feature-major values in, flat sample-major class fractions out.
        .def("predict_proba",
             [](T& est, const std::vector<double>& X, std::size_t n, std::size_t m) {
                 // Does not use the shared adapter: a flat X carries no shape, so the caller
                 // passes n and m. With n = 3, sample 1 of feature 2 is X[2 * 3 + 1] = X[7].
                 // pybind11 has already copied X into a vector when the policy starts, so the work
                 // itself touches no Python object.
                 return Policy::read(&est, [&] { return est.predict_proba(X, n, m); });
             })
        .def("feature_importances", Policy::template getter<T>(&T::feature_importances))
        .def("get_n_trees", Policy::template getter<T>(&T::get_n_trees))
        .def("get_max_depth", Policy::template getter<T>(&T::get_max_depth))
        .def("get_min_samples_leaf", Policy::template getter<T>(&T::get_min_samples_leaf))
        .def("get_min_samples_split", Policy::template getter<T>(&T::get_min_samples_split))
        .def("get_min_impurity_decrease",
             Policy::template getter<T>(&T::get_min_impurity_decrease))
        .def("get_max_bins", Policy::template getter<T>(&T::get_max_bins))
        .def("get_max_features", Policy::template getter<T>(&T::get_max_features))
        .def("get_tree_mode", Policy::template getter<T>(&T::get_tree_mode))
        .def("get_tree_split_mode", Policy::template getter<T>(&T::get_tree_split_mode))
        .def("get_n_jobs", Policy::template getter<T>(&T::get_n_jobs))
        .def("check_initialize", Policy::template getter<T>(&T::check_initialize));
    return cls;
}

}  // namespace tessark::binding_common
