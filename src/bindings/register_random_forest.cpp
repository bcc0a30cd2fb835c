/*
 * Exposes the random forest classifier to Python; unlike fit and predict, its predict_proba
 * bypasses the array adapters, so callers pass the row and column counts themselves.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "bindings/signatures.hpp"

namespace tessark::bindings {

void register_random_forest(py::module_& m) {
    using Forest = RandomForestClassification;
    py::class_<Forest, ClassificationBase, std::shared_ptr<Forest>> forest(
        m, "RandomForestClassification");
    // Constructor and getters come from helpers that take the class object, hence the named
    // variable.
    def_forest_constructor(forest);
    forest.def("fit", &fit_xy)
        .def("predict", &predict)
        // Flat feature-major values in, flat sample-major class fractions out.
        .def("predict_proba",
             static_cast<std::vector<double> (Forest::*)(const std::vector<double>&, std::size_t,
                                                         std::size_t)>(&Forest::predict_proba))
        .def("feature_importances", &Forest::feature_importances);
    def_forest_getters(forest, PlainGetter());
}

}  // namespace tessark::bindings
