#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "tree/random_forest.hpp"

namespace tessark::bindings {

void register_random_forest(py::module_& m) {
    using Forest = RandomForestClassification;
    py::class_<Forest, ClassificationBase, std::shared_ptr<Forest>>(m, "RandomForestClassification")
        .def(py::init<std::int32_t, std::int32_t, std::int32_t, std::int32_t, double, std::int32_t,
                      std::int32_t, Criterion, SplitAlgorithm, std::int32_t, std::int32_t,
                      std::int32_t>(),
             py::arg("n_trees"), py::arg("max_depth"), py::arg("min_samples_leaf"),
             py::arg("min_samples_split"), py::arg("min_impurity_decrease"),
             py::arg("max_leaf_nodes_"), py::arg("max_bins"), py::arg("tree_mode"),
             py::arg("tree_split_mode"), py::arg("max_features"), py::arg("n_jobs") = 1,
             py::arg("random_seed") = -1)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        // Flat feature-major values in, flat sample-major class fractions out.
        .def("predict_proba", &Forest::predict_proba)
        .def("feature_importances", &Forest::feature_importances)
        .def("get_n_trees", &Forest::get_n_trees)
        .def("get_max_depth", &Forest::get_max_depth)
        .def("get_min_samples_leaf", &Forest::get_min_samples_leaf)
        .def("get_min_samples_split", &Forest::get_min_samples_split)
        .def("get_min_impurity_decrease", &Forest::get_min_impurity_decrease)
        .def("get_max_bins", &Forest::get_max_bins)
        .def("get_max_features", &Forest::get_max_features)
        .def("get_tree_mode", &Forest::get_tree_mode)
        .def("get_tree_split_mode", &Forest::get_tree_split_mode)
        .def("get_n_jobs", &Forest::get_n_jobs)
        .def("check_initialize", &Forest::check_initialize);
}

}  // namespace tessark::bindings
