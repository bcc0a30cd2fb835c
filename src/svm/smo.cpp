#include "svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/blas.hpp"
#include "core/interrupt.hpp"

namespace tessark {
namespace {

constexpr double kMinStep = 1e-5;

// Training ends after at most this many times max(max_passes, 100) sweeps.
constexpr long kSweepsPerPassLimit = 10;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Steps between full recomputes of the decision values.
constexpr std::size_t kStepsPerRefresh = 100000;

// Second sample: among the samples listed (in increasing order), the l of largest
// |Ek - candidates[l]|, counted only when strictly above the best so far (from 0), so ties
// keep the lowest index; else k + 1. k itself holds NaN, which never compares above. Four
// independent lanes keep the scan free of a loop-carried dependency; merging them by
// (largest value, lowest index) gives the sequential answer.
__attribute__((target_clones("avx2", "default"))) std::size_t second_sample(
    const std::vector<double>& candidates, const std::vector<std::size_t>& listed, std::size_t k,
    double Ek) {
    constexpr std::size_t kLanes = 4;
    const std::size_t n = candidates.size();
    const std::size_t count = listed.size();
    double best[kLanes] = {0.0, 0.0, 0.0, 0.0};
    std::size_t index[kLanes] = {n, n, n, n};
    const double* E = candidates.data();
    const std::size_t* L = listed.data();
    const auto add = [&](std::size_t q, std::size_t l) {
        const double d = std::fabs(Ek - E[l]);
        const bool higher = d > best[q];
        best[q] = higher ? d : best[q];
        index[q] = higher ? l : index[q];
    };
    std::size_t t = 0;
    for (; t + kLanes <= count; t += kLanes) {
        for (std::size_t q = 0; q < kLanes; ++q) add(q, L[t + q]);
    }
    for (; t < count; ++t) add(t % kLanes, L[t]);
    double top = 0.0;
    std::size_t j = n;
    for (std::size_t q = 0; q < kLanes; ++q) {
        if (index[q] == n) continue;
        if (best[q] > top || (best[q] == top && index[q] < j)) {
            top = best[q];
            j = index[q];
        }
    }
    return j == n ? (k + 1) % n : j;
}

// The largest error among the samples whose coefficient may move so that their error
// falls relative to the others' (y = -1 below C, y = +1 above 0), and the smallest among
// those that may move the other way.
struct Extremes {
    double up = -std::numeric_limits<double>::infinity();
    double down = std::numeric_limits<double>::infinity();
    std::size_t up_index = 0;
    std::size_t down_index = 0;
};

// The extremes over samples [0, n) with errors f - y, in four independent lanes (sample l
// goes to lane l % 4) updated by selects, so the scan has no loop-carried dependency and
// vectorises; merging the lanes by (extreme value, lowest index) gives what one sequential
// scan keeping the first extreme would.
__attribute__((target_clones("avx2", "default"))) Extremes scan_extremes(const double* f,
                                                                         const double* a,
                                                                         const double* y,
                                                                         std::size_t n, double C) {
    constexpr std::size_t kLanes = 4;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double up[kLanes] = {-kInf, -kInf, -kInf, -kInf};
    double down[kLanes] = {kInf, kInf, kInf, kInf};
    std::size_t up_index[kLanes] = {0, 0, 0, 0};
    std::size_t down_index[kLanes] = {0, 0, 0, 0};
    const auto add = [&](std::size_t q, std::size_t l) {
        const double El = f[l] - y[l];
        const bool below_C = C - a[l] >= kMinStep;
        const bool above_0 = a[l] >= kMinStep;
        const bool negative = y[l] < 0.0;
        const double u = (negative ? below_C : above_0) ? El : -kInf;
        const double d = (negative ? above_0 : below_C) ? El : kInf;
        const bool higher = u > up[q];
        const bool lower = d < down[q];
        up[q] = higher ? u : up[q];
        up_index[q] = higher ? l : up_index[q];
        down[q] = lower ? d : down[q];
        down_index[q] = lower ? l : down_index[q];
    };
    std::size_t l = 0;
    for (; l + kLanes <= n; l += kLanes) {
        for (std::size_t q = 0; q < kLanes; ++q) add(q, l + q);
    }
    for (; l < n; ++l) add(l % kLanes, l);
    Extremes e;
    e.up = up[0];
    e.up_index = up_index[0];
    e.down = down[0];
    e.down_index = down_index[0];
    for (std::size_t q = 1; q < kLanes; ++q) {
        if (up[q] > e.up || (up[q] == e.up && up_index[q] < e.up_index)) {
            e.up = up[q];
            e.up_index = up_index[q];
        }
        if (down[q] < e.down || (down[q] == e.down && down_index[q] < e.down_index)) {
            e.down = down[q];
            e.down_index = down_index[q];
        }
    }
    return e;
}

// f <- f - ck Kk - cj Kj + db over n values, in one pass.
__attribute__((target_clones("avx2", "default"))) void update_decisions(double* f, const double* Kk,
                                                                        const double* Kj, double ck,
                                                                        double cj, double db,
                                                                        std::size_t n) {
    for (std::size_t l = 0; l < n; ++l) f[l] = f[l] - ck * Kk[l] - cj * Kj[l] + db;
}

class Solver {
  public:
    Solver(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings)
        : K_(K), y_(y), C_(settings.C), tol_(settings.tol), n_(y.size()) {
        s_.alphas.assign(n_, 0.0);
        s_.error_cache.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) s_.error_cache[i] = -y[i];
        s_.active.assign(n_, 1.0);
        s_.decision.assign(n_, 0.0);
        candidates_ = s_.error_cache;
    }

    // One visit of sample k; returns false when no pair with k could move (no tail).
    bool visit(std::size_t k, int& changes) {
        const double Ek = s_.decision[k] - y_[k];
        if (!violates(k, Ek)) return true;

        const double own = candidates_[k];
        candidates_[k] = kNaN;
        const std::size_t j = second_sample(candidates_, active_list(), k, Ek);
        candidates_[k] = own;
        const double Ej = s_.decision[j] - y_[j];
        const double aj = s_.alphas[j];
        const double aj_new = pair_target(k, j, Ek, Ej);
        if (!std::isnan(aj_new)) {
            if (std::fabs(aj_new - aj) >= kMinStep) {
                take_step(k, j, Ek, Ej, aj_new);
                ++changes;
                return true;
            }
            // The small move of a_j stays, so the decision values follow it.
            ++steps_since_refresh_;
            ++version_;
            s_.alphas[j] = aj_new;
            blas::axpy(n_, y_[j] * (aj_new - aj), K_.row(j), s_.decision.data());
            settled_ = false;
            extremes_valid_ = false;
        }
        if (!step_with_other_partner(k, j)) return false;
        ++changes;
        return true;
    }

    // Deactivates every active sample whose margin is at least 1 - tol or at most tol - 1,
    // unless it violates its optimality conditions: a misclassified sample below its bound C
    // or a sample beyond the margin with a positive coefficient still has to move, and set
    // aside it would keep the solver away from the optimum until the next reactivation.
    // A second scan with the same decision values and active set would change nothing.
    void deactivate_settled() {
        if (settled_) return;
        settled_ = true;
        // On noisy data every sample is reactivated many times without anything changing in
        // between; the pass over all of them then sets the same samples aside as last time.
        const bool everyone = all_active_;
        all_active_ = false;
        if (everyone && memo_.version == version_ && memo_.valid) {
            s_.active = memo_.active;
            candidates_ = memo_.candidates;
            active_list_ = memo_.list;
            active_list_valid_ = true;
            return;
        }
        active_list();
        std::size_t kept = 0;
        for (const std::size_t l : active_list_) {
            const bool settled = settles(l);
            active_list_[kept] = l;
            kept += settled ? 0 : 1;
            if (settled) {
                s_.active[l] = 0.0;
                candidates_[l] = kNaN;
            }
        }
        active_list_.resize(kept);
        if (everyone) {
            memo_.active = s_.active;
            memo_.candidates = candidates_;
            memo_.list = active_list_;
            memo_.version = version_;
            memo_.valid = true;
        }
    }

    // Counts one step without a change; every tenth reactivates all samples.
    void count_quiet_step(int& passes) {
        ++passes;
        if (passes % 10 == 0) {
            std::fill(s_.active.begin(), s_.active.end(), 1.0);
            candidates_ = s_.error_cache;
            settled_ = false;
            active_list_valid_ = false;
            all_active_ = true;
        }
    }

    // End of a sweep. Recomputes the decision values in full, removing the rounding drift
    // of the updates. That costs about as much as the steps of a whole sweep, while each
    // step adds no more than a few units of rounding of C to a decision value: unless
    // forced, the recompute waits for kStepsPerRefresh steps, whose drift stays many orders
    // below tol.
    void end_sweep(bool force) {
        if (force || steps_since_refresh_ >= kStepsPerRefresh) {
            std::vector<double> c(n_);
            for (std::size_t i = 0; i < n_; ++i) c[i] = s_.alphas[i] * y_[i];
            K_.multiply(c.data(), s_.decision.data());
            for (double& f : s_.decision) f += s_.bias;
            steps_since_refresh_ = 0;
            ++version_;
        }
        settled_ = false;
        extremes_valid_ = false;
        // A sample set aside earlier may violate its conditions again after the steps of
        // this sweep; left inactive it would wait for a sweep with no changes at all.
        for (std::size_t l = 0; l < n_; ++l) {
            if (s_.active[l] == 0.0 && violates(l, s_.decision[l] - y_[l])) {
                s_.active[l] = 1.0;
                candidates_[l] = s_.error_cache[l];
                active_list_valid_ = false;
            }
        }
    }

    SmoState& state() { return s_; }

  private:
    // The active samples in increasing order.
    const std::vector<std::size_t>& active_list() {
        if (!active_list_valid_) {
            active_list_.clear();
            for (std::size_t l = 0; l < n_; ++l) {
                if (s_.active[l] != 0.0) active_list_.push_back(l);
            }
            active_list_valid_ = true;
        }
        return active_list_;
    }

    // Whether active sample l is set aside: its margin is at least 1 - tol or at most
    // tol - 1 and it does not violate its optimality conditions. The tests are combined
    // without branches, which would follow no pattern.
    bool settles(std::size_t l) const {
        const double f = s_.decision[l];
        const double y = y_[l];
        const double a = s_.alphas[l];
        const double margin = f * y;
        const double r = y * (f - y);
        const bool outside = (margin >= 1.0 - tol_) | (margin <= tol_ - 1.0);
        const bool violating = ((r < -tol_) & (a < C_)) | ((r > tol_) & (a > 0.0));
        return outside & !violating;
    }

    bool violates(std::size_t k, double Ek) const {
        const double r = y_[k] * Ek;
        return (r < -tol_ && s_.alphas[k] < C_) || (r > tol_ && s_.alphas[k] > 0.0);
    }

    // The new a_j of the analytic step on the pair (k, j), clipped to the box; NaN when the
    // pair leaves no room (L = H) or the kernel has no curvature along it.
    double pair_target(std::size_t k, std::size_t j, double Ek, double Ej) const {
        const double ak = s_.alphas[k];
        const double aj = s_.alphas[j];
        double L = 0.0;
        double H = 0.0;
        if (y_[k] != y_[j]) {
            L = std::max(0.0, aj - ak);
            H = std::min(C_, C_ + aj - ak);
        } else {
            L = std::max(0.0, ak + aj - C_);
            H = std::min(C_, ak + aj);
        }
        if (std::fabs(L - H) < kMinStep) return kNaN;
        const double eta = 2.0 * K_(k, j) - K_.diagonal(k) - K_.diagonal(j);
        // A NaN curvature (overflowed kernel values) is skipped like a non-negative one.
        if (!(eta < 0.0)) return kNaN;
        const double aj_new = aj + y_[j] * (Ej - Ek) / eta;
        if (std::isnan(aj_new)) return kNaN;
        return std::min(std::max(aj_new, L), H);
    }

    // Moves a_j to aj_new and a_k along with it, then updates the bias, the decision values
    // and the cached errors of both samples.
    void take_step(std::size_t k, std::size_t j, double Ek, double Ej, double aj_new) {
        const double ak = s_.alphas[k];
        const double aj = s_.alphas[j];
        const double ak_new = ak + y_[k] * y_[j] * (aj - aj_new);
        s_.alphas[j] = aj_new;
        s_.alphas[k] = ak_new;

        const double Kkj = K_(k, j);
        const double dk = y_[k] * (ak - ak_new);
        const double dj = y_[j] * (aj - aj_new);
        const double b1 = s_.bias - Ek + dk * K_.diagonal(k) + dj * Kkj;
        const double b2 = s_.bias - Ej + dk * Kkj + dj * K_.diagonal(j);
        double b = 0.0;
        if (ak_new > 0.0 && ak_new < C_) {
            b = b1;
        } else if (aj_new > 0.0 && aj_new < C_) {
            b = b2;
        } else {
            b = (b1 + b2) * 0.5;
        }
        const double db = b - s_.bias;
        const auto rows = K_.rows(k, j);
        update_decisions(s_.decision.data(), rows.first, rows.second, dk, dj, db, n_);
        extremes_valid_ = false;
        ++steps_since_refresh_;
        ++version_;
        s_.bias = b;
        set_error(k);
        set_error(j);
        settled_ = false;
    }

    // The first-choice partner is picked from stale errors, so a violator can be paired with
    // the same sample on every sweep although that pair cannot move (no room in the box, no
    // curvature, or a step too small to count), and the solver would stop far from the
    // optimum. Such a violator tries the other samples instead: the active ones, then the
    // rest, each scan starting where the last successful one ended so that the same pairs
    // are not tried first every time. Only a pair whose exact error difference exceeds tol in
    // the direction k needs is taken: that difference does not depend on the bias, so a
    // violation caused by the bias alone moves nothing, and every step taken lowers the dual
    // objective. Returns whether a step was taken.
    bool step_with_other_partner(std::size_t k, std::size_t skip) {
        const double Ek = s_.decision[k] - y_[k];
        if (!violates(k, Ek)) return false;
        // +1 when a_k should grow, -1 when it should shrink.
        const double grow = y_[k] * Ek < 0.0 ? 1.0 : -1.0;
        // No partner can qualify unless the extreme error over the samples with room on that
        // side does; most violators that find no partner are turned away here in O(1).
        // a_k itself needs room to move by a step that counts.
        if ((grow > 0.0 ? C_ - s_.alphas[k] : s_.alphas[k]) < kMinStep) return false;
        const bool side_up = grow * y_[k] > 0.0;
        const Extremes& e = extremes();
        if (side_up ? !(e.up > Ek + tol_) : !(e.down < Ek - tol_)) return false;
        // The partner of largest error difference is tried first.
        const std::size_t best = side_up ? e.up_index : e.down_index;
        if (best != k && best != skip) {
            const double Eb = s_.decision[best] - y_[best];
            const double ab_new = pair_target(k, best, Ek, Eb);
            if (!std::isnan(ab_new) && std::fabs(ab_new - s_.alphas[best]) >= kMinStep) {
                take_step(k, best, Ek, Eb, ab_new);
                return true;
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            const double wanted = pass == 0 ? 1.0 : 0.0;
            for (std::size_t t = 0; t < n_; ++t) {
                const std::size_t j = t < n_ - start_ ? start_ + t : t - (n_ - start_);
                if (j == k || j == skip || s_.active[j] != wanted) continue;
                const double Ej = s_.decision[j] - y_[j];
                if (grow * y_[k] * (Ej - Ek) <= tol_) continue;
                // a_j moves by -y_k y_j times the move of a_k; it needs room that way.
                const bool j_grows = grow * y_[k] * y_[j] < 0.0;
                if ((j_grows ? C_ - s_.alphas[j] : s_.alphas[j]) < kMinStep) continue;
                const double aj_new = pair_target(k, j, Ek, Ej);
                if (std::isnan(aj_new) || std::fabs(aj_new - s_.alphas[j]) < kMinStep) continue;
                take_step(k, j, Ek, Ej, aj_new);
                start_ = (j + 1) % n_;
                return true;
            }
        }
        return false;
    }

    // The extremes of the current errors; recomputed only after the decision values changed.
    const Extremes& extremes() {
        if (extremes_valid_) return extremes_;
        extremes_ = scan_extremes(s_.decision.data(), s_.alphas.data(), y_.data(), n_, C_);
        extremes_valid_ = true;
        return extremes_;
    }

    void set_error(std::size_t i) {
        s_.error_cache[i] = s_.decision[i] - y_[i];
        candidates_[i] = s_.active[i] != 0.0 ? s_.error_cache[i] : kNaN;
    }

    const KernelMatrix& K_;
    const std::vector<double>& y_;
    double C_;
    double tol_;
    std::size_t n_;
    SmoState s_;
    std::vector<double> candidates_;        // error_cache where active, NaN where not
    bool settled_ = false;                  // the active set reflects the current decision values
    std::vector<std::size_t> active_list_;  // the active samples, when active_list_valid_
    bool active_list_valid_ = false;
    std::size_t steps_since_refresh_ = 0;
    std::uint64_t version_ = 0;  // counts the changes of coefficients and decision values
    bool all_active_ = false;    // every sample was reactivated since the last settling pass
    // The outcome of the last settling pass that started from all samples active.
    struct {
        std::vector<double> active;
        std::vector<double> candidates;
        std::vector<std::size_t> list;
        std::uint64_t version = 0;
        bool valid = false;
    } memo_;
    std::size_t start_ = 0;  // where the next scan for another partner begins
    Extremes extremes_;
    bool extremes_valid_ = false;  // extremes_ matches the current alphas and decision values
};

}  // namespace

SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings) {
    // The steps make many small BLAS calls; waking OpenBLAS's threads for each costs more
    // than the call, and far more when the cores are busy. Even the largest, a kernel row
    // computed from the training matrix, is bound by memory, not by one core.
    const blas::SingleThreaded one_blas_thread;
    Solver solver(K, y, settings);
    SmoState& s = solver.state();
    const std::size_t n = y.size();
    const int limit = std::max(settings.max_passes, 100);
    // Every step lowers the dual objective, but on noisy data the steps can become tiny
    // without ever stopping, so the number of sweeps is capped as well.
    const long max_sweeps = kSweepsPerPassLimit * static_cast<long>(limit);
    long sweeps = 0;
    int passes = 0;
    do {
        int changes = 0;
        bool any_tail = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (s.active[k] == 0.0) continue;
            check_interrupt();
            if (!solver.visit(k, changes)) continue;
            any_tail = true;
            solver.deactivate_settled();
            if (changes != 0) {
                passes = 0;
            } else {
                solver.count_quiet_step(passes);
            }
        }
        // A sweep in which no visit was completed (no samples, all inactive, every pair
        // skipped) counts as one quiet step, so training always ends.
        if (!any_tail) solver.count_quiet_step(passes);
        ++sweeps;
        solver.end_sweep(passes >= limit || sweeps >= max_sweeps);
    } while (passes < limit && sweeps < max_sweeps);
    return std::move(s);
}

}  // namespace tessark
