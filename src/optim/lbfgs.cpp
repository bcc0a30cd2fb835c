/*
 * Minimises a smooth function by L-BFGS, approximating the inverse Hessian from recent steps and
 * gradient changes. Each iteration derives a direction from the stored pairs, backtracks along it,
 * records the new pair and moves on. The three history vectors run in parallel, oldest first, and
 * are shared by remember, which writes them, and two_loop_direction, which reads them. x is
 * updated in place, and the value at the final x is returned.
 */
#include "optim/lbfgs.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/interrupt.hpp"
#include "optim/line_search.hpp"

namespace tessark {
namespace {

// Pairs whose curvature y . s is not above this would make the update unstable.
constexpr double kMinCurvature = 1e-10;
// A line search whose step falls below this gives up.
constexpr double kMinStep = 1e-10;
void check_options(const LBFGSOptions& o) {
    if (o.history_size < 1) throw std::invalid_argument("history_size must be at least 1");
    // Written as a negated range so that a NaN ls_rho is rejected as well.
    if (!(o.ls_rho > 0.0 && o.ls_rho < 1.0)) {
        throw std::invalid_argument("ls_rho must lie strictly between 0 and 1");
    }
    if (!std::isfinite(o.ls_alpha_init)) {
        throw std::invalid_argument("ls_alpha_init must be finite");
    }
}

Backtracking rule_of(const LBFGSOptions& o) {
    return {o.ls_alpha_init, o.ls_rho, o.ls_c, 0, kMinStep};
}

}  // namespace

double LBFGSOptimizer::minimize(std::vector<double>& x, const ObjectiveFunction& f,
                                std::int32_t* iterations) {
    // The adapter lives on this stack frame, which is enough because the call below finishes
    // before it goes away.
    CallableFunction function(f, x.size());
    return minimize(x, function, iterations);
}

double LBFGSOptimizer::minimize(std::vector<double>& x, SmoothFunction& f, std::int32_t* iterations,
                                double* grad_norm) {
    check_options(options_);
    if (iterations != nullptr) *iterations = 0;
    // One BLAS thread, as in Newton-CG, so that the iterates never depend on the machine.
    const blas::SingleThreaded single_threaded_blas;
    const std::size_t d = x.size();
    std::vector<double> g;
    double gnorm = 0.0;
    double f_x = evaluate_start(f, x, g, gnorm);

    // Pairs from an earlier run describe another function or region and would distort the first
    // directions; with none stored, the first direction is plain steepest descent.
    s_history_.clear();
    y_history_.clear();
    rho_history_.clear();
    if (grad_norm != nullptr) *grad_norm = gnorm;
    // Also true for a NaN norm, so such a start returns at once with an iteration count of 0.
    if (!(gnorm > options_.tol)) return f_x;

    const Backtracking rule = rule_of(options_);
    std::vector<double> x_new(d);
    std::vector<double> g_new(d);
    for (std::int32_t iter = 0; iter < options_.max_iter; ++iter) {
        check_interrupt();
        // Set before the search, so an iteration whose search gives up is counted too.
        if (iterations != nullptr) *iterations = iter + 1;
        const std::vector<double> dir = two_loop_direction(g);
        double f_new = f_x;
        // A search that gives up leaves x, its value and its gradient as they are: nothing
        // along this direction is lower, and the next direction would be the same.
        const LineSearchResult step = backtrack(f, x, g, dir, f_x, rule, x_new, f_new, g_new);
        if (!step.accepted || step.stalled) break;

        remember(x, x_new, g, g_new);
        x.swap(x_new);
        g.swap(g_new);
        // Has to compare before f_x is overwritten. The step itself is kept even when its change
        // is mere rounding; only further iterations are dropped.
        const bool stalled = changed_by_rounding_only(f_x, f_new);
        f_x = f_new;
        gnorm = blas::nrm2(d, g.data());
        if (!(gnorm > options_.tol) || stalled) break;
    }
    if (grad_norm != nullptr) *grad_norm = gnorm;
    return f_x;
}

double LBFGSOptimizer::line_search(const std::vector<double>& x, const std::vector<double>& g,
                                   const std::vector<double>& dir, ObjectiveFunction f,
                                   double& f_new, double f0, std::vector<double>& g_new) const {
    return backtrack(f, x, g, dir, f0, rule_of(options_), f_new, g_new).alpha;
}

void LBFGSOptimizer::remember(const std::vector<double>& x, const std::vector<double>& x_new,
                              const std::vector<double>& g, const std::vector<double>& g_new) {
    const std::size_t d = x.size();
    std::vector<double> s(d);
    std::vector<double> y(d);
    for (std::size_t i = 0; i < d; ++i) {
        s[i] = x_new[i] - x[i];
        y[i] = g_new[i] - g[i];
    }
    const double sy = plain_dot(y, s);
    // A rejected pair, including one with a NaN product, leaves the older pairs in use. Positive
    // curvature in every stored pair is what keeps the approximation positive definite.
    if (!(sy > kMinCurvature)) return;
    // The oldest entry leaves all three vectors together, so that index j keeps meaning the same
    // step in each.
    if (s_history_.size() >= static_cast<std::size_t>(std::max(1, options_.history_size))) {
        s_history_.erase(s_history_.begin());
        y_history_.erase(y_history_.begin());
        rho_history_.erase(rho_history_.begin());
    }
    s_history_.push_back(std::move(s));
    y_history_.push_back(std::move(y));
    rho_history_.push_back(1.0 / sy);
}

// Applies the inverse Hessian approximation to g without forming a matrix. In one dimension with s
// = 0.5, y = 1 and g = 3, the stored factor is 2 and a = 3, so q drops to 0; the second loop adds
// 3 * 0.5, and the result is -1.5, the Newton step for a curvature of 2.
std::vector<double> LBFGSOptimizer::two_loop_direction(const std::vector<double>& g) const {
    const std::size_t d = g.size();
    const std::size_t k = s_history_.size();
    std::vector<double> q = g;
    std::vector<double> a(k, 0.0);
    // Runs from newest to oldest. The decrement inside the condition lets the unsigned index reach
    // 0 without wrapping inside the body.
    for (std::size_t j = k; j-- > 0;) {
        a[j] = rho_history_[j] * plain_dot(s_history_[j], q);
        blas::axpy(d, -a[j], y_history_[j].data(), q.data());
    }
    double gamma = 1.0;
    if (k > 0) {
        const std::vector<double>& s = s_history_.back();
        const std::vector<double>& y = y_history_.back();
        const double yy = plain_dot(y, y);
        // Scales the starting matrix to the newest pair, which gives directions a sensible length;
        // s = 0.5 and y = 1 give 0.5.
        if (yy > 0.0) gamma = plain_dot(s, y) / yy;
    }
    blas::scal(d, gamma, q.data());
    // Runs the other way, oldest to newest, and needs the a[j] saved by the first loop.
    for (std::size_t j = 0; j < k; ++j) {
        const double b = rho_history_[j] * plain_dot(y_history_[j], q);
        blas::axpy(d, a[j] - b, s_history_[j].data(), q.data());
    }
    blas::scal(d, -1.0, q.data());
    return q;
}

}  // namespace tessark
