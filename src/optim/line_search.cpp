/*
 * Shrinks a step along a direction until the Armijo test holds, and supplies the start-up,
 * dot-product and rounding helpers that go with the search. The overload taking a plain callable
 * wraps it in an adapter and forwards to the main search. Callers run evaluate_start or an
 * equivalent gradient evaluation at x first, because later trials are valued relative to the last
 * two points evaluated.
 */
#include "optim/line_search.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "core/blas.hpp"

namespace tessark {

double plain_dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

LineSearchResult backtrack(const ObjectiveFunction& f, const std::vector<double>& x,
                           const std::vector<double>& g, const std::vector<double>& dir, double f0,
                           const Backtracking& rule, double& f_new, std::vector<double>& g_new) {
    CallableFunction function(f, x.size());
    std::vector<double> x_new;
    return backtrack(function, x, g, dir, f0, rule, x_new, f_new, g_new);
}

bool changed_by_rounding_only(double before, double after) {
    constexpr double kUlps = 4.0;
    // The threshold scales with the value: for before = 1 it is about 8.9e-16, for before = 0 only
    // a step that fails to lower the value counts. A NaN gives false.
    return before - after <= kUlps * std::numeric_limits<double>::epsilon() * std::fabs(before);
}

double evaluate_start(SmoothFunction& f, const std::vector<double>& x, std::vector<double>& g,
                      double& gnorm) {
    const std::size_t d = x.size();
    g.assign(d, 0.0);
    const double value = f.value_and_gradient(x, g);
    check_callable_output(g, d);
    gnorm = blas::nrm2(d, g.data());
    return value;
}

LineSearchResult backtrack(SmoothFunction& f, const std::vector<double>& x,
                           const std::vector<double>& g, const std::vector<double>& dir, double f0,
                           const Backtracking& rule, std::vector<double>& x_new, double& f_new,
                           std::vector<double>& g_new) {
    const std::size_t d = x.size();
    const double dg = plain_dot(g, dir);
    double alpha = rule.alpha_init;
    x_new.resize(d);
    std::vector<double> x_first;
    bool stalled = false;
    for (std::int32_t trial = 1;; ++trial) {
        for (std::size_t i = 0; i < d; ++i) x_new[i] = x[i] + alpha * dir[i];
        double v;
        if (trial == 1) {
            v = f.value_and_gradient(x_new, g_new);
            // Later trials overwrite x_new, yet each is described by its fraction of this first
            // step: with rho = 0.5 the third trial has t = 0.25.
            x_first = x_new;
        } else {
            v = f.trial_value(x, x_first, alpha / rule.alpha_init, x_new, f0 + rule.c * alpha * dg);
        }
        // A NaN value never passes. The bound is the one the trial was told of.
        if (v <= f0 + rule.c * alpha * dg) {
            // Lowered by rounding only: a gradient evaluation there would buy nothing, as
            // the minimizer stops either way.
            stalled = trial > 1 && changed_by_rounding_only(f0, v);
            if (stalled) break;
            f_new = trial == 1 ? v : f.accept_trial(x_new, g_new);
            check_callable_output(g_new, d);
            return {true, alpha};
        }
        alpha *= rule.rho;
        // Trials count from 1, so max_trials = 0 never matches and min_step alone ends the search.
        if (trial == rule.max_trials || alpha < rule.min_step) break;
    }
    x_new = x;
    f_new = f0;
    g_new = g;
    // A stall reports accepted = true with alpha 0, so callers must test stalled before treating
    // x_new as progress.
    return {stalled, 0.0, stalled};
}

}  // namespace tessark
