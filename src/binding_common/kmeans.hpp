// KMeans, with KMeansAlgorithm registered before it.
#pragma once

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "binding_common/enums.hpp"
#include "cluster/kmeans.hpp"

namespace tessark::binding_common {

// Needs UnsupervisedEstimatorBase registered first: the adapters bound below take a reference to
// an abstract base, and pybind11 casts a KMeans object to it through the registered class tree.
template <typename Policy>
auto bind_kmeans(py::module_& m) {
    using T = KMeans;
    bind_kmeans_algorithm<Policy>(m);
    EstimatorClass<T, UnsupervisedEstimatorBase> cls(m, "KMeans",
                                                     py::module_local(Policy::kModuleLocal));
    // fit_predict and fit_transform refit the model, so their adapters go through Policy::fit;
    // predict and transform go through Policy::read.
    cls.def(py::init<int, int, double, KMeansAlgorithm, bool>(), py::arg("n_clusters"),
            py::arg("max_iter"), py::arg("tol"), py::arg("algorithm") = KMeansAlgorithm::STANDARD,
            py::arg("use_kdtree") = false)
        .def("fit", &fit_x<Policy>)
        .def("predict", &predict<Policy>)
        .def("transform", &transform<Policy>)
        .def("fit_predict", &fit_predict<Policy>)
        .def("fit_transform", &fit_transform<Policy>)
        .def("get_centroids", Policy::template getter<T>(&T::get_centroids))
        .def("check_initialize", Policy::template getter<T>(&T::check_initialize));
    return cls;
}

}  // namespace tessark::binding_common
