// SVMClassification.
#pragma once

#include <string>

#include "binding_common/adapters.hpp"
#include "binding_common/bases.hpp"
#include "svm/svm_classification.hpp"

namespace tessark::binding_common {

// The decision values, X read where it lies.
template <typename Policy>
py::array_t<double> predict_score(SVMClassification& est, const InputArray& X) {
    // The message is the error text for an X that is not two-dimensional. x must stay alive until
    // the scores are computed, because the view handed to the estimator is taken from it.
    const InputMatrix x(X, "X must be 2-dimensional");
    return to_array_1d(Policy::read(&est, [&] { return est.predict_score(x.view()); }));
}

// Registers the class on m and returns the class object, so a caller can chain further definitions
// onto it. ClassificationBase has to be registered by then, which is why the module calls
// bind_bases first.
template <typename Policy>
auto bind_svm_classification(py::module_& m) {
    using T = SVMClassification;
    // With module_local true the registration stays private to this extension module, so another
    // module in the same process can register the same C++ type without a clash.
    EstimatorClass<T, ClassificationBase> cls(m, "SVMClassification",
                                              py::module_local(Policy::kModuleLocal));
    // Argument names pair with the constructor's parameter types purely by position. tol and C are
    // both double, so swapping their names would still compile and would silently exchange their
    // values. The first four arguments have no default and must be given.
    cls.def(py::init<double, double, int, std::string, bool, double, double, int, bool>(),
            py::arg("C"), py::arg("tol"), py::arg("max_passes"), py::arg("kernel"),
            py::arg("gamma_scale") = true, py::arg("gamma") = 0.1, py::arg("coef0") = 0.0,
            py::arg("degree") = 3, py::arg("approx_kernel") = false)
        .def("fit", &fit_xy<Policy>)
        .def("predict", &predict<Policy>)
        .def("predict_proba", &predict_proba<Policy>)
        .def("predict_score", &predict_score<Policy>)
        .def("getC", Policy::template getter<T>(&T::getC))
        .def("getTol", Policy::template getter<T>(&T::getTol))
        .def("getMaxPasses", Policy::template getter<T>(&T::getMaxPasses))
        .def("getKernel", Policy::template getter<T>(&T::getKernel))
        .def("getGamma", Policy::template getter<T>(&T::getGamma))
        .def("getCoef0", Policy::template getter<T>(&T::getCoef0))
        .def("getDegree", Policy::template getter<T>(&T::getDegree))
        .def("getApproxKernel", Policy::template getter<T>(&T::getApproxKernel))
        .def("check_initialize", Policy::template getter<T>(&T::check_initialize));
    return cls;
}

}  // namespace tessark::binding_common
