/*
 * Copies an optional Python weight array into a vector that native code can read without touching
 * Python objects, with an empty result standing for unweighted.
 */
#include "package_module/linear_sample_weight.hpp"

#include <cmath>
#include <stdexcept>

#include "binding_common/arrays.hpp"

namespace tessark::package_module {

std::vector<double> linear_sample_weight(const pybind11::object& sample_weight, std::size_t n) {
    if (sample_weight.is_none()) return {};
    const auto values = sample_weight.cast<binding_common::InputArray>();
    // Size alone would let a 2 x 3 array pass for n = 6.
    if (values.ndim() != 1 || static_cast<std::size_t>(values.size()) != n)
        throw std::invalid_argument("sample_weight must hold one value per sample");
    std::vector<double> weights = binding_common::first_values(values, n);
    // Zeros pass, even when every weight is zero.
    for (const double v : weights)
        if (!(std::isfinite(v) && v >= 0.0))
            throw std::invalid_argument("sample_weight must be finite and not negative");
    return weights;
}

}  // namespace tessark::package_module
