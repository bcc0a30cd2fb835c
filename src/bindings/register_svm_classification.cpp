/*
 * Exposes SVMClassification to Python, taking its constructor and getters from signatures.hpp and
 * binding fit and the predict methods here.
 */
#include <string>

#include "bindings/adapters.hpp"
#include "bindings/registry.hpp"
#include "bindings/signatures.hpp"

namespace tessark::bindings {
namespace {

py::array_t<double> predict_score(SVMClassification& est, const InputArray& X) {
    const InputMatrix x(X, "X must be 2-dimensional");
    return to_array_1d(est.predict_score(x.view()));
}

}  // namespace

void register_svm_classification(py::module_& m) {
    // pybind11 raises an error when a base is unknown, so ClassificationBase must be registered
    // before this runs.
    py::class_<SVMClassification, ClassificationBase, std::shared_ptr<SVMClassification>> cls(
        m, "SVMClassification");
    def_svm_constructor(cls);
    cls.def("fit", &fit_xy)
        .def("predict", &predict)
        .def("predict_proba", &predict_proba)
        .def("predict_score", &predict_score);
    def_svm_getters(cls, PlainGetter());
}

}  // namespace tessark::bindings
