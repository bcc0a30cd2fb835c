// c_tessark_core: the contract's module. Every call runs with the interpreter lock held
// (binding_common::DirectCall). The abstract bases first, then every estimator class, each
// enumeration just before the class that uses it.
#include <pybind11/pybind11.h>

#include "binding_common/bases.hpp"
#include "binding_common/call_policy.hpp"
#include "binding_common/decision_tree.hpp"
#include "binding_common/elasticnet_regression.hpp"
#include "binding_common/kmeans.hpp"
#include "binding_common/lasso_regression.hpp"
#include "binding_common/linear_regression.hpp"
#include "binding_common/logistic_regression.hpp"
#include "binding_common/pca.hpp"
#include "binding_common/random_forest.hpp"
#include "binding_common/ridge_regression.hpp"
#include "binding_common/svm_classification.hpp"
#include "binding_common/uninitialised.hpp"

PYBIND11_MODULE(c_tessark_core, m) {
    namespace b = tessark::binding_common;
    using Policy = b::DirectCall;
    m.doc() = "Tessark core module with multiple ML algorithms";
    b::bind_bases<Policy>(m);
    b::bind_linear_regression<Policy>(m);      // LinearDecompositionMode first
    b::bind_ridge_regression<Policy>(m);
    b::bind_lasso_regression<Policy>(m);       // LassoSolverMode first
    b::bind_elasticnet_regression<Policy>(m);  // ElasticNetSolverMode first
    b::bind_logistic_regression<Policy>(m);    // LogisticRegressionSolverType first
    b::bind_decision_tree<Policy>(m);          // Criterion, SplitAlgorithm first
    b::bind_random_forest<Policy>(m);
    b::bind_svm_classification<Policy>(m);
    b::bind_pca<Policy>(m);
    b::bind_kmeans<Policy>(m);  // KMeansAlgorithm first
    b::refuse_uninitialised_instances(m);
}
