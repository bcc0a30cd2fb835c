// The seven enumerations, each with its members and values, exported into the module's
// namespace. Each estimator's description registers the ones it uses just before its class.
#pragma once

#include <pybind11/pybind11.h>

#include "cluster/kmeans.hpp"
#include "linear/elasticnet_regression.hpp"
#include "linear/lasso_regression.hpp"
#include "linear/linear_regression.hpp"
#include "linear/logistic_regression.hpp"
#include "tree/decision_tree.hpp"
#include "tree/impurity.hpp"

namespace tessark::binding_common {

namespace py = pybind11;

// Runs before the LinearRegression class, whose constructor has LU as its default mode.
template <typename Policy>
void bind_linear_decomposition_mode(py::module_& m) {
    // A module-local type stays private to its extension module, so two modules loaded in one
    // process can each register the same C++ enum. The policy makes that choice for all the enums
    // here.
    py::enum_<LinearDecompositionMode>(m, "LinearDecompositionMode",
                                       py::module_local(Policy::kModuleLocal))
        .value("LU", LinearDecompositionMode::LU)
        .value("QR", LinearDecompositionMode::QR)
        .value("SVD", LinearDecompositionMode::SVD)
        .export_values();
}

template <typename Policy>
void bind_lasso_solver_mode(py::module_& m) {
    py::enum_<LassoSolverMode>(m, "LassoSolverMode", py::module_local(Policy::kModuleLocal))
        .value("FISTA", LassoSolverMode::FISTA)
        .value("ADMM", LassoSolverMode::ADMM)
        .export_values();
}

// Shares the member names FISTA and ADMM with LassoSolverMode. When both are registered in one
// module, the bare names refer to the enum registered last, so the qualified names are the ones
// that do not depend on order.
template <typename Policy>
void bind_elastic_net_solver_mode(py::module_& m) {
    py::enum_<ElasticNetSolverMode>(m, "ElasticNetSolverMode",
                                    py::module_local(Policy::kModuleLocal))
        .value("FISTA", ElasticNetSolverMode::FISTA)
        .value("ADMM", ElasticNetSolverMode::ADMM)
        .export_values();
}

// The quoted names are what Python code spells out; renaming one breaks callers even if the C++
// member stays.
template <typename Policy>
void bind_logistic_regression_solver_type(py::module_& m) {
    using Solver = LogisticRegressionSolverType;
    py::enum_<Solver>(m, "LogisticRegressionSolverType", py::module_local(Policy::kModuleLocal))
        .value("LBFGS", Solver::LBFGS)
        .value("NEWTON", Solver::NEWTON)
        .value("CD", Solver::CD)
        .export_values();
}

// Used by the decision tree and the random forest, but registered through bind_decision_tree
// alone: pybind11 raises an error when a type is registered twice in the same module.
template <typename Policy>
void bind_criterion(py::module_& m) {
    py::enum_<Criterion>(m, "Criterion", py::module_local(Policy::kModuleLocal))
        .value("Entropy", Criterion::Entropy)
        .value("Gini", Criterion::Gini)
        .value("Logloss", Criterion::Logloss)
        .export_values();
}

// Shared by both tree models in the same way as Criterion.
template <typename Policy>
void bind_split_algorithm(py::module_& m) {
    py::enum_<SplitAlgorithm>(m, "SplitAlgorithm", py::module_local(Policy::kModuleLocal))
        .value("Standard", SplitAlgorithm::Standard)
        .value("Histogram", SplitAlgorithm::Histogram)
        .export_values();
}

// Python names are case-sensitive, so the exported STANDARD does not collide with Standard from
// SplitAlgorithm.
template <typename Policy>
void bind_kmeans_algorithm(py::module_& m) {
    py::enum_<KMeansAlgorithm>(m, "KMeansAlgorithm", py::module_local(Policy::kModuleLocal))
        .value("STANDARD", KMeansAlgorithm::STANDARD)
        .value("ELKAN", KMeansAlgorithm::ELKAN)
        .value("HAMERLY", KMeansAlgorithm::HAMERLY)
        .export_values();
}

}  // namespace tessark::binding_common
