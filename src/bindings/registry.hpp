// One registration function per estimator class (with the enumerations it uses), called by
// the module initialiser in registration order.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace tessark::bindings {

namespace py = pybind11;

void register_bases(py::module_& m);
void register_linear_regression(py::module_& m);  // LinearDecompositionMode first
void register_ridge_regression(py::module_& m);
void register_lasso_regression(py::module_& m);       // LassoSolverMode first
void register_elasticnet_regression(py::module_& m);  // ElasticNetSolverMode first
void register_logistic_regression(py::module_& m);    // LogisticRegressionSolverType first
void register_decision_tree(py::module_& m);          // Criterion, SplitAlgorithm first
void register_random_forest(py::module_& m);
void register_svm_classification(py::module_& m);
void register_pca(py::module_& m);
void register_kmeans(py::module_& m);  // KMeansAlgorithm first

}  // namespace tessark::bindings
