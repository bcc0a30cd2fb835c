#include "svm/free_set_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/blas.hpp"
#include "core/lapack.hpp"

namespace tessark {
namespace {

// Added to the block's diagonal, relative to its largest entry, so that the factorisation
// of a nearly singular block succeeds. It changes only the direction, and any direction
// that lowers the objective serves, since the step length comes from the exact curvature.
constexpr double kRidge = 1e-12;

// Rounds of sending members to their bounds, per step.
constexpr std::size_t kMaxRounds = 8;

// Members sent to a bound at most, as a fraction of the free set: each costs a solve with
// the factor, and beyond this they cost more than a new factorisation would.
constexpr std::size_t kFixedFraction = 8;

}  // namespace

bool FreeSetStep::apply(const KernelMatrix& K, const std::vector<double>& y, double C,
                        const double* each, std::size_t max_free, std::vector<double>& a,
                        std::vector<double>& v) {
    C_ = C;
    each_ = each;
    free_.clear();
    for (std::size_t l = 0; l < a.size(); ++l) {
        if (a[l] > 0.0 && a[l] < upper(l)) free_.push_back(l);
    }
    const std::size_t q = free_.size();
    if (q < 2 || q > max_free) return false;
    if (!factorise(K)) return false;
    if (!solve_with_bounds(y, a, v)) return false;
    return take_step(K, y, a, v);
}

bool FreeSetStep::factorise(const KernelMatrix& K) {
    const std::size_t q = free_.size();
    block_.resize(q * q);
    K.block(free_, block_.data());
    double largest = 0.0;
    for (std::size_t b = 0; b < q; ++b) largest = std::max(largest, std::fabs(block_[b + b * q]));
    if (!(largest > 0.0) || !std::isfinite(largest)) return false;
    factor_ = block_;
    for (std::size_t b = 0; b < q; ++b) factor_[b + b * q] += kRidge * largest;
    return lapack::cholesky(q, factor_.data()) == 0;
}

bool FreeSetStep::solves(std::size_t columns, double* B) const {
    const auto q = static_cast<lapack_int>(free_.size());
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dpotrs_work(LAPACK_COL_MAJOR, 'L', q, static_cast<lapack_int>(columns),
                               factor_.data(), q, B, q) == 0;
}

// The minimiser of the dual on the free set, d the change of a_l y_l of each member:
//   K d + A lambda = v_F,  A^T d = r,
// A = [1, the unit vectors of the members sent to a bound], r = [0, their changes]: the sum
// constraint and the bounds reached. With u = K^-1 v_F and W = K^-1 A, lambda solves the small
// system (A^T W) lambda = A^T u - r, and d = u - W lambda. A member whose d would take it out
// of the box is sent to that bound and the system solved again, so one factorisation serves
// every round.
bool FreeSetStep::solve_with_bounds(const std::vector<double>& y, const std::vector<double>& a,
                                    const std::vector<double>& v) {
    const std::size_t q = free_.size();
    const std::size_t max_fixed = q / kFixedFraction;
    // W's columns: K^-1 1 first, then K^-1 e_b for each member b sent to a bound.
    u_.resize(q);
    W_.assign(q, 1.0);
    for (std::size_t b = 0; b < q; ++b) u_[b] = v[free_[b]];
    if (!solves(1, u_.data()) || !solves(1, W_.data())) return false;
    fixed_.clear();
    fixed_change_.clear();
    is_fixed_.assign(q, 0);
    direction_.resize(q);
    for (std::size_t round = 0; round < kMaxRounds; ++round) {
        const std::size_t p = fixed_.size() + 1;
        small_.resize(p * p);
        rhs_.resize(p);
        // Entry (i, j) is A_i^T W_j: the sum of W_j for the sum constraint (i = 0), W_j at
        // the member of bound i otherwise.
        for (std::size_t j = 0; j < p; ++j) {
            const double* Wj = W_.data() + j * q;
            double sum = 0.0;
            for (std::size_t b = 0; b < q; ++b) sum += Wj[b];
            small_[0 + j * p] = sum;
            for (std::size_t i = 1; i < p; ++i) small_[i + j * p] = Wj[fixed_[i - 1]];
        }
        double sum_u = 0.0;
        for (std::size_t b = 0; b < q; ++b) sum_u += u_[b];
        rhs_[0] = sum_u;
        for (std::size_t i = 1; i < p; ++i) rhs_[i] = u_[fixed_[i - 1]] - fixed_change_[i - 1];
        {
            const blas::SingleThreaded single_threaded_blas;
            const auto pp = static_cast<lapack_int>(p);
            if (LAPACKE_dposv_work(LAPACK_COL_MAJOR, 'L', pp, 1, small_.data(), pp, rhs_.data(),
                                   pp) != 0) {
                return false;
            }
        }
        std::copy(u_.begin(), u_.end(), direction_.begin());
        {
            const blas::SingleThreaded single_threaded_blas;
            blas::gemv(q, p, -1.0, W_.data(), q, rhs_.data(), 1.0, direction_.data());
        }
        for (std::size_t i = 1; i < p; ++i) direction_[fixed_[i - 1]] = fixed_change_[i - 1];

        const std::size_t before = fixed_.size();
        for (std::size_t b = 0; b < q && fixed_.size() < max_fixed; ++b) {
            if (is_fixed_[b]) continue;
            const std::size_t l = free_[b];
            const double target = a[l] + y[l] * direction_[b];
            const double C = upper(l);
            if (target >= 0.0 && target <= C) continue;
            is_fixed_[b] = 1;
            fixed_.push_back(b);
            fixed_change_.push_back(((target > C ? C : 0.0) - a[l]) * y[l]);
        }
        const std::size_t added = fixed_.size() - before;
        if (added == 0) break;
        W_.resize(q * (fixed_.size() + 1), 0.0);
        for (std::size_t i = before; i < fixed_.size(); ++i) {
            double* column = W_.data() + (i + 1) * q;
            std::fill(column, column + q, 0.0);
            column[fixed_[i]] = 1.0;
        }
        if (!solves(added, W_.data() + (before + 1) * q)) return false;
    }
    return true;
}

// Along the direction the objective changes by -t slope + t^2 curvature / 2, the curvature
// from K itself rather than the ridged factor: t is the minimum on that line, shortened to
// stay in the box. Returns whether the coefficients moved.
bool FreeSetStep::take_step(const KernelMatrix& K, const std::vector<double>& y,
                            std::vector<double>& a, std::vector<double>& v) {
    const std::size_t q = free_.size();
    // The sum constraint holds up to rounding; the rounding is removed.
    double mean = 0.0;
    for (std::size_t b = 0; b < q; ++b) mean += direction_[b];
    mean /= static_cast<double>(q);
    for (std::size_t b = 0; b < q; ++b) direction_[b] -= mean;
    product_.resize(q);
    {
        const blas::SingleThreaded single_threaded_blas;
        blas::symv_lower(q, 1.0, block_.data(), q, direction_.data(), 0.0, product_.data());
    }
    double slope = 0.0;
    double curvature = 0.0;
    for (std::size_t b = 0; b < q; ++b) {
        slope += v[free_[b]] * direction_[b];
        curvature += direction_[b] * product_[b];
    }
    if (!(slope > 0.0) || !std::isfinite(curvature)) return false;
    double t = curvature > 0.0 ? slope / curvature : std::numeric_limits<double>::infinity();
    // a_l moves by t y_l d_l; room is how far t can go before a_l meets its bound.
    const auto room = [&](std::size_t b) {
        const std::size_t l = free_[b];
        const double rate = y[l] * direction_[b];
        if (rate > 0.0) return (upper(l) - a[l]) / rate;
        if (rate < 0.0) return a[l] / -rate;
        return std::numeric_limits<double>::infinity();
    };
    for (std::size_t b = 0; b < q; ++b) t = std::min(t, room(b));
    if (!(t > 0.0) || !std::isfinite(t)) return false;

    change_.resize(q);
    for (std::size_t b = 0; b < q; ++b) {
        const std::size_t l = free_[b];
        const double before = a[l];
        const double rate = y[l] * direction_[b];
        // A member whose room is used up lands exactly on its bound.
        const double C = upper(l);
        if (room(b) <= t) {
            a[l] = rate > 0.0 ? C : 0.0;
        } else {
            a[l] = std::min(C, std::max(0.0, before + t * rate));
        }
        // v follows the change actually made, bound snaps included.
        change_[b] = -(a[l] - before) * y[l];
    }
    K.add_columns(free_, change_.data(), v.data());
    return true;
}

}  // namespace tessark
