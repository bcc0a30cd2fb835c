/*
 * Runs an accelerated proximal gradient loop that keeps two points: x, the last step taken, and y,
 * the extrapolated point where the model is built. f_y and g must belong to the current y, so they
 * are refreshed each time y moves and another step follows. A pass proposes x_new from y, raises L
 * until the quadratic bound holds, compares objectives to choose the next y, then swaps x_new into
 * x.
 */
#include "optim/proximal_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/interrupt.hpp"

namespace tessark {
namespace {

double weighted_l1(const std::vector<double>& x, const std::vector<double>& l1) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += l1[i] * std::fabs(x[i]);
    return sum;
}

// out <- soft threshold of y - g / L at l1 / L.
void proximal_step(const std::vector<double>& y, const std::vector<double>& g,
                   const std::vector<double>& l1, double L, std::vector<double>& out) {
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double v = y[i] - g[i] / L;
        const double t = l1[i] / L;
        // Entries within the threshold become exactly 0. With y = 1, g = 2, L = 4 and l1 = 1, v =
        // 0.5 and t = 0.25, giving 0.25.
        out[i] = v > t ? v - t : (v < -t ? v + t : 0.0);
    }
}

constexpr double kShrink = 0.8;      // L's change between steps
constexpr double kLargestL = 1e300;  // beyond this the smooth part is not Lipschitz here

}  // namespace

ProximalResult minimize_proximal(std::vector<double>& x, SmoothPart& f,
                                 const std::vector<double>& l1, const ProximalOptions& options) {
    if (l1.size() != x.size()) throw std::invalid_argument("l1 must hold one weight per entry");
    const std::size_t d = x.size();
    ProximalResult result;
    std::vector<double> y = x;
    std::vector<double> g(d);
    std::vector<double> x_new(d);
    // y starts equal to x, so this one evaluation also supplies the smooth part of F_x.
    double f_y = f.value_and_gradient(y, g);
    double F_x = f_y + weighted_l1(x, l1);
    double t = 1.0;
    double L = 1.0;
    while (result.iterations < options.max_iter) {
        check_interrupt();
        // Backtrack until f(x_new) lies under the quadratic model at y.
        double f_new = 0.0;
        double step_norm = 0.0;
        for (;;) {
            proximal_step(y, g, l1, L, x_new);
            double linear = 0.0;
            double squared = 0.0;
            for (std::size_t i = 0; i < d; ++i) {
                const double diff = x_new[i] - y[i];
                linear += g[i] * diff;
                squared += diff * diff;
            }
            f_new = f.value(x_new);
            step_norm = std::sqrt(squared);
            const double slack = 1e-12 * std::fabs(f_y);
            // The slack absorbs rounding when both sides nearly agree. A NaN f_new fails the
            // comparison, so the cap on L is what ends the loop then.
            if (f_new <= f_y + linear + 0.5 * L * squared + slack || !(L < kLargestL)) break;
            L *= 2.0;
        }
        ++result.iterations;
        // Leaving before the swap keeps x at the last finite step, with converged still false.
        if (!std::isfinite(f_new)) break;
        const double F_new = f_new + weighted_l1(x_new, l1);
        // Without a penalty x_new - y is -g / L, so this product is the gradient norm at y,
        // whatever L is.
        const bool small_step = L * step_norm <= options.tol;
        if (F_new > F_x) {
            // The objective rose: restart the momentum from the new point.
            t = 1.0;
            y = x_new;
        } else {
            const double t_new = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
            // From t = 1, beta is 0, so the first step and the one after a restart add no
            // momentum; the next has t = 1.618, t_new = 2.194 and beta = 0.28.
            const double beta = (t - 1.0) / t_new;
            for (std::size_t i = 0; i < d; ++i) y[i] = x_new[i] + beta * (x_new[i] - x[i]);
            t = t_new;
        }
        // The extrapolation above needs the previous x, so the swap comes after it. A step that
        // raised the objective is kept too.
        x.swap(x_new);
        F_x = F_new;
        if (small_step) {
            result.converged = true;
            break;
        }
        f_y = f.value_and_gradient(y, g);
        // The floor keeps L positive, as proximal_step divides by it.
        L = std::max(L * kShrink, 1e-12);
    }
    return result;
}

}  // namespace tessark
