/*
 * Minimizes a smooth function by alternating an inner conjugate-gradient solve for a direction
 * with a backtracking search along it. The current point, its value, gradient and gradient norm
 * are replaced together after an accepted step, so leaving the loop at any break returns a
 * matching set. The curvature comes in only through the Hessian-vector callable, while the search
 * uses the function itself.
 */
#include "optim/newton_cg.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/interrupt.hpp"
#include "optim/line_search.hpp"

namespace tessark {
namespace {

constexpr int kMaxLineSearchTrials = 50;

// No shrunk step compares below negative infinity, so the min_step test in backtrack stays false.
Backtracking rule_of(const NewtonCGOptions& o) {
    // No floor on the step: only the trial cap ends a search.
    return {o.ls_alpha_init, o.ls_rho, o.ls_c, kMaxLineSearchTrials,
            -std::numeric_limits<double>::infinity()};
}

void warn_gave_up() {
    std::cerr << "Warning: Line search did not converge after " << kMaxLineSearchTrials
              << " iterations." << std::endl;
}

}  // namespace

double NewtonCGOptimizer::minimize(std::vector<double>& x, const ObjectiveFunction& f,
                                   const HessianVectorProduct& hv, std::int32_t* iterations) const {
    CallableFunction function(f, x.size());
    return minimize(x, function, hv, iterations);
}

double NewtonCGOptimizer::minimize(std::vector<double>& x, SmoothFunction& f,
                                   const HessianVectorProduct& hv, std::int32_t* iterations,
                                   double* grad_norm) const {
    if (iterations != nullptr) *iterations = 0;
    // Threaded BLAS cuts long dot products into per-thread partial sums; with one thread the
    // iterates are the same on every machine. The vectors are only d long.
    const blas::SingleThreaded single_threaded_blas;
    const std::size_t d = x.size();
    std::vector<double> g;
    double gnorm = 0.0;
    // This has to precede the first search, which relies on x being the last point evaluated with
    // its gradient.
    double f_x = evaluate_start(f, x, g, gnorm);
    std::vector<double> x_new(d);
    std::vector<double> g_new(d, 0.0);
    std::vector<double> b(d, 0.0);
    const Backtracking rule = rule_of(options_);

    if (grad_norm != nullptr) *grad_norm = gnorm;
    // Written as a negation so that a NaN norm also stops here instead of entering the loop.
    if (!(gnorm > options_.tol)) return f_x;
    for (std::int32_t iter = 0; iter < options_.max_iter; ++iter) {
        check_interrupt();
        if (iterations != nullptr) *iterations = iter + 1;
        for (std::size_t i = 0; i < d; ++i) b[i] = -g[i];
        // Far from the optimum a rough solve is enough. With cg_forcing = 0.1 and cg_tol = 1e-4, a
        // norm of 10 gives a tolerance of 1, and a norm of 1e-4 gives the floor 1e-4.
        const double t = std::max(gnorm * options_.cg_forcing, options_.cg_tol);
        std::vector<double> p = conjugate_gradient(x, b, static_cast<std::int32_t>(d), hv, t);
        // Falling back to b means steepest descent. The equality also catches an all-zero p, which
        // the solver returns when cg_max_iter < 1.
        if (blas::dot(d, p.data(), g.data()) >= 0.0) p = b;  // not a descent direction

        double f_new = f_x;
        // A search that gives up keeps x with its value and gradient; the next iteration
        // would repeat the same search from the same point.
        const LineSearchResult step = backtrack(f, x, g, p, f_x, rule, x_new, f_new, g_new);
        if (!step.accepted) warn_gave_up();
        // A stalled search counts as accepted but left x_new equal to x, so it ends the loop
        // without a warning.
        if (!step.accepted || step.stalled) break;
        x.swap(x_new);
        // Compared before f_x is overwritten, since the old value is needed; the step itself is
        // still kept.
        const bool stalled = changed_by_rounding_only(f_x, f_new);
        f_x = f_new;
        g.swap(g_new);
        gnorm = blas::nrm2(d, g.data());
        if (!(gnorm > options_.tol) || stalled) break;
    }
    if (grad_norm != nullptr) *grad_norm = gnorm;
    return f_x;
}

std::vector<double> NewtonCGOptimizer::conjugate_gradient(const std::vector<double>& x,
                                                          const std::vector<double>& b,
                                                          std::int32_t d, HessianVectorProduct hv,
                                                          double tolerance) const {
    const auto n = static_cast<std::size_t>(std::max(d, 0));
    if (b.size() != n) throw std::invalid_argument("conjugate_gradient: b must hold d values");
    std::vector<double> s(n, 0.0);
    // The solve starts from s = 0, so the initial residual b - H s is b itself.
    std::vector<double> r = b;
    std::vector<double> p = r;
    std::vector<double> q(n, 0.0);
    double rho = blas::dot(n, r.data(), r.data());

    std::vector<double> M;
    std::vector<double> z;
    if (options_.use_preconditioner) {
        // Jacobi: the Hessian's diagonal, one product with each unit vector.
        M.assign(n, 0.0);
        std::vector<double> e(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            e[i] = 1.0;
            hv(x, e, q);
            check_callable_output(q, n);
            e[i] = 0.0;
            // The absolute value and the small offset keep the scaling positive and finite: a zero
            // diagonal entry gives 1e8. Building M costs n Hessian products on each call.
            M[i] = 1.0 / (std::fabs(q[i]) + 1e-8);
        }
        z.resize(n);
        for (std::size_t i = 0; i < n; ++i) z[i] = M[i] * r[i];
        p = z;
        rho = blas::dot(n, r.data(), z.data());
    }
    if (options_.cg_max_iter < 1) return s;

    for (std::int32_t k = 0;; ++k) {
        hv(x, p, q);
        check_callable_output(q, n);
        // Exact minimizing step along p for the quadratic model. In one dimension with H = 2 and b
        // = 4, rho = 16 and p . q = 32, so a = 0.5, s becomes 2 and the residual 0.
        const double a = rho / blas::dot(n, p.data(), q.data());
        blas::axpy(n, a, p.data(), s.data());
        // Updating the residual from q saves a second Hessian product per iteration.
        blas::axpy(n, -a, q.data(), r.data());
        if (blas::nrm2(n, r.data()) < tolerance) break;
        double rho_next;
        if (options_.use_preconditioner) {
            for (std::size_t i = 0; i < n; ++i) z[i] = M[i] * r[i];
            rho_next = blas::dot(n, z.data(), r.data());
            const double beta = rho_next / rho;
            // Mixing in the old p keeps successive directions conjugate with respect to H; rho
            // must still hold the previous iteration's value here.
            for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        } else {
            rho_next = blas::dot(n, r.data(), r.data());
            if (rho_next < tolerance * tolerance) break;
            const double beta = rho_next / rho;
            for (std::size_t i = 0; i < n; ++i) p[i] = r[i] + beta * p[i];
        }
        rho = rho_next;
        // Tested after s has been updated, so cg_max_iter = 1 still takes one full step.
        if (k + 1 >= options_.cg_max_iter) break;
    }
    return s;
}

double NewtonCGOptimizer::line_search(const std::vector<double>& x, const std::vector<double>& g,
                                      const std::vector<double>& p, ObjectiveFunction f,
                                      double& f_new, double f0, std::vector<double>& g_new) const {
    const LineSearchResult result = backtrack(f, x, g, p, f0, rule_of(options_), f_new, g_new);
    if (!result.accepted) warn_gave_up();
    // Zero is returned both for a search that gave up and for one that stalled; only the first
    // writes the warning.
    return result.alpha;
}

}  // namespace tessark
