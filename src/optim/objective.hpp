// The callables through which a model hands a smooth function to a minimizer.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tessark {

// Returns f(x) and overwrites grad with the gradient at x (d values). The minimizers always
// pass a grad that already holds d elements.
using ObjectiveFunction =
    std::function<double(const std::vector<double>& x, std::vector<double>& grad)>;

// Overwrites out with H(x) * v (d values), H the Hessian of the objective at x.
using HessianVectorProduct = std::function<void(
    const std::vector<double>& x, const std::vector<double>& v, std::vector<double>& out)>;

// The minimizers read d values from what a callable wrote; one that resized its output
// breaks that contract.
inline void check_callable_output(const std::vector<double>& out, std::size_t d) {
    if (out.size() != d) {
        throw std::runtime_error("objective or Hessian product returned a vector of wrong size");
    }
}

}  // namespace tessark
