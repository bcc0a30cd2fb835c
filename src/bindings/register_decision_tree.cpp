/*
 * Exposes the decision tree classifier and its two option enumerations, with fit and predict going
 * through the shared adapters.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "bindings/signatures.hpp"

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

    using Tree = DecisionTreeClassification;
    // Kept in a variable because the constructor is added by a separate helper. The registered
    // bases define no methods, so Python sees just what is bound on this object.
    py::class_<Tree, ClassificationBase, std::shared_ptr<Tree>> tree(m,
                                                                     "DecisionTreeClassification");
    def_tree_constructor(tree);
    tree.def("fit", &fit_xy)
        .def("predict", &predict)
        .def("feature_importances", &Tree::feature_importances);
}

}  // namespace tessark::bindings
