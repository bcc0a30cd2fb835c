#include "optim/proximal_newton.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/interrupt.hpp"
#include "optim/line_search.hpp"
#include "optim/owlqn.hpp"

namespace tessark {
namespace {

constexpr std::int32_t kMaxTrials = 50;
constexpr double kArmijo = 1e-4;
constexpr std::int32_t kMaxSweeps = 1000;
// A sweep whose largest coordinate move is below this fraction of the largest entry of
// x + p ends the inner solve.
constexpr double kSweepTol = 1e-10;

double soft_threshold(double v, double t) {
    return v > t ? v - t : (v < -t ? v + t : 0.0);
}

// p <- the minimizer of the second-order model g^T p + 1/2 p^T H p + sum l1 |x + p|, found by
// cyclic coordinate descent from p = 0; Hp keeps H p up to date.
void solve_model(const std::vector<double>& x, const std::vector<double>& g,
                 const std::vector<double>& H, const std::vector<double>& l1,
                 std::vector<double>& p) {
    const std::size_t d = x.size();
    p.assign(d, 0.0);
    std::vector<double> Hp(d, 0.0);
    for (std::int32_t sweep = 0; sweep < kMaxSweeps; ++sweep) {
        double largest_move = 0.0;
        double largest_entry = 0.0;
        for (std::size_t i = 0; i < d; ++i) {
            const double a = H[i * d + i];
            if (!(a > 0.0)) continue;
            const double b = g[i] + Hp[i];
            const double z = x[i] + p[i];
            const double z_new = soft_threshold(z - b / a, l1[i] / a);
            const double move = z_new - z;
            largest_entry = std::max(largest_entry, std::fabs(z_new));
            if (move == 0.0) continue;
            p[i] += move;
            blas::axpy(d, move, H.data() + i * d, Hp.data());
            largest_move = std::max(largest_move, std::fabs(move));
        }
        if (!(largest_move > kSweepTol * largest_entry)) break;
    }
}

}  // namespace

ProximalResult minimize_proximal_newton(std::vector<double>& x, SmoothPart& f,
                                        const DenseHessian& hessian, const std::vector<double>& l1,
                                        const ProximalNewtonOptions& options) {
    if (l1.size() != x.size()) throw std::invalid_argument("l1 must hold one weight per entry");
    const std::size_t d = x.size();
    ProximalResult result;
    std::vector<double> g(d);
    std::vector<double> pg(d);
    std::vector<double> H;
    std::vector<double> p;
    std::vector<double> x_new(d);
    double F = f.value_and_gradient(x, g) + weighted_l1(x, l1);
    // Once the tolerance holds, one more step is taken: near the minimum a Newton step
    // squares the error, so the point returned lies well within the tolerance (and its
    // zero pattern is the minimum's) for the price of one step.
    bool within_tol = false;
    for (;;) {
        l1_pseudo_gradient(x, g, l1, pg);
        if (!(blas::nrm2(d, pg.data()) > options.tol)) {
            result.converged = true;
            if (within_tol || result.iterations >= options.max_iter) break;
            within_tol = true;
        }
        if (result.iterations >= options.max_iter) break;
        check_interrupt();
        ++result.iterations;
        hessian(x, H);
        solve_model(x, g, H, l1, p);
        // The model's decrease less its quadratic term: the Armijo reference.
        const double slope = blas::dot(d, g.data(), p.data());
        const double penalty = weighted_l1(x, l1);
        double alpha = 1.0;
        bool accepted = false;
        double F_new = F;
        for (std::int32_t trial = 0; trial < kMaxTrials; ++trial) {
            for (std::size_t i = 0; i < d; ++i) x_new[i] = x[i] + alpha * p[i];
            const double new_penalty = weighted_l1(x_new, l1);
            F_new = f.value(x_new) + new_penalty;
            if (F_new <= F + kArmijo * (alpha * slope + new_penalty - penalty)) {
                accepted = true;
                break;
            }
            alpha *= 0.5;
        }
        if (!accepted) break;
        const bool stalled = changed_by_rounding_only(F, F_new);
        x.swap(x_new);
        F = f.value_and_gradient(x, g) + weighted_l1(x, l1);
        if (stalled) {
            result.converged = true;
            break;
        }
    }
    return result;
}

}  // namespace tessark
