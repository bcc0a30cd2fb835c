// Orthant-wise limited-memory quasi-Newton (OWL-QN) for f(x) + sum_i l1_i |x_i|, f smooth
// and convex: L-BFGS directions on the pseudo-gradient (the subgradient of least norm),
// kept within the orthant of the current point, and a backtracking search whose trials are
// projected onto that orthant (a coordinate that would change sign stops at zero).
#pragma once

#include <cstdint>
#include <vector>

#include "optim/proximal_gradient.hpp"

namespace tessark {

struct OwlqnOptions {
    std::int32_t max_iter;      // iteration cap
    double tol;                 // stop once the pseudo-gradient's Euclidean norm is not above this
    std::int32_t history_size;  // stored (s, y) pairs, at least 1
};

// sum_i l1[i] |x_i|.
double weighted_l1(const std::vector<double>& x, const std::vector<double>& l1);
// pg <- the subgradient of least norm of f + sum_i l1[i] |x_i| at x, from f's gradient g.
void l1_pseudo_gradient(const std::vector<double>& x, const std::vector<double>& g,
                        const std::vector<double>& l1, std::vector<double>& pg);

// Minimizes f(x) + sum_i l1[i] |x_i| from x (updated in place); l1 holds one non-negative
// weight per entry (0 for an unpenalised one). converged: the tolerance held, or a step
// lowered the objective by rounding only, before max_iter.
ProximalResult minimize_owlqn(std::vector<double>& x, SmoothPart& f, const std::vector<double>& l1,
                              const OwlqnOptions& options);

}  // namespace tessark
