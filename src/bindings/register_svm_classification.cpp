#include <string>

#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "svm/svm_classification.hpp"

namespace tessark::bindings {
namespace {

py::array_t<double> predict_score(SVMClassification& est, const InputArray& X) {
    const InputMatrix x(X, "X must be 2-dimensional");
    return to_array_1d(est.predict_score(x.view()));
}

}  // namespace

void register_svm_classification(py::module_& m) {
    py::class_<SVMClassification, ClassificationBase, std::shared_ptr<SVMClassification>>(
        m, "SVMClassification")
        .def(py::init<double, double, int, std::string, bool, double, double, int, bool>(),
             py::arg("C"), py::arg("tol"), py::arg("max_passes"), py::arg("kernel"),
             py::arg("gamma_scale") = true, py::arg("gamma") = 0.1, py::arg("coef0") = 0.0,
             py::arg("degree") = 3, py::arg("approx_kernel") = false)
        .def("fit", &fit_xy)
        .def("predict", &predict)
        .def("predict_proba", &predict_proba)
        .def("predict_score", &predict_score)
        .def("getC", &SVMClassification::getC)
        .def("getTol", &SVMClassification::getTol)
        .def("getMaxPasses", &SVMClassification::getMaxPasses)
        .def("getKernel", &SVMClassification::getKernel)
        .def("getGamma", &SVMClassification::getGamma)
        .def("getCoef0", &SVMClassification::getCoef0)
        .def("getDegree", &SVMClassification::getDegree)
        .def("getApproxKernel", &SVMClassification::getApproxKernel)
        .def("check_initialize", &SVMClassification::check_initialize);
}

}  // namespace tessark::bindings
