// Backtracking along a search direction with the Armijo sufficient-decrease test, shared by
// the L-BFGS and Newton-CG minimizers.
#pragma once

#include <cstdint>
#include <vector>

#include "optim/objective.hpp"

namespace tessark {

struct Backtracking {
    double alpha_init;        // first step tried
    double rho;               // shrink factor of a rejected step
    double c;                 // Armijo constant
    std::int32_t max_trials;  // give up after this many rejected trials (0: no cap)
    double min_step;          // give up once the shrunk step falls below this
};

struct LineSearchResult {
    bool accepted;  // false: the search gave up
    double alpha;   // the accepted step; 0 when the search gave up or stalled
    // A trial after the first passed, but lowered the value by rounding only (see
    // changed_by_rounding_only): the search ends at x, as when it gives up, without the
    // gradient evaluation of that trial, and the minimizer stops.
    bool stalled = false;
};

// Tries x + alpha dir for alpha = alpha_init, alpha_init rho, ... until
// f(x + alpha dir) <= f0 + c alpha (g . dir), or until it gives up. x must be the point f
// was last evaluated at with its gradient. The first trial is evaluated with its gradient,
// since it is usually kept; later trials as trial values on the segment from x to the first
// trial, and the gradient is then computed for the accepted one only.
// On acceptance x_new, f_new and g_new hold the accepted point, its value and gradient.
// On giving up or stalling they hold x, f0 and g: the search never moves away from the
// last point whose value and gradient are known.
LineSearchResult backtrack(SmoothFunction& f, const std::vector<double>& x,
                           const std::vector<double>& g, const std::vector<double>& dir, double f0,
                           const Backtracking& rule, std::vector<double>& x_new, double& f_new,
                           std::vector<double>& g_new);

// The same search over a plain ObjectiveFunction, for the minimizers' line_search operations.
LineSearchResult backtrack(const ObjectiveFunction& f, const std::vector<double>& x,
                           const std::vector<double>& g, const std::vector<double>& dir, double f0,
                           const Backtracking& rule, double& f_new, std::vector<double>& g_new);

// True when a step from a value of before to after lowered it by no more than a few units in
// its last place (or raised it): such a step changed nothing but rounding, and the value
// cannot go lower, whatever gradient norm rounding leaves behind.
bool changed_by_rounding_only(double before, double after);

// Where every minimization starts: returns f(x), fills g with the gradient at x and gnorm
// with its Euclidean norm.
double evaluate_start(SmoothFunction& f, const std::vector<double>& x, std::vector<double>& g,
                      double& gnorm);

// Dot product as a plain loop, in index order.
double plain_dot(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace tessark
