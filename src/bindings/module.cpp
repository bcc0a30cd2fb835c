// Module initialiser: the abstract bases first, then every estimator class, each
// enumeration just before the class that uses it.
#include <pybind11/pybind11.h>

#include "bindings/registry.hpp"
#include "bindings/uninitialised.hpp"

PYBIND11_MODULE(c_tessark_core, m) {
    namespace b = tessark::bindings;
    m.doc() = "Tessark core module with multiple ML algorithms";
    b::register_bases(m);
    b::register_linear_regression(m);
    b::register_ridge_regression(m);
    b::register_lasso_regression(m);
    b::register_elasticnet_regression(m);
    b::register_logistic_regression(m);
    b::register_decision_tree(m);
    b::register_random_forest(m);
    b::register_svm_classification(m);
    b::register_pca(m);
    b::register_kmeans(m);
    b::refuse_uninitialised_instances(m);
}
