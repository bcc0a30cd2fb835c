/*
 * Minimises a least-squares objective with L1 and L2 penalties by solving for one coefficient at a
 * time. Each entry point builds its column norms and a running state (a residual, or the product G
 * w) from the starting weights, then hands descend two lambdas: one makes a coordinate step, the
 * other gathers the terms of the stopping test. The lambdas and descend share one w by reference,
 * so a step must change w and the running state together. Sweeps repeat until the stopping measure
 * falls below its tolerance or the iteration limit is reached.
 */
#include "linear/coordinate_descent.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/interrupt.hpp"

namespace tessark::cd {
namespace {

// The coordinate minimiser of P along w_j, given rho = x_j^T (residual without w_j) and
// the squared column norm.
double coordinate_value(double rho, double norm2, const Settings& s) {
    // A negative rho puts the unconstrained minimiser below zero, so the nearest allowed value is
    // zero itself.
    if (s.positive && rho < 0.0) return 0.0;
    // Soft threshold: rho = 5, l1 = 2, norm2 = 4 and l2 = 2 give 3 / 6 = 0.5, while any |rho| up
    // to l1 gives zero. That zero may carry a minus sign, which still compares equal to 0.0 in the
    // callers' test for a change.
    const double shrunk = std::max(std::fabs(rho) - s.l1, 0.0);
    return std::copysign(shrunk, rho) / (norm2 + s.l2);
}

// What the gap needs from the current point: |r|^2, y^T r and, per coordinate,
// x_j^T r - l2 w_j.
struct GapTerms {
    // In the sparse form these sums carry the row weights and the products use centred columns;
    // the formulas below hold unchanged.
    double r_norm2 = 0.0;
    double y_dot_r = 0.0;
    std::vector<double> xta;
};

// The residual serves as the dual point, shrunk until no entry of xta exceeds l1 in size. Under
// the sign constraint only positive entries can break that bound, so negative ones are ignored.
double duality_gap(const GapTerms& t, const std::vector<double>& w, const Settings& s) {
    double dual_norm = 0.0;
    for (const double v : t.xta) dual_norm = std::max(dual_norm, s.positive ? v : std::fabs(v));
    double scale = 1.0;
    double gap = t.r_norm2;
    // A residual within the bound needs no scaling, and the two halves of |r|^2 add up to the
    // starting value of gap. Otherwise, l1 = 1 against a largest entry of 4 gives a scale of 0.25.
    // With l1 = 0 the scale is 0 and the result is the objective itself.
    if (dual_norm > s.l1) {
        scale = s.l1 / dual_norm;
        gap = 0.5 * (t.r_norm2 + t.r_norm2 * scale * scale);
    }
    double l1_norm = 0.0;
    double w_norm2 = 0.0;
    for (const double v : w) {
        l1_norm += std::fabs(v);
        w_norm2 += v * v;
    }
    return gap + s.l1 * l1_norm - scale * t.y_dot_r + 0.5 * s.l2 * (1.0 + scale * scale) * w_norm2;
}

double optimality_violation(const GapTerms& t, const std::vector<double>& w, const Settings& s) {
    double worst = 0.0;
    for (std::size_t j = 0; j < w.size(); ++j) {
        const double g = t.xta[j];
        // A weight held at zero by the sign constraint counts only if g would push it upwards: g =
        // -3 adds nothing, g = 3 counts as 3. For other weights any nonzero g is a violation.
        worst = std::max(worst, s.positive && w[j] <= 0.0 ? std::max(g, 0.0) : std::fabs(g));
    }
    return worst;
}

double stop_measure(const GapTerms& t, const std::vector<double>& w, const Settings& s) {
    return s.optimality_stop ? optimality_violation(t, w, s) : duality_gap(t, w, s);
}

// Runs sweeps of `update(j)` (which returns the step it made on w_j, the w both share)
// until the gap, from `terms()`, falls below the bound.
template <typename Update, typename Terms>
Result descend(std::vector<double>& w, const Settings& s, Update&& update, Terms&& terms) {
    const std::size_t m = w.size();
    // Seeded afresh on every call, so the same seed repeats the same draws.
    std::mt19937 engine(s.seed);
    // The bound is guarded because m - 1 would wrap around to a huge value for m = 0.
    std::uniform_int_distribution<std::size_t> pick(0, m == 0 ? 0 : m - 1);
    Result result;
    for (int iter = 0; iter < s.max_iter; ++iter) {
        check_interrupt();
        double w_max = 0.0;
        double step_max = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t j = s.random ? pick(engine) : k;
            // The update runs before w[j] is read, so w_max sees the new value. In random mode
            // both maxima cover only the coordinates drawn in this sweep.
            step_max = std::max(step_max, std::fabs(update(j)));
            w_max = std::max(w_max, std::fabs(w[j]));
        }
        result.n_iter = iter + 1;
        // The stopping terms cost about as much as a sweep, so they are computed only once steps
        // are small: a largest step of 0.0001 beside a largest weight of 2 gives 0.00005, below
        // the default tolerance. Testing w_max first avoids 0 / 0. If the measure is still too
        // large, the sweeps go on.
        if (w_max == 0.0 || step_max / w_max < s.step_tol || iter + 1 == s.max_iter) {
            result.gap = stop_measure(terms(), w, s);
            if (result.gap < s.gap_tol) {
                result.converged = true;
                break;
            }
        }
    }
    // With no sweeps allowed the loop has measured nothing, so the starting point is judged here
    // and n_iter stays 0.
    if (s.max_iter <= 0 || m == 0) {
        result.gap = stop_measure(terms(), w, s);
        result.converged = result.gap < s.gap_tol;
    }
    result.w = w;
    return result;
}

}  // namespace

Result descend_columns(const double* X, std::size_t n, std::size_t m, const double* y,
                       std::vector<double> w, const Settings& settings) {
    // One thread for BLAS: its sums then do not depend on the machine's core count.
    const blas::SingleThreaded single_threaded_blas;
    std::vector<double> norm2(m);
    // The residual starts from y and loses the contribution of each nonzero starting weight, so a
    // warm start begins consistent with w.
    std::vector<double> r(y, y + n);
    for (std::size_t j = 0; j < m; ++j) {
        const double* x = X + j * n;
        norm2[j] = blas::dot(n, x, x);
        if (w[j] != 0.0) blas::axpy(n, -w[j], x, r.data());
    }
    auto update = [&](std::size_t j) {
        // An all-zero column cannot change the fit; its weight keeps its starting value and no
        // division by a zero norm arises.
        if (norm2[j] == 0.0) return 0.0;
        const double* x = X + j * n;
        // Adding old * norm2 to the product with the residual undoes the column's own
        // contribution: a product of 1 with old = 2 and norm2 = 3 gives rho = 7.
        const double old = w[j];
        const double value =
            coordinate_value(blas::dot(n, x, r.data()) + old * norm2[j], norm2[j], settings);
        // Weights that stay put, often at zero, cost one dot product and no residual update.
        if (value != old) {
            blas::axpy(n, old - value, x, r.data());
            w[j] = value;
        }
        return value - old;
    };
    auto terms = [&] {
        GapTerms t;
        t.r_norm2 = blas::dot(n, r.data(), r.data());
        t.y_dot_r = blas::dot(n, y, r.data());
        t.xta.resize(m);
        for (std::size_t j = 0; j < m; ++j)
            t.xta[j] = blas::dot(n, X + j * n, r.data()) - settings.l2 * w[j];
        return t;
    };
    return descend(w, settings, update, terms);
}

Result descend_gram(const std::vector<double>& G, const std::vector<double>& q, double yy,
                    std::vector<double> w, const Settings& settings) {
    const std::size_t m = q.size();
    // h = G w, kept up to date with every step.
    std::vector<double> h(m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        if (w[j] != 0.0)
            for (std::size_t i = 0; i < m; ++i) h[i] += G[j * m + i] * w[j];
    auto update = [&](std::size_t j) {
        const double gjj = G[j * m + j];
        if (gjj == 0.0) return 0.0;
        const double old = w[j];
        // q[j] - h[j] equals x_j^T r, so this is the same rho as in descend_columns without
        // touching the samples.
        const double value = coordinate_value(q[j] - h[j] + old * gjj, gjj, settings);
        if (value != old) {
            const double step = value - old;
            const double* g = G.data() + j * m;
            // G is symmetric, so its contiguous column j serves as row j; every h[i] must move,
            // since later coordinates read it.
            for (std::size_t i = 0; i < m; ++i) h[i] += g[i] * step;
            w[j] = value;
        }
        return value - old;
    };
    auto terms = [&] {
        GapTerms t;
        // These two sums replace passes over the samples: yy = 10, w^T q = 4 and w^T G w = 3 give
        // |r|^2 = 5 and y^T r = 6. The clamp at zero absorbs rounding when the fit is nearly
        // exact.
        double w_q = 0.0;
        double w_h = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            w_q += w[j] * q[j];
            w_h += w[j] * h[j];
        }
        // |r|^2 = y^T y - 2 w^T q + w^T G w, y^T r = y^T y - w^T q.
        t.r_norm2 = std::max(yy - 2.0 * w_q + w_h, 0.0);
        t.y_dot_r = yy - w_q;
        t.xta.resize(m);
        for (std::size_t j = 0; j < m; ++j) t.xta[j] = q[j] - h[j] - settings.l2 * w[j];
        return t;
    };
    return descend(w, settings, update, terms);
}

template <typename T>
Result descend_sparse_columns(const SparseView<T>& X, const double* mean, const double* weights,
                              const double* y, std::vector<double> w, const Settings& settings) {
    // Every step walks a single column, which compressed rows cannot offer without a full scan.
    if (X.compressed_rows())
        throw std::invalid_argument("coordinate descent: X must be in compressed columns");
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const auto weight = [weights](std::size_t i) { return weights != nullptr ? weights[i] : 1.0; };
    const auto mean_of = [mean](std::size_t j) { return mean != nullptr ? mean[j] : 0.0; };
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += weight(i);
    // Per column, its weighted sum and its centred, weighted squared norm; the raw residual
    // e = y - X w and shift = mean^T w, so that the residual is e + shift.
    std::vector<double> sums(m);
    std::vector<double> norm2(m);
    std::vector<double> e(y, y + n);
    double shift = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        double sum = 0.0;
        double squares = 0.0;
        X.for_each_in_line(j, [&](std::size_t i, T value) {
            const double v = value;
            sum += weight(i) * v;
            squares += weight(i) * v * v;
            if (w[j] != 0.0) e[i] -= w[j] * v;
        });
        const double mu = mean_of(j);
        sums[j] = sum;
        // Expands the weighted sum of (v - mu)^2 so that unstored zeros count through total.
        // Stored values 3 and 3 in four unit-weight rows, with mu = 1.5, give 18 - 18 + 9 = 9.
        const double centred = squares - 2.0 * mu * sum + total * mu * mu;
        // A column constant to rounding has nothing left once centred.
        norm2[j] = centred > 1e-12 * squares ? centred : 0.0;
        shift += mu * w[j];
    }
    // The residual's weighted sum, kept up to date with every step.
    double e_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) e_sum += weight(i) * e[i];
    // x~_j^T W r for the residual r = e + shift.
    const auto column_product = [&](std::size_t j) {
        double product = 0.0;
        X.for_each_in_line(j, [&](std::size_t i, T value) {
            product += weight(i) * double(value) * (e[i] + shift);
        });
        // The loop saw only stored entries; centring subtracts mean_j from every row, so mean_j
        // times the weighted sum of the full residual, e_sum + shift * total, is taken off here.
        return product - mean_of(j) * (e_sum + shift * total);
    };
    auto update = [&](std::size_t j) {
        if (norm2[j] == 0.0) return 0.0;
        const double old = w[j];
        const double value =
            coordinate_value(column_product(j) + old * norm2[j], norm2[j], settings);
        if (value != old) {
            const double step = value - old;
            // e, e_sum and shift must all follow the step before the next column_product, which
            // reads all three. Only the stored rows of e change; a step of 0.5 on a column with
            // weighted sum 6 lowers e_sum by 3.
            X.for_each_in_line(j, [&](std::size_t i, T v) { e[i] -= step * double(v); });
            e_sum -= step * sums[j];
            shift += step * mean_of(j);
            w[j] = value;
        }
        return value - old;
    };
    auto terms = [&] {
        GapTerms t;
        // Summed anew to shed the rounding gathered over many steps. It must be complete before
        // column_product is called below.
        e_sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = e[i] + shift;
            const double wr = weight(i) * r;
            e_sum += weight(i) * e[i];
            t.r_norm2 += wr * r;
            t.y_dot_r += wr * y[i];
        }
        t.xta.resize(m);
        for (std::size_t j = 0; j < m; ++j) t.xta[j] = column_product(j) - settings.l2 * w[j];
        return t;
    };
    return descend(w, settings, update, terms);
}

// The template's body lives in this source file, so other sources can link only against the value
// types instantiated here.
template Result descend_sparse_columns<float>(const SparseView<float>&, const double*,
                                              const double*, const double*, std::vector<double>,
                                              const Settings&);
template Result descend_sparse_columns<double>(const SparseView<double>&, const double*,
                                               const double*, const double*, std::vector<double>,
                                               const Settings&);

}  // namespace tessark::cd
