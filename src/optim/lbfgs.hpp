// Limited-memory BFGS with a backtracking Armijo line search. The search direction comes
// from the two-loop recursion over the newest history_size (step, gradient change) pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "optim/objective.hpp"

namespace tessark {

struct LBFGSOptions {
    std::int32_t max_iter;      // outer iteration cap
    double tol;                 // stop once the gradient's Euclidean norm is not above this
    std::int32_t history_size;  // stored (s, y) pairs, at least 1
    double ls_alpha_init;       // first step of every line search, finite
    double ls_rho;              // shrink factor of a rejected step, in (0, 1)
    double ls_c;                // Armijo constant
};

class LBFGSOptimizer {
  public:
    explicit LBFGSOptimizer(const LBFGSOptions& options) : options_(options) {}

    // Minimizes f from x (updated in place) and returns the value at the final point.
    // Stops when the gradient norm is not above tol, after max_iter iterations, when an
    // accepted step lowers the value by no more than rounding (a few units in its last
    // place; such a step found by backtracking is not taken), or when a line search gives up; x,
    // the returned value and the last gradient always belong to one point, the last one accepted.
    // Throws std::invalid_argument, before evaluating f, when history_size < 1, ls_rho is
    // not in (0, 1) or ls_alpha_init is not finite: the line search would never end or the
    // history could not be kept. Exceptions from f pass through, x then holds the last
    // accepted point. When iterations is given, it receives the number of iterations begun.
    double minimize(std::vector<double>& x, const ObjectiveFunction& f,
                    std::int32_t* iterations = nullptr);
    // The same for a function whose line-search trials may be valued more cheaply. When
    // grad_norm is given, it receives the norm of the gradient at the final point.
    double minimize(std::vector<double>& x, SmoothFunction& f, std::int32_t* iterations = nullptr,
                    double* grad_norm = nullptr);

    // Backtracks from ls_alpha_init along dir until the Armijo test holds (returns the step;
    // f_new and g_new receive the value and gradient there) or the step falls below 1e-10
    // (given up, silently: returns 0, with f_new = f0 and g_new = g, the values at x).
    double line_search(const std::vector<double>& x, const std::vector<double>& g,
                       const std::vector<double>& dir, ObjectiveFunction f, double& f_new,
                       double f0, std::vector<double>& g_new) const;

    // Adds the pair (x_new - x, g_new - g) to the history when its curvature y . s is
    // above 1e-10, the oldest pair leaving once history_size are kept; for minimizers that
    // take their own steps (OWL-QN) and keep their inverse-Hessian estimate here.
    void remember(const std::vector<double>& x, const std::vector<double>& x_new,
                  const std::vector<double>& g, const std::vector<double>& g_new);

    // -H g, H the inverse-Hessian estimate of the current history (-g when it is empty).
    std::vector<double> two_loop_direction(const std::vector<double>& g) const;

    // The stored pairs, oldest first (left as the last minimize call ended).
    const std::vector<std::vector<double>>& s_history() const { return s_history_; }
    const std::vector<std::vector<double>>& y_history() const { return y_history_; }
    const std::vector<double>& rho_history() const { return rho_history_; }

  private:
    LBFGSOptions options_;
    std::vector<std::vector<double>> s_history_;  // x_new - x
    std::vector<std::vector<double>> y_history_;  // g_new - g
    std::vector<double> rho_history_;             // 1 / (y . s)
};

}  // namespace tessark
