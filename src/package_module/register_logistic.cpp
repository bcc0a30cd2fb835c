// LogisticRegression and its solver enumeration. Its learned state is a weight vector, a
// bias and whether a fit completed.
#include <optional>

#include "binding_common/logistic_regression.hpp"
#include "package_module/logistic_state.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"

namespace tessark {

namespace py = pybind11;

namespace package_module {
namespace {

using binding_common::InputArray;

// Fits the centred samples X - offsets, X read where it lies; None for the column means
// of X, taken in the fit's first pass. Returns the offsets used.
py::array_t<double> fit_centred(LogisticRegression& est, const InputArray& X, const InputArray& y,
                                const std::optional<InputArray>& offsets) {
    const binding_common::InputMatrix x(X, "fit_centred: X must be a 2-dimensional array");
    const std::vector<double> targets = binding_common::fit_targets(y, x.n());
    std::vector<double> shift;
    if (offsets) {
        if (offsets->ndim() != 1 || static_cast<std::size_t>(offsets->size()) != x.m()) {
            throw std::invalid_argument("offsets must hold one value per feature");
        }
        shift = binding_common::first_values(*offsets, x.m());
    }
    return float_array(
        ReleasedCall::fit(&est, [&] { return est.fit_centred(x.view(), targets, shift); }));
}

}  // namespace

void register_logistic_regression(py::module_& m) {
    auto cls = binding_common::bind_logistic_regression<ReleasedCall>(m);
    cls.def("fit_centred", &fit_centred, py::arg("X"), py::arg("y"),
            py::arg("offsets") = py::none(),
            "Fit the samples X - offsets, reading X where it lies (offsets None: the column "
            "means of X); returns the offsets used.")
        .def("n_iter", idle_getter(&LogisticRegression::n_iter),
             "Optimizer iterations of the last fit.");
    def_state<LogisticRegression>(cls);
}

}  // namespace package_module
}  // namespace tessark
