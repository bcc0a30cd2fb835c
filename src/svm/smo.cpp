#include "svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "core/blas.hpp"

namespace tessark {
namespace {

constexpr double kMinStep = 1e-5;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Second sample: the l of largest |Ek - candidates[l]|, counted only when strictly above
// the best so far (from 0), so ties keep the lowest index; else k + 1. Inactive samples
// and k itself hold NaN, which never compares above. Four independent lanes keep the scan
// free of a loop-carried dependency; merging them by (largest value, lowest index) gives
// the sequential answer.
std::size_t second_sample(const std::vector<double>& candidates, std::size_t k, double Ek) {
    constexpr std::size_t kLanes = 4;
    const std::size_t n = candidates.size();
    double best[kLanes] = {0.0, 0.0, 0.0, 0.0};
    std::size_t index[kLanes] = {n, n, n, n};
    const double* E = candidates.data();
    std::size_t l = 0;
    for (; l + kLanes <= n; l += kLanes) {
        for (std::size_t q = 0; q < kLanes; ++q) {
            const double d = std::fabs(Ek - E[l + q]);
            if (d > best[q]) {
                best[q] = d;
                index[q] = l + q;
            }
        }
    }
    for (; l < n; ++l) {
        const std::size_t q = l % kLanes;
        const double d = std::fabs(Ek - E[l]);
        if (d > best[q]) {
            best[q] = d;
            index[q] = l;
        }
    }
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

    // One visit of sample k; returns false when the pair step gave up early (no tail).
    bool visit(std::size_t k, int& changes) {
        const double Ek = s_.decision[k] - y_[k];
        const double r = y_[k] * Ek;
        const bool violates = (r < -tol_ && s_.alphas[k] < C_) || (r > tol_ && s_.alphas[k] > 0.0);
        if (!violates) return true;

        const double own = candidates_[k];
        candidates_[k] = kNaN;
        const std::size_t j = second_sample(candidates_, k, Ek);
        candidates_[k] = own;
        const double Ej = s_.decision[j] - y_[j];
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
        if (std::fabs(L - H) < kMinStep) return false;

        const double Kkj = K_(k, j);
        const double Kkk = K_.diagonal(k);
        const double Kjj = K_.diagonal(j);
        const double eta = 2.0 * Kkj - Kkk - Kjj;
        // A NaN curvature (overflowed kernel values) is skipped like a non-negative one.
        if (!(eta < 0.0)) return false;

        double aj_new = aj + y_[j] * (Ej - Ek) / eta;
        if (std::isnan(aj_new)) return false;
        aj_new = std::min(std::max(aj_new, L), H);
        s_.alphas[j] = aj_new;
        if (std::fabs(aj_new - aj) < kMinStep) {
            // The small move of a_j stays, so the decision values follow it.
            K_.add_rows(0.0, k, y_[j] * (aj_new - aj), j, s_.decision.data());
            settled_ = false;
            return false;
        }
        const double ak_new = ak + y_[k] * y_[j] * (aj - aj_new);
        s_.alphas[k] = ak_new;

        const double dk = y_[k] * (ak - ak_new);
        const double dj = y_[j] * (aj - aj_new);
        const double b1 = s_.bias - Ek + dk * Kkk + dj * Kkj;
        const double b2 = s_.bias - Ej + dk * Kkj + dj * Kjj;
        double b = 0.0;
        if (ak_new > 0.0 && ak_new < C_) {
            b = b1;
        } else if (aj_new > 0.0 && aj_new < C_) {
            b = b2;
        } else {
            b = (b1 + b2) * 0.5;
        }
        K_.add_rows(-dk, k, -dj, j, s_.decision.data());
        const double db = b - s_.bias;
        for (double& f : s_.decision) f += db;
        s_.bias = b;
        set_error(k);
        set_error(j);
        settled_ = false;
        ++changes;
        return true;
    }

    // Deactivates every active sample whose margin is at least 1 - tol or at most tol - 1.
    // A second scan with the same decision values and active set would change nothing.
    void deactivate_settled() {
        if (settled_) return;
        settled_ = true;
        for (std::size_t l = 0; l < n_; ++l) {
            if (s_.active[l] == 0.0) continue;
            const double margin = s_.decision[l] * y_[l];
            if (margin >= 1.0 - tol_ || margin <= tol_ - 1.0) {
                s_.active[l] = 0.0;
                candidates_[l] = kNaN;
            }
        }
    }

    // Counts one step without a change; every tenth reactivates all samples.
    void count_quiet_step(int& passes) {
        ++passes;
        if (passes % 10 == 0) {
            std::fill(s_.active.begin(), s_.active.end(), 1.0);
            candidates_ = s_.error_cache;
            settled_ = false;
        }
    }

    // Recomputes the decision values in full, removing the drift of the updates.
    void refresh_decision() {
        std::vector<double> c(n_);
        for (std::size_t i = 0; i < n_; ++i) c[i] = s_.alphas[i] * y_[i];
        K_.multiply(c.data(), s_.decision.data());
        for (double& f : s_.decision) f += s_.bias;
        settled_ = false;
    }

    SmoState& state() { return s_; }

  private:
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
    std::vector<double> candidates_;  // error_cache where active, NaN where not
    bool settled_ = false;            // the active set reflects the current decision values
};

}  // namespace

SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings) {
    // The steps make many small BLAS calls; waking OpenBLAS's threads for each costs more
    // than the call, and far more when the cores are busy.
    std::optional<blas::SingleThreaded> one_blas_thread;
    if (!K.rows_are_heavy()) one_blas_thread.emplace();
    Solver solver(K, y, settings);
    SmoState& s = solver.state();
    const std::size_t n = y.size();
    const int limit = std::max(settings.max_passes, 100);
    int passes = 0;
    do {
        int changes = 0;
        bool any_tail = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (s.active[k] == 0.0) continue;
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
        solver.refresh_decision();
    } while (passes < limit);
    return std::move(s);
}

}  // namespace tessark
