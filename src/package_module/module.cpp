// The native module of the tessark package: the core's estimator classes as binding_common
// describes them, run under ReleasedCall (the lock released around native work,
// cancellation), plus learned-state export and import, seeds and the summaries of
// distributed fits.
#include <pybind11/pybind11.h>

#include "binding_common/bases.hpp"
#include "binding_common/uninitialised.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"

PYBIND11_MODULE(_package_module, m) {
    namespace p = tessark::package_module;
    m.doc() = "Native estimators of the tessark package";
    p::remember_main_thread();
    p::watch_interpreter_exit();
    tessark::binding_common::bind_bases<p::ReleasedCall>(m);
    p::register_training_matrix(m);
    p::register_linear_regressors(m);
    p::register_logistic_regression(m);
    p::register_trees(m);
    p::register_regression_trees(m);
    p::register_svm_classification(m);
    p::register_pairwise_svc(m);
    p::register_svr(m);
    p::register_pca(m);
    p::register_kmeans(m);
    p::register_partition_summaries(m);
    p::register_sparse_products(m);
    tessark::binding_common::refuse_uninitialised_instances(m);
}
