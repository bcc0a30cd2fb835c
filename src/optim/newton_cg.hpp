// Truncated Newton: each outer iteration solves H p = -g approximately by conjugate
// gradients (Hessian-vector products only, never H itself), then backtracks along p with
// the Armijo test.
#pragma once

#include <cstdint>
#include <vector>

#include "optim/objective.hpp"

namespace tessark {

struct NewtonCGOptions {
    std::int32_t max_iter;     // outer iteration cap
    double tol;                // stop once the gradient's Euclidean norm is not above this
    std::int32_t cg_max_iter;  // CG iterations per outer iteration
    double cg_tol;             // floor of the CG residual tolerance
    double cg_forcing;         // CG tolerance = max(cg_forcing * |g|, cg_tol)
    double ls_alpha_init;      // first step of every line search
    double ls_rho;             // shrink factor of a rejected step
    double ls_c;               // Armijo constant
    bool use_preconditioner;   // Jacobi preconditioning of the CG loop
};

class NewtonCGOptimizer {
  public:
    explicit NewtonCGOptimizer(const NewtonCGOptions& options) : options_(options) {}

    // Minimizes f from x (updated in place) and returns the value at the final point.
    // Stops when the gradient norm is not above tol, after max_iter iterations, when an
    // accepted step lowers the value by no more than rounding (a few units in its last
    // place; such a step found by backtracking is not taken), or when a line search gives up (after
    // its warning); x, the returned value and the last gradient always belong to one point, the
    // last one accepted. Exceptions from the callables pass through. When iterations is given, it
    // receives the number of iterations begun.
    double minimize(std::vector<double>& x, const ObjectiveFunction& f,
                    const HessianVectorProduct& hv, std::int32_t* iterations = nullptr) const;
    // The same for a function whose line-search trials may be valued more cheaply. When
    // grad_norm is given, it receives the norm of the gradient at the final point.
    double minimize(std::vector<double>& x, SmoothFunction& f, const HessianVectorProduct& hv,
                    std::int32_t* iterations = nullptr, double* grad_norm = nullptr) const;

    // Approximate solution of H(x) p = b, stopped when the residual norm drops below
    // tolerance or after cg_max_iter iterations (all zeros when cg_max_iter < 1).
    std::vector<double> conjugate_gradient(const std::vector<double>& x,
                                           const std::vector<double>& b, std::int32_t d,
                                           HessianVectorProduct hv, double tolerance) const;

    // Backtracks from ls_alpha_init along p until the Armijo test holds (returns the step;
    // f_new and g_new receive the value and gradient there). After 50 rejected trials it
    // writes a warning to standard error and returns 0, with f_new = f0 and g_new = g.
    double line_search(const std::vector<double>& x, const std::vector<double>& g,
                       const std::vector<double>& p, ObjectiveFunction f, double& f_new, double f0,
                       std::vector<double>& g_new) const;

  private:
    NewtonCGOptions options_;
};

}  // namespace tessark
