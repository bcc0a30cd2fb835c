// The native module of the tessark package: the core's estimator classes, with the lock
// released around native work, cancellation, learned-state export and import, and seeds.
#include <pybind11/pybind11.h>

#include "core/estimator.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"

namespace tessark::package_module {

void register_bases(py::module_& m) {
    const auto local = py::module_local();
    py::class_<EstimatorBase, std::shared_ptr<EstimatorBase>>(m, "EstimatorBase", local);
    py::class_<RegressionBase, EstimatorBase, std::shared_ptr<RegressionBase>>(m, "RegressionBase",
                                                                               local);
    py::class_<ClassificationBase, EstimatorBase, std::shared_ptr<ClassificationBase>>(
        m, "ClassificationBase", local);
    py::class_<UnsupervisedEstimatorBase, EstimatorBase,
               std::shared_ptr<UnsupervisedEstimatorBase>>(m, "UnsupervisedEstimatorBase", local);
}

}  // namespace tessark::package_module

PYBIND11_MODULE(_package_module, m) {
    namespace p = tessark::package_module;
    m.doc() = "Native estimators of the tessark package";
    p::remember_main_thread();
    p::register_bases(m);
    p::register_training_matrix(m);
    p::register_linear_regressors(m);
    p::register_logistic_regression(m);
    p::register_trees(m);
    p::register_svm_classification(m);
    p::register_pca(m);
    p::register_kmeans(m);
    p::register_partition_summaries(m);
}
