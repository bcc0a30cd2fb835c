/*
 * Exposes k-means clustering and its algorithm choice to Python, using the unsupervised adapters
 * for fitting and transforming.
 */
#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "bindings/signatures.hpp"

namespace tessark::bindings {

void register_kmeans(py::module_& m) {
    py::enum_<KMeansAlgorithm>(m, "KMeansAlgorithm")
        .value("STANDARD", KMeansAlgorithm::STANDARD)
        .value("ELKAN", KMeansAlgorithm::ELKAN)
        .value("HAMERLY", KMeansAlgorithm::HAMERLY)
        .export_values();

    py::class_<KMeans, UnsupervisedEstimatorBase, std::shared_ptr<KMeans>> cls(m, "KMeans");
    def_kmeans_constructor(cls);
    // fit takes X alone, through fit_x. The getters at the end bind member functions directly, as
    // they have no input array to convert.
    cls.def("fit", &fit_x)
        .def("predict", &predict)
        .def("transform", &transform)
        .def("fit_predict", &fit_predict)
        .def("fit_transform", &fit_transform)
        .def("get_centroids", &KMeans::get_centroids)
        .def("check_initialize", &KMeans::check_initialize);
}

}  // namespace tessark::bindings
