/*
 * Exposes principal component analysis to Python through the unsupervised adapters.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "cluster/pca.hpp"

namespace tessark::bindings {

void register_pca(py::module_& m) {
    // The constructor's int has no py::arg name, so it can be given by position, as in PCA(2), but
    // not by keyword.
    py::class_<PCA, UnsupervisedEstimatorBase, std::shared_ptr<PCA>>(m, "PCA")
        .def(py::init<int>())
        .def("fit", &fit_x)
        .def("transform", &transform)
        .def("predict", &predict)
        .def("fit_transform", &fit_transform)
        .def("get_n_components", &PCA::get_n_components)
        .def("get_mean", &PCA::get_mean)
        .def("get_components", &PCA::get_components)
        .def("check_initialize", &PCA::check_initialize);
}

}  // namespace tessark::bindings
