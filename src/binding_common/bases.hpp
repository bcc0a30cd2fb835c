// The four abstract bases: no constructor and no methods of their own, so that isinstance
// follows the class tree of core/estimator.hpp.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::vector and std::string arguments and results

#include <memory>

#include "core/estimator.hpp"

namespace tessark::binding_common {

namespace py = pybind11;

// The Python class of estimator T under its abstract base, owned through a shared_ptr.
template <typename T, typename Base>
using EstimatorClass = py::class_<T, Base, std::shared_ptr<T>>;

template <typename Policy>
void bind_bases(py::module_& m) {
    const py::module_local local(Policy::kModuleLocal);
    py::class_<EstimatorBase, std::shared_ptr<EstimatorBase>>(m, "EstimatorBase", local);
    py::class_<RegressionBase, EstimatorBase, std::shared_ptr<RegressionBase>>(m, "RegressionBase",
                                                                               local);
    py::class_<ClassificationBase, EstimatorBase, std::shared_ptr<ClassificationBase>>(
        m, "ClassificationBase", local);
    py::class_<UnsupervisedEstimatorBase, EstimatorBase,
               std::shared_ptr<UnsupervisedEstimatorBase>>(m, "UnsupervisedEstimatorBase", local);
}

}  // namespace tessark::binding_common
