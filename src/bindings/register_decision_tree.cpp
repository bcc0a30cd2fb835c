#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "tree/decision_tree.hpp"

namespace tessark::bindings {

void register_decision_tree(py::module_& m) {
    py::enum_<Criterion>(m, "Criterion")
        .value("Entropy", Criterion::Entropy)
        .value("Gini", Criterion::Gini)
        .value("Logloss", Criterion::Logloss)
        .export_values();

    py::enum_<SplitAlgorithm>(m, "SplitAlgorithm")
        .value("Standard", SplitAlgorithm::Standard)
        .value("Histogram", SplitAlgorithm::Histogram)
        .export_values();

    py::class_<DecisionTreeClassification, ClassificationBase,
               std::shared_ptr<DecisionTreeClassification>>(m, "DecisionTreeClassification")
        .def(py::init<std::int32_t, std::int32_t, std::int32_t, Criterion, SplitAlgorithm,
                      std::int32_t, std::int32_t, double, std::int32_t>(),
             py::arg("max_depth"), py::arg("min_samples_split"), py::arg("max_bins"),
             py::arg("criterion") = Criterion::Gini,
             py::arg("split_algorithm") = SplitAlgorithm::Standard, py::arg("min_samples_leaf") = 1,
             py::arg("max_leaf_nodes") = 10, py::arg("min_impurity_decrease") = 0.0,
             py::arg("max_features") = 5)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("feature_importances", &DecisionTreeClassification::feature_importances);
}

}  // namespace tessark::bindings
