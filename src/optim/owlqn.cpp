#include "optim/owlqn.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/interrupt.hpp"
#include "optim/lbfgs.hpp"
#include "optim/line_search.hpp"

namespace tessark {

double weighted_l1(const std::vector<double>& x, const std::vector<double>& l1) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += l1[i] * std::fabs(x[i]);
    return sum;
}

void l1_pseudo_gradient(const std::vector<double>& x, const std::vector<double>& g,
                        const std::vector<double>& l1, std::vector<double>& pg) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] > 0.0) {
            pg[i] = g[i] + l1[i];
        } else if (x[i] < 0.0) {
            pg[i] = g[i] - l1[i];
        } else if (g[i] + l1[i] < 0.0) {
            pg[i] = g[i] + l1[i];
        } else if (g[i] - l1[i] > 0.0) {
            pg[i] = g[i] - l1[i];
        } else {
            pg[i] = 0.0;
        }
    }
}

namespace {

double sign(double v) {
    return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

constexpr std::int32_t kMaxTrials = 50;
constexpr double kArmijo = 1e-4;

}  // namespace

ProximalResult minimize_owlqn(std::vector<double>& x, SmoothPart& f, const std::vector<double>& l1,
                              const OwlqnOptions& options) {
    if (l1.size() != x.size()) throw std::invalid_argument("l1 must hold one weight per entry");
    if (options.history_size < 1) throw std::invalid_argument("history_size must be at least 1");
    const std::size_t d = x.size();
    // The minimizer keeps the curvature pairs and gives the two-loop directions.
    LBFGSOptimizer memory(
        LBFGSOptions{options.max_iter, options.tol, options.history_size, 1.0, 0.5, kArmijo});
    ProximalResult result;
    std::vector<double> g(d);
    std::vector<double> pg(d);
    std::vector<double> x_new(d);
    std::vector<double> g_new(d);
    double F = f.value_and_gradient(x, g) + weighted_l1(x, l1);
    bool first = true;
    double last_alpha = 1.0;
    for (;;) {
        l1_pseudo_gradient(x, g, l1, pg);
        const double pg_norm = blas::nrm2(d, pg.data());
        if (!(pg_norm > options.tol)) {
            result.converged = true;
            break;
        }
        if (result.iterations >= options.max_iter) break;
        check_interrupt();
        ++result.iterations;
        std::vector<double> dir = memory.two_loop_direction(pg);
        // Only penalised coordinates that move against their pseudo-gradient; the
        // unpenalised ones move freely, in any orthant.
        for (std::size_t i = 0; i < d; ++i) {
            if (l1[i] > 0.0 && dir[i] * pg[i] >= 0.0) dir[i] = 0.0;
        }
        std::vector<double> orthant(d);
        for (std::size_t i = 0; i < d; ++i) orthant[i] = x[i] != 0.0 ? sign(x[i]) : -sign(pg[i]);
        // The first direction is -pg itself: start with a step of unit length. Later ones
        // start at twice the last accepted step (at most 1): where the orthant projections
        // keep the quasi-Newton step from its full length, the search does not retry the
        // lengths it has just seen fail.
        double alpha = first ? std::min(1.0, 1.0 / pg_norm) : std::min(1.0, 2.0 * last_alpha);
        first = false;
        bool accepted = false;
        bool with_gradient = false;
        double F_new = F;
        for (std::int32_t trial = 0; trial < kMaxTrials; ++trial) {
            double decrease = 0.0;
            for (std::size_t i = 0; i < d; ++i) {
                const double v = x[i] + alpha * dir[i];
                x_new[i] = l1[i] == 0.0 || v * orthant[i] > 0.0 ? v : 0.0;
                decrease += pg[i] * (x_new[i] - x[i]);
            }
            // The first trial is usually kept: its gradient comes with its value.
            with_gradient = trial == 0;
            const double smooth =
                with_gradient ? f.value_and_gradient(x_new, g_new) : f.value(x_new);
            F_new = smooth + weighted_l1(x_new, l1);
            if (F_new <= F + kArmijo * decrease) {
                accepted = true;
                break;
            }
            alpha *= 0.5;
        }
        if (!accepted) break;
        last_alpha = alpha;
        if (!with_gradient) f.value_and_gradient(x_new, g_new);
        memory.remember(x, x_new, g, g_new);
        const bool stalled = changed_by_rounding_only(F, F_new);
        x.swap(x_new);
        g.swap(g_new);
        F = F_new;
        if (stalled) {
            result.converged = true;
            break;
        }
    }
    return result;
}

}  // namespace tessark
