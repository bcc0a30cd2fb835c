// The constructors and setting getters of DecisionTreeClassification and
// RandomForestClassification, defined once for both Python modules. Each module passes the
// wrapper it puts around a getter (none in the core module).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "tree/decision_tree.hpp"
#include "tree/random_forest.hpp"

namespace tessark::bindings {

namespace py = pybind11;

// Leaves a getter as it is.
struct PlainGetter {
    // signatures.hpp defines the same names in this namespace, so one translation unit can include
    // only one of the two headers, and shared definitions must stay identical in both.
    template <typename Getter>
    Getter operator()(Getter getter) const {
        return getter;
    }
};

template <typename Class>
void def_tree_constructor(Class& cls) {
    // The first three arguments are required and the other six optional. A default must follow the
    // order of the init types: the 10 belongs to max_leaf_nodes because it is the seventh entry in
    // both lists.
    cls.def(py::init<std::int32_t, std::int32_t, std::int32_t, Criterion, SplitAlgorithm,
                     std::int32_t, std::int32_t, double, std::int32_t>(),
            py::arg("max_depth"), py::arg("min_samples_split"), py::arg("max_bins"),
            py::arg("criterion") = Criterion::Gini,
            py::arg("split_algorithm") = SplitAlgorithm::Standard, py::arg("min_samples_leaf") = 1,
            py::arg("max_leaf_nodes") = 10, py::arg("min_impurity_decrease") = 0.0,
            py::arg("max_features") = 5);
}

template <typename Class>
void def_forest_constructor(Class& cls) {
    // Twelve types need twelve names, since pybind11 checks the count at compile time but not the
    // meaning. Exchanging max_leaf_nodes_ and max_bins, both 32-bit integers, would go unnoticed
    // by the compiler.
    cls.def(py::init<std::int32_t, std::int32_t, std::int32_t, std::int32_t, double, std::int32_t,
                     std::int32_t, Criterion, SplitAlgorithm, std::int32_t, std::int32_t,
                     std::int32_t>(),
            py::arg("n_trees"), py::arg("max_depth"), py::arg("min_samples_leaf"),
            py::arg("min_samples_split"), py::arg("min_impurity_decrease"),
            py::arg("max_leaf_nodes_"), py::arg("max_bins"), py::arg("tree_mode"),
            py::arg("tree_split_mode"), py::arg("max_features"), py::arg("n_jobs") = 1,
            py::arg("random_seed") = -1);
}

// The forest's settings, read back one getter each, in registration order.
template <typename Class, typename Wrap>
void def_forest_getters(Class& cls, Wrap wrap) {
    using Forest = RandomForestClassification;
    // The wrapper runs once per getter at registration, not at each Python call; what it returns
    // must be something pybind11 can bind as a method taking the instance first.
    cls.def("get_n_trees", wrap(&Forest::get_n_trees))
        .def("get_max_depth", wrap(&Forest::get_max_depth))
        .def("get_min_samples_leaf", wrap(&Forest::get_min_samples_leaf))
        .def("get_min_samples_split", wrap(&Forest::get_min_samples_split))
        .def("get_min_impurity_decrease", wrap(&Forest::get_min_impurity_decrease))
        .def("get_max_bins", wrap(&Forest::get_max_bins))
        .def("get_max_features", wrap(&Forest::get_max_features))
        .def("get_tree_mode", wrap(&Forest::get_tree_mode))
        .def("get_tree_split_mode", wrap(&Forest::get_tree_split_mode))
        .def("get_n_jobs", wrap(&Forest::get_n_jobs))
        .def("check_initialize", wrap(&Forest::check_initialize));
}

}  // namespace tessark::bindings
