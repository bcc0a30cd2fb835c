// The package's epsilon-SVR as a function of arrays: the fit returns the support vectors'
// rows, their coefficients and the intercept. Its decision values are the two-class case
// of the one-vs-one classifier's (pairwise_svc_outputs), so prediction has no entry here.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "binding_common/arrays.hpp"
#include "binding_common/data_input.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/svm_arguments.hpp"
#include "svm/svr.hpp"

namespace tessark {

namespace py = pybind11;

namespace package_module {
namespace {

using binding_common::InputArray;

// (support rows, coefficients, intercept, steps, capped).
py::tuple fit_on(const SvmData& x, const InputArray& targets, double C, double epsilon, double tol,
                 std::int64_t max_iter, const std::string& kernel, double gamma, double coef0,
                 double degree, const py::object& sample_weight) {
    // All conversions of Python input that can fail on y come before training, so a bad argument
    // is refused before any solver work is done.
    const std::vector<double> z = binding_common::fit_targets(targets, x.n());
    SvrSettings settings;
    settings.C = C;
    settings.epsilon = epsilon;
    settings.tol = tol;
    // Zero and negative max_iter both become 0. Without the test, -1 would be cast to the largest
    // size_t and ask for a huge number of steps.
    settings.max_steps = max_iter > 0 ? static_cast<std::size_t>(max_iter) : 0;
    settings.kernel = svc_kernel(kernel, gamma, coef0, degree);
    // A precomputed kernel takes X itself as the table of kernel values between training rows, so
    // rows and columns must stand for the same samples: a 5 by 3 X is refused here.
    if (settings.kernel.kind == SvcKernelKind::Precomputed && x.n() != x.m()) {
        throw std::invalid_argument("a precomputed kernel matrix must be square");
    }
    // This local owns the weights while train_svr sees only a pointer to them, null for None, so
    // it has to stay alive until training returns.
    const std::optional<std::vector<double>> weights = sample_weights(sample_weight, x.n());
    SvrModel model =
        run_released([&] { return train_svr(x, z, settings, weights ? &*weights : nullptr); });
    // Sized by the support vectors, not by the rows: 4 support vectors out of 100 rows give 4
    // entries. A model without support vectors gives an array of length 0.
    py::array_t<std::int64_t> support(static_cast<py::ssize_t>(model.support.size()));
    auto s = support.mutable_unchecked<1>();
    for (std::size_t l = 0; l < model.support.size(); ++l) {
        s(static_cast<py::ssize_t>(l)) = static_cast<std::int64_t>(model.support[l]);
    }
    // Only coef is moved from, so the other model fields can still be read in the same expression,
    // whatever order the arguments are evaluated in.
    return py::make_tuple(support, binding_common::to_array_1d(std::move(model.coef)),
                          model.intercept, model.steps, model.capped);
}

py::tuple fit_svr(const py::object& X, const InputArray& targets, double C, double epsilon,
                  double tol, std::int64_t max_iter, const std::string& kernel, double gamma,
                  double coef0, double degree, const py::object& sample_weight) {
    // The lambda is generic because the view's type depends on how X is stored. Wrapping each view
    // in SvmData lets one fit_on serve them all, and the temporary lives until fit_on returns.
    return binding_common::visit_data(X, "X must be a 2-dimensional array", [&](const auto& view) {
        return fit_on(SvmData(view), targets, C, epsilon, tol, max_iter, kernel, gamma, coef0,
                      degree, sample_weight);
    });
}

}  // namespace

void register_svr(py::module_& m) {
    // Only sample_weight has a default. The tuple built in fit_on is read by position, so its
    // order is part of the interface.
    m.def("fit_svr", &fit_svr, py::arg("X"), py::arg("y"), py::arg("C"), py::arg("epsilon"),
          py::arg("tol"), py::arg("max_iter"), py::arg("kernel"), py::arg("gamma"),
          py::arg("coef0"), py::arg("degree"), py::arg("sample_weight") = py::none(),
          "Train the epsilon-SVR dual; sample_weight (one per row, or None) scales each "
          "row's C. Returns (support rows, a - a*, intercept, steps, capped).");
}

}  // namespace package_module
}  // namespace tessark
