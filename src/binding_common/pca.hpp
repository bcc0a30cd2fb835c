// PCA. Its constructor takes n_components positionally.
#pragma once

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "cluster/pca.hpp"

namespace tessark::binding_common {

// No enum is needed, only UnsupervisedEstimatorBase registered beforehand.
template <typename Policy>
auto bind_pca(py::module_& m) {
    using T = PCA;
    EstimatorClass<T, UnsupervisedEstimatorBase> cls(m, "PCA",
                                                     py::module_local(Policy::kModuleLocal));
    // The argument has no py::arg name, so PCA(2) works while PCA(n_components=2) raises a
    // TypeError. predict returns its values as a flat 1-D array, whereas transform shapes them
    // into one row per row of X.
    cls.def(py::init<int>())
        .def("fit", &fit_x<Policy>)
        .def("transform", &transform<Policy>)
        .def("predict", &predict<Policy>)
        .def("fit_transform", &fit_transform<Policy>)
        .def("get_n_components", Policy::template getter<T>(&T::get_n_components))
        .def("get_mean", Policy::template getter<T>(&T::get_mean))
        .def("get_components", Policy::template getter<T>(&T::get_components))
        .def("check_initialize", Policy::template getter<T>(&T::check_initialize));
    return cls;
}

}  // namespace tessark::binding_common
