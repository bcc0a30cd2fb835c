// One registration function per family of estimators, called by the module initialiser.
// Every type is registered module-local, so that this module and the core module can be
// loaded into one interpreter side by side.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::vector and std::string arguments and results

namespace tessark::package_module {

namespace py = pybind11;

void register_training_matrix(py::module_& m);
void register_linear_regressors(py::module_& m);
void register_logistic_regression(py::module_& m);
void register_trees(py::module_& m);
void register_regression_trees(py::module_& m);
void register_svm_classification(py::module_& m);
void register_pairwise_svc(py::module_& m);
void register_svr(py::module_& m);
void register_pca(py::module_& m);
void register_kmeans(py::module_& m);
// Called by register_kmeans: k-means over sparse and float32 rows.
void register_kmeans_rows(py::module_& m);
void register_partition_summaries(py::module_& m);
void register_sparse_products(py::module_& m);

}  // namespace tessark::package_module
