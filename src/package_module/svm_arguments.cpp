/*
 * Turns SVM arguments from Python into native values and throws std::invalid_argument, which
 * pybind11 raises as ValueError, for those it refuses. The two functions are independent and keep
 * no state between calls.
 */
#include "package_module/svm_arguments.hpp"

#include <cmath>
#include <stdexcept>

#include "binding_common/arrays.hpp"

namespace tessark::package_module {

SvcKernel svc_kernel(const std::string& name, double gamma, double coef0, double degree) {
    SvcKernel kernel;
    if (name == "linear") {
        kernel.kind = SvcKernelKind::Linear;
    } else if (name == "poly") {
        kernel.kind = SvcKernelKind::Poly;
    } else if (name == "rbf") {
        kernel.kind = SvcKernelKind::Rbf;
    } else if (name == "sigmoid") {
        kernel.kind = SvcKernelKind::Sigmoid;
    } else if (name == "precomputed") {
        kernel.kind = SvcKernelKind::Precomputed;
    } else {
        throw std::invalid_argument("unknown kernel '" + name + "'");
    }
    // Stored for every kind and without range checks.
    kernel.gamma = gamma;
    kernel.coef0 = coef0;
    kernel.degree = degree;
    return kernel;
}

std::optional<std::vector<double>> sample_weights(const pybind11::object& weights, std::size_t n) {
    // No weights stays distinct from an empty list of them: with n = 0, an empty array gives an
    // engaged optional holding an empty vector.
    if (weights.is_none()) return std::nullopt;
    const auto array = weights.cast<binding_common::InputArray>();
    if (array.ndim() != 1 || static_cast<std::size_t>(array.size()) != n) {
        throw std::invalid_argument("sample_weight must hold one weight per row of X");
    }
    std::vector<double> w = binding_common::first_values(array, n);
    for (const double v : w) {
        // NaN and infinities fail isfinite; a weight of exactly 0 passes.
        if (!(std::isfinite(v) && v >= 0.0)) {
            throw std::invalid_argument("sample_weight must be finite and not negative");
        }
    }
    return w;
}

}  // namespace tessark::package_module
