// Accelerated proximal gradient (FISTA) for f(x) + sum_i l1_i |x_i|, f smooth and convex:
// each step is a gradient step on f from the extrapolated point followed by soft
// thresholding, with the step 1/L found by backtracking (L doubled until the quadratic
// upper bound holds, and let shrink again between steps), and the momentum restarted
// whenever the objective rises.
#pragma once

#include <cstdint>
#include <vector>

namespace tessark {

// The smooth part as the proximal solver sees it.
class SmoothPart {
  public:
    virtual ~SmoothPart() = default;
    virtual double value(const std::vector<double>& x) = 0;
    // f(x); grad receives the gradient at x.
    virtual double value_and_gradient(const std::vector<double>& x, std::vector<double>& grad) = 0;
};

struct ProximalOptions {
    std::int32_t max_iter;  // iteration cap
    double tol;             // stop once L |prox step| (Euclidean norm) is not above this
};

struct ProximalResult {
    std::int32_t iterations = 0;
    bool converged = false;  // the step criterion held before max_iter
};

// Minimizes f(x) + sum_i l1[i] |x_i| from x (updated in place); l1 holds one non-negative
// weight per entry of x (0 for an unpenalised entry). Checks for interruption between
// iterations.
ProximalResult minimize_proximal(std::vector<double>& x, SmoothPart& f,
                                 const std::vector<double>& l1, const ProximalOptions& options);

}  // namespace tessark
