#include "svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tessark {
namespace {

constexpr double kMinStep = 1e-5;

// Second sample: the active l != k of largest |Ek - E_l| (strictly above the best so far,
// from 0), else k + 1.
std::size_t second_sample(const SmoState& s, std::size_t k, double Ek) {
    const std::size_t n = s.alphas.size();
    double best = 0.0;
    std::size_t j = (k + 1) % n;
    for (std::size_t l = 0; l < n; ++l) {
        if (l == k || s.active[l] == 0.0) continue;
        const double diff = std::fabs(Ek - s.error_cache[l]);
        if (diff > best) {
            best = diff;
            j = l;
        }
    }
    return j;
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
    }

    // One visit of sample k; returns false when the pair step gave up early (no tail).
    bool visit(std::size_t k, int& changes) {
        const double Ek = s_.decision[k] - y_[k];
        const double r = y_[k] * Ek;
        const bool violates = (r < -tol_ && s_.alphas[k] < C_) || (r > tol_ && s_.alphas[k] > 0.0);
        if (!violates) return true;

        const std::size_t j = second_sample(s_, k, Ek);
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
        s_.error_cache[k] = s_.decision[k] - y_[k];
        s_.error_cache[j] = s_.decision[j] - y_[j];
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
            if (margin >= 1.0 - tol_ || margin <= tol_ - 1.0) s_.active[l] = 0.0;
        }
    }

    // Counts one step without a change; every tenth reactivates all samples.
    void count_quiet_step(int& passes) {
        ++passes;
        if (passes % 10 == 0) {
            std::fill(s_.active.begin(), s_.active.end(), 1.0);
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
    const KernelMatrix& K_;
    const std::vector<double>& y_;
    double C_;
    double tol_;
    std::size_t n_;
    SmoState s_;
    bool settled_ = false;  // the active set reflects the current decision values
};

}  // namespace

SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings) {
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
