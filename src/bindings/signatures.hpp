// Constructors and setting getters that both Python modules register, defined once. Each
// module passes the wrapper it puts around a getter (none in the core module).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "cluster/kmeans.hpp"
#include "svm/svm_classification.hpp"
#include "tree/decision_tree.hpp"
#include "tree/random_forest.hpp"

namespace tessark::bindings {

namespace py = pybind11;

// Leaves a getter as it is.
struct PlainGetter {
    // The call operator is a template because one wrapper object is applied to pointers to
    // different member functions, whose types may differ.
    template <typename Getter>
    Getter operator()(Getter getter) const {
        return getter;
    }
};

template <typename Class>
void def_tree_constructor(Class& cls) {
    // Names pair with the init types by position. Several neighbours are 32-bit integers, so
    // swapping min_samples_split and max_bins would still compile but send each keyword to the
    // wrong parameter. pybind11 converts the defaults to Python objects during this call, so
    // Criterion and SplitAlgorithm must be registered first.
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
    // Ten arguments are required here, the enumerations included; just n_jobs and random_seed have
    // defaults. min_samples_leaf comes before min_samples_split, the reverse of the tree
    // constructor, which matters to positional callers. The trailing underscore of max_leaf_nodes_
    // is part of the Python keyword.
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
    // With PlainGetter these are raw member pointers, which pybind11 accepts only if the bound
    // class is Forest or derives from it.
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

template <typename Class>
void def_kmeans_constructor(Class& cls) {
    // The default algorithm is turned into a Python object here, so KMeansAlgorithm has to be
    // registered before this call.
    cls.def(py::init<int, int, double, KMeansAlgorithm, bool>(), py::arg("n_clusters"),
            py::arg("max_iter"), py::arg("tol"), py::arg("algorithm") = KMeansAlgorithm::STANDARD,
            py::arg("use_kdtree") = false);
}

template <typename Class>
void def_svm_constructor(Class& cls) {
    // The kernel travels as a plain string, so no enumeration has to be registered first. The
    // fifth positional argument is gamma_scale, not gamma: a call with four arguments gets
    // gamma_scale true, gamma 0.1, coef0 0.0, degree 3 and approx_kernel false.
    cls.def(py::init<double, double, int, std::string, bool, double, double, int, bool>(),
            py::arg("C"), py::arg("tol"), py::arg("max_passes"), py::arg("kernel"),
            py::arg("gamma_scale") = true, py::arg("gamma") = 0.1, py::arg("coef0") = 0.0,
            py::arg("degree") = 3, py::arg("approx_kernel") = false);
}

// The SVM's settings, read back one getter each, in registration order.
template <typename Class, typename Wrap>
void def_svm_getters(Class& cls, Wrap wrap) {
    using Svm = SVMClassification;
    // Each def returns the class object, which lets the calls chain; the strings are the Python
    // method names, so changing one breaks its callers.
    cls.def("getC", wrap(&Svm::getC))
        .def("getTol", wrap(&Svm::getTol))
        .def("getMaxPasses", wrap(&Svm::getMaxPasses))
        .def("getKernel", wrap(&Svm::getKernel))
        .def("getGamma", wrap(&Svm::getGamma))
        .def("getCoef0", wrap(&Svm::getCoef0))
        .def("getDegree", wrap(&Svm::getDegree))
        .def("getApproxKernel", wrap(&Svm::getApproxKernel))
        .def("check_initialize", wrap(&Svm::check_initialize));
}

}  // namespace tessark::bindings
