/*
 * Registers the estimator base types as a hierarchy without constructors or methods.
 */
#include "bindings/registry.hpp"
#include "core/estimator.hpp"

namespace tessark::bindings {

void register_bases(py::module_& m) {
    // Must run before the estimator classes are registered: pybind11 rejects a class whose named
    // base it does not know yet.
    py::class_<EstimatorBase, std::shared_ptr<EstimatorBase>>(m, "EstimatorBase");
    py::class_<RegressionBase, EstimatorBase, std::shared_ptr<RegressionBase>>(m, "RegressionBase");
    py::class_<ClassificationBase, EstimatorBase, std::shared_ptr<ClassificationBase>>(
        m, "ClassificationBase");
    py::class_<UnsupervisedEstimatorBase, EstimatorBase,
               std::shared_ptr<UnsupervisedEstimatorBase>>(m, "UnsupervisedEstimatorBase");
}

}  // namespace tessark::bindings
