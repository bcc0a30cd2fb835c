// Proximal Newton for f(x) + sum_i l1_i |x_i|, f smooth and convex with a dense Hessian at
// hand (few unknowns): each step minimizes the second-order model of f plus the penalty,
//
//   g^T p + 1/2 p^T H p + sum_i l1_i |x_i + p_i|,
//
// by cyclic coordinate descent (each coordinate's one-dimensional minimum is a soft
// threshold, so coordinates that belong at zero land exactly on zero), then backtracks
// along p until the objective falls by a fraction of the model's decrease.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "optim/proximal_gradient.hpp"

namespace tessark {

// H <- the Hessian of f at x (size() x size(), row-major), x being the point of the last
// value_and_gradient call.
using DenseHessian = std::function<void(const std::vector<double>& x, std::vector<double>& H)>;

struct ProximalNewtonOptions {
    std::int32_t max_iter;  // cap on Newton steps
    double tol;             // stop once the pseudo-gradient's Euclidean norm is not above this
};

// Minimizes f(x) + sum_i l1[i] |x_i| from x (updated in place); l1 holds one non-negative
// weight per entry. converged: the tolerance held, or a step lowered the objective by
// rounding only, before max_iter.
ProximalResult minimize_proximal_newton(std::vector<double>& x, SmoothPart& f,
                                        const DenseHessian& hessian, const std::vector<double>& l1,
                                        const ProximalNewtonOptions& options);

}  // namespace tessark
