// DecisionTreeClassification, with Criterion and SplitAlgorithm registered before it (the
// random forest uses them too).
#pragma once

#include <cstdint>

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "binding_common/enums.hpp"
#include "tree/decision_tree.hpp"

namespace tessark::binding_common {

// Registers the class and returns it so that the caller can go on adding to it. ClassificationBase
// must be registered already, because pybind11 refuses a class whose base type it does not know.
template <typename Policy>
auto bind_decision_tree(py::module_& m) {
    using T = DecisionTreeClassification;
    // Both enums come before the constructor because py::arg converts defaults such as
    // Criterion::Gini to Python objects at once, which fails for an unregistered type.
    bind_criterion<Policy>(m);
    bind_split_algorithm<Policy>(m);
    EstimatorClass<T, ClassificationBase> cls(m, "DecisionTreeClassification",
                                              py::module_local(Policy::kModuleLocal));
    // Types and names pair up by position only. The first three are all int32, so swapping two
    // names would compile and silently send values to the wrong parameter.
    cls.def(py::init<std::int32_t, std::int32_t, std::int32_t, Criterion, SplitAlgorithm,
                     std::int32_t, std::int32_t, double, std::int32_t>(),
            py::arg("max_depth"), py::arg("min_samples_split"), py::arg("max_bins"),
            py::arg("criterion") = Criterion::Gini,
            py::arg("split_algorithm") = SplitAlgorithm::Standard, py::arg("min_samples_leaf") = 1,
            py::arg("max_leaf_nodes") = 10, py::arg("min_impurity_decrease") = 0.0,
            py::arg("max_features") = 5)
        .def("fit", &fit_xy<Policy>)
        .def("predict", &predict<Policy>)
        .def("feature_importances", Policy::template getter<T>(&T::feature_importances));
    return cls;
}

}  // namespace tessark::binding_common
