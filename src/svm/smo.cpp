#include "svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "core/blas.hpp"
#include "core/interrupt.hpp"
#include "core/simd.hpp"
#include "svm/free_set_step.hpp"

namespace tessark {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Samples per working set. Each round costs a pass over the kernel rows (or the training
// matrix) for the gradient update and a q x q block; a larger set does more of the work in
// the block per round. 512 took the fewest operations in all on the benchmark problems (of
// 256 to 4096), for every kernel and in approximate mode.
constexpr std::size_t kWorkingSet = 512;

// Curvature used along a pair whose kernel gives none (or a NaN): a step to the box edge.
constexpr double kMinCurvature = 1e-12;

// Pairwise steps per working set at most, times its size.
constexpr std::size_t kStepsPerSample = 20;

// A Newton step on the free coefficients is tried once the rounds that took at least one
// pairwise step per working-set member (a badly conditioned block: the polynomial kernel's
// rounds take thousands) have taken this many steps per member since the last try. Two took
// the least time on the benchmark problems (one: more factorisations than the steps they
// save; four: twice the steps); well conditioned rounds (rbf's take a few hundred) never
// count, so those problems are solved as before.
constexpr std::size_t kStepsPerFreeSetStep = 2;

// Free coefficients at most for that step: its factorisation grows with the cube.
constexpr std::size_t kMaxFreeSet = 1024;

// Rounds at most, times max(max_passes, 100).
constexpr std::size_t kRoundsPerPass = 100;

// A sample may take a step that raises a_i y_i ("up") or one that lowers it ("low"); the
// violation measure of sample t is v_t = y_t - sum_l a_l y_l K(l, t), and a pair (i up,
// j low) with v_i > v_j is a violating pair.
inline bool can_go_up(double y, double a, double C) {
    return y > 0.0 ? a < C : a > 0.0;
}
inline bool can_go_low(double y, double a, double C) {
    return y > 0.0 ? a > 0.0 : a < C;
}

// Scans keep kLanes independent running results (sample l in lane l % kLanes) updated by
// selects, so that the loop has no loop-carried dependency and vectorises; merging the lanes
// by (value, lowest index) gives what one sequential scan would.
constexpr std::size_t kLanes = 4;

// Calls add(l % kLanes, l) for every l in [0, n).
template <typename Add>
[[gnu::always_inline]] inline void over_lanes(std::size_t n, Add&& add) {
    std::size_t l = 0;
    for (; l + kLanes <= n; l += kLanes) {
        for (std::size_t q = 0; q < kLanes; ++q) add(q, l + q);
    }
    for (; l < n; ++l) add(l % kLanes, l);
}

// Largest v over the "up" samples and smallest over the "low" ones, with their indices
// (lowest index on ties).
struct Extremes {
    double up = -kInf;
    double low = kInf;
    std::size_t up_index = 0;
    std::size_t low_index = 0;
    double gap() const { return up - low; }
};

// The bound of variable l: its own (kEach) or the one shared C.
template <bool kEach>
[[gnu::always_inline]] inline double bound(const double* each, double C, std::size_t l) {
    return kEach ? each[l] : C;
}

// The extremes of v over [0, n); with kUpdate, each v_l <- v_l - t (Ki_l - Kj_l) first, in
// the same pass.
template <bool kUpdate, bool kEach>
[[gnu::always_inline]] inline Extremes extremes_pass(double* v, const double* Ki, const double* Kj,
                                                     double t, const double* a, const double* y,
                                                     std::size_t n, double C, const double* each) {
    double up[kLanes] = {-kInf, -kInf, -kInf, -kInf};
    double low[kLanes] = {kInf, kInf, kInf, kInf};
    std::size_t up_index[kLanes] = {0, 0, 0, 0};
    std::size_t low_index[kLanes] = {0, 0, 0, 0};
    const auto add = [&](std::size_t q, std::size_t l) {
        if (kUpdate) v[l] -= t * (Ki[l] - Kj[l]);
        const bool positive = y[l] > 0.0;
        const bool below_C = a[l] < bound<kEach>(each, C, l);
        const bool above_0 = a[l] > 0.0;
        const double u = (positive ? below_C : above_0) ? v[l] : -kInf;
        const double d = (positive ? above_0 : below_C) ? v[l] : kInf;
        const bool higher = u > up[q];
        const bool lower = d < low[q];
        up[q] = higher ? u : up[q];
        up_index[q] = higher ? l : up_index[q];
        low[q] = lower ? d : low[q];
        low_index[q] = lower ? l : low_index[q];
    };
    over_lanes(n, add);
    Extremes e;
    for (std::size_t q = 0; q < kLanes; ++q) {
        if (up[q] > e.up || (up[q] == e.up && up[q] > -kInf && up_index[q] < e.up_index)) {
            e.up = up[q];
            e.up_index = up_index[q];
        }
        if (low[q] < e.low || (low[q] == e.low && low[q] < kInf && low_index[q] < e.low_index)) {
            e.low = low[q];
            e.low_index = low_index[q];
        }
    }
    return e;
}

// each: the bound of every variable, or null for C on all (the loop reads one array less).
TESSARK_CLONES("avx2", "default")
Extremes scan_extremes(const double* v, const double* a, const double* y, std::size_t n, double C,
                       const double* each) {
    double* w = const_cast<double*>(v);
    return each ? extremes_pass<false, true>(w, nullptr, nullptr, 0.0, a, y, n, C, each)
                : extremes_pass<false, false>(w, nullptr, nullptr, 0.0, a, y, n, C, each);
}

// v <- v - t (Ki - Kj) over n values, and the extremes of the new v.
TESSARK_CLONES("avx2", "default")
Extremes update_and_scan(double* v, const double* Ki, const double* Kj, double t, const double* a,
                         const double* y, std::size_t n, double C, const double* each) {
    return each ? extremes_pass<true, true>(v, Ki, Kj, t, a, y, n, C, each)
                : extremes_pass<true, false>(v, Ki, Kj, t, a, y, n, C, each);
}

// Among the "low" samples whose v is below vi, the one whose pair with i lowers the objective
// most, (vi - v_t)^2 / curvature largest, lowest index on ties; n if none.
template <bool kEach>
[[gnu::always_inline]] inline std::size_t second_pass(const double* v, const double* a,
                                                      const double* y, const double* diag,
                                                      const double* Ki, double Kii, double vi,
                                                      std::size_t n, double C, const double* each) {
    // Each lane's best gain as a fraction num / den, compared by cross products: no division
    // in the loop.
    double num[kLanes] = {0.0, 0.0, 0.0, 0.0};
    double den[kLanes] = {1.0, 1.0, 1.0, 1.0};
    std::size_t index[kLanes] = {n, n, n, n};
    const auto add = [&](std::size_t q, std::size_t t) {
        const bool low = y[t] > 0.0 ? a[t] > 0.0 : a[t] < bound<kEach>(each, C, t);
        const double b = vi - v[t];
        const double c = Kii + diag[t] - 2.0 * Ki[t];
        const double curvature = c > 0.0 ? c : kMinCurvature;
        const double b2 = (low && b > 0.0) ? b * b : 0.0;
        const bool higher = b2 * den[q] > num[q] * curvature;
        num[q] = higher ? b2 : num[q];
        den[q] = higher ? curvature : den[q];
        index[q] = higher ? t : index[q];
    };
    over_lanes(n, add);
    std::size_t j = n;
    double top_num = 0.0;
    double top_den = 1.0;
    for (std::size_t q = 0; q < kLanes; ++q) {
        if (index[q] == n) continue;
        const double lhs = num[q] * top_den;
        const double rhs = top_num * den[q];
        if (lhs > rhs || (lhs == rhs && index[q] < j)) {
            top_num = num[q];
            top_den = den[q];
            j = index[q];
        }
    }
    return j;
}

TESSARK_CLONES("avx2", "default")
std::size_t second_sample(const double* v, const double* a, const double* y, const double* diag,
                          const double* Ki, double Kii, double vi, std::size_t n, double C,
                          const double* each) {
    return each ? second_pass<true>(v, a, y, diag, Ki, Kii, vi, n, C, each)
                : second_pass<false>(v, a, y, diag, Ki, Kii, vi, n, C, each);
}

// The dual restricted to a working set B of q samples, every other coefficient fixed.
// Holds the set's kernel block and its own copies of v, a and y. Members that sit on a bound
// with v well on the non-violating side are dropped from the scans as the solve goes on
// (the block is compacted to the members kept), so late steps cost only what is still
// moving; whatever a dropped member would still gain is left to the next rounds.
class Subproblem {
  public:
    explicit Subproblem(double C) : C_(C) {}

    // The caller fills the q x q kernel block of the set after load.
    double* kernel_block() {
        reserve(q_ * q_);
        K_ = Kb_.get();
        return Kb_.get();
    }
    // Or the block is held elsewhere (q x q, row b contiguous) and only read: it is copied
    // only when the solve first drops members.
    void use_held_block(const double* K) { K_ = K; }

    // upper: every variable's bound, or null for C on all.
    void load(const std::vector<std::size_t>& B, const std::vector<double>& v,
              const std::vector<double>& a, const std::vector<double>& y,
              const std::vector<double>* upper) {
        q_ = B.size();
        each_ = upper != nullptr;
        c_.resize(each_ ? q_ : 0);
        if (each_) {
            for (std::size_t b = 0; b < q_; ++b) c_[b] = (*upper)[B[b]];
        }
        k_ = q_;
        v_.resize(q_);
        a_.resize(q_);
        y_.resize(q_);
        diag_.resize(q_);
        delta_.assign(q_, 0.0);
        member_.resize(q_);
        a_out_.resize(q_);
        delta_out_.assign(q_, 0.0);
        for (std::size_t b = 0; b < q_; ++b) {
            v_[b] = v[B[b]];
            a_[b] = a[B[b]];
            y_[b] = y[B[b]];
            member_[b] = b;
        }
    }

    // Pairwise steps until the largest violating pair of the members kept is within tol, or
    // the step budget is spent. Returns the number of steps.
    std::size_t solve(double tol, std::size_t max_steps) {
        for (std::size_t b = 0; b < k_; ++b) diag_[b] = K_[b + b * k_];
        std::size_t steps = 0;
        Extremes e = scan_extremes(v_.data(), a_.data(), y_.data(), k_, C_, each());
        while (steps < max_steps && e.gap() > tol) {
            if (steps % kShrinkEvery == kShrinkEvery - 1) e = shrink(e);
            const std::size_t i = e.up_index;
            const std::size_t j = second_sample(v_.data(), a_.data(), y_.data(), diag_.data(),
                                                K_ + i * k_, diag_[i], e.up, k_, C_, each());
            if (j == k_) break;
            e = step(i, j);
            ++steps;
        }
        for (std::size_t t = 0; t < k_; ++t) save(t);
        return steps;
    }

    // Change of a_b y_b of every member, and the members' new coefficients (after solve).
    const std::vector<double>& delta() const { return delta_out_; }
    const std::vector<double>& alphas() const { return a_out_; }

  private:
    // Steps between looks for members to drop.
    static constexpr std::size_t kShrinkEvery = 8;

    const double* each() const { return each_ ? c_.data() : nullptr; }
    double upper(std::size_t t) const { return each_ ? c_[t] : C_; }

    void save(std::size_t t) {
        a_out_[member_[t]] = a_[t];
        delta_out_[member_[t]] = delta_[t];
    }

    // Drops the members that cannot take part in a step while the extremes hold: a member
    // that can only rise with v below every "low" v, or only fall with v above every "up" v.
    // Compacts when at least an eighth of the members go. Returns the new extremes.
    Extremes shrink(const Extremes& e) {
        std::size_t kept = 0;
        keep_.resize(k_);
        for (std::size_t t = 0; t < k_; ++t) {
            const bool up = can_go_up(y_[t], a_[t], upper(t));
            const bool low = can_go_low(y_[t], a_[t], upper(t));
            const bool idle = (up && !low && v_[t] < e.low) || (low && !up && v_[t] > e.up);
            keep_[t] = idle ? 0 : 1;
            kept += idle ? 0 : 1;
        }
        if (8 * (k_ - kept) < k_) return e;
        if (K_ != Kb_.get()) reserve(kept * kept);
        std::size_t c = 0;
        for (std::size_t t = 0; t < k_; ++t) {
            if (!keep_[t]) {
                save(t);
                continue;
            }
            // Row c of the compacted block from row t of the current one; c <= t, so the
            // rows below c are finished and the rows not yet read are at t or beyond.
            const double* from = K_ + t * k_;
            double* to = Kb_.get() + c * kept;
            std::size_t r = 0;
            for (std::size_t u = 0; u < k_; ++u) {
                if (keep_[u]) to[r++] = from[u];
            }
            v_[c] = v_[t];
            a_[c] = a_[t];
            y_[c] = y_[t];
            diag_[c] = diag_[t];
            if (each_) c_[c] = c_[t];
            delta_[c] = delta_[t];
            member_[c] = member_[t];
            ++c;
        }
        k_ = kept;
        K_ = Kb_.get();
        return scan_extremes(v_.data(), a_.data(), y_.data(), k_, C_, each());
    }

    // a_i y_i rises by s and a_j y_j falls by s, s the unconstrained optimum along the pair
    // clipped to the room both coefficients have in the box. Returns the new extremes.
    Extremes step(std::size_t i, std::size_t j) {
        const double* Ki = K_ + i * k_;
        const double* Kj = K_ + j * k_;
        double curvature = diag_[i] + diag_[j] - 2.0 * Ki[j];
        if (!(curvature > 0.0)) curvature = kMinCurvature;
        const double Ci = upper(i);
        const double Cj = upper(j);
        const double room_i = y_[i] > 0.0 ? Ci - a_[i] : a_[i];
        const double room_j = y_[j] > 0.0 ? a_[j] : Cj - a_[j];
        const double s = std::min((v_[i] - v_[j]) / curvature, std::min(room_i, room_j));
        // A step that reaches a bound puts the coefficient exactly on it.
        a_[i] = s == room_i ? (y_[i] > 0.0 ? Ci : 0.0) : a_[i] + y_[i] * s;
        a_[j] = s == room_j ? (y_[j] > 0.0 ? 0.0 : Cj) : a_[j] - y_[j] * s;
        delta_[i] += s;
        delta_[j] -= s;
        return update_and_scan(v_.data(), Ki, Kj, s, a_.data(), y_.data(), k_, C_, each());
    }

    double C_;
    std::size_t q_ = 0;  // members loaded
    std::size_t k_ = 0;  // members kept, the first k_ entries of the arrays below
    // Room for count values in the own block, grown only, never zeroed (its writers write
    // every value they later read).
    void reserve(std::size_t count) {
        if (Kb_size_ >= count) return;
        Kb_size_ = count;
        Kb_.reset(new double[Kb_size_]);  // default-initialised: not zeroed
    }

    const double* K_ = nullptr;     // the block read: k_ x k_, symmetric (own or held)
    std::unique_ptr<double[]> Kb_;  // the own block
    std::size_t Kb_size_ = 0;
    std::vector<double> v_;
    std::vector<double> a_;
    std::vector<double> y_;
    std::vector<double> diag_;
    bool each_ = false;      // whether the members have bounds of their own
    std::vector<double> c_;  // those bounds
    std::vector<double> delta_;
    std::vector<std::size_t> member_;  // position in the set of each member kept
    std::vector<char> keep_;
    std::vector<double> a_out_;  // by position in the set
    std::vector<double> delta_out_;
};

// The bound of each variable: its own, or C for all.
struct Bounds {
    double C;
    const double* each;  // null: C for all
    double operator[](std::size_t l) const { return each ? each[l] : C; }
};

// Working set of q samples at most: the violating "up" samples of largest v and "low"
// samples of smallest v, taken in turn, for half of it; the rest from the previous set.
class WorkingSetSelector {
  public:
    WorkingSetSelector(std::size_t n, std::size_t q) : q_(std::min(n, q)), in_set_(n, 0) {}

    const std::vector<std::size_t>& select(const std::vector<double>& v,
                                           const std::vector<double>& a,
                                           const std::vector<double>& y, const Bounds& C,
                                           const Extremes& e) {
        const std::size_t n = v.size();
        ups_.clear();
        lows_.clear();
        for (std::size_t l = 0; l < n; ++l) {
            if (can_go_up(y[l], a[l], C[l]) && v[l] > e.low) ups_.push_back(l);
            if (can_go_low(y[l], a[l], C[l]) && v[l] < e.up) lows_.push_back(l);
        }
        const std::size_t half = q_ / 2 + 1;
        // Ordered by v (descending for ups, ascending for lows), then by index, so the set
        // does not depend on how the partial sort breaks ties.
        const auto keep_top = [&](std::vector<std::size_t>& list, bool descending) {
            const auto before = [&](std::size_t s, std::size_t t) {
                if (v[s] != v[t]) return descending ? v[s] > v[t] : v[s] < v[t];
                return s < t;
            };
            if (list.size() > half) {
                std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(half),
                                 list.end(), before);
                list.resize(half);
            }
            std::sort(list.begin(), list.end(), before);
        };
        keep_top(ups_, true);
        keep_top(lows_, false);

        previous_.swap(set_);
        set_.clear();
        // Half the set from the violators, then the previous set's free members and the rest
        // of it, then more violators if room is left. Replacing the whole set every round lets
        // the steps of one round be undone by the next (a zig-zag that never settles).
        std::size_t u = 0;
        std::size_t d = 0;
        const auto add_violators = [&](std::size_t until) {
            while (set_.size() < until && (u < ups_.size() || d < lows_.size())) {
                if (u < ups_.size()) add(ups_[u++]);
                if (set_.size() < until && d < lows_.size()) add(lows_[d++]);
            }
        };
        add_violators(q_ / 2);
        for (const std::size_t l : previous_) {
            if (set_.size() >= q_) break;
            if (a[l] > 0.0 && a[l] < C[l]) add(l);
        }
        for (const std::size_t l : previous_) {
            if (set_.size() >= q_) break;
            add(l);
        }
        add_violators(q_);
        for (const std::size_t l : set_) in_set_[l] = 0;
        return set_;
    }

  private:
    void add(std::size_t l) {
        if (in_set_[l]) return;
        in_set_[l] = 1;
        set_.push_back(l);
    }

    std::size_t q_;
    std::vector<char> in_set_;
    std::vector<std::size_t> ups_;
    std::vector<std::size_t> lows_;
    std::vector<std::size_t> set_;
    std::vector<std::size_t> previous_;
};

// The bias that best meets the optimality conditions: the mean of v over the coefficients
// strictly inside the box (where y (f + b) = 1 holds exactly at the optimum), else the
// middle of the interval the bounded coefficients leave for it.
double optimal_bias(const std::vector<double>& v, const std::vector<double>& a, const Bounds& C,
                    const Extremes& e) {
    double sum = 0.0;
    std::size_t free = 0;
    for (std::size_t l = 0; l < v.size(); ++l) {
        if (a[l] > 0.0 && a[l] < C[l]) {
            sum += v[l];
            ++free;
        }
    }
    if (free > 0) return sum / static_cast<double>(free);
    const bool has_up = e.up > -kInf;
    const bool has_low = e.low < kInf;
    if (has_up && has_low) return 0.5 * (e.up + e.low);
    if (has_up) return e.up;
    if (has_low) return e.low;
    return 0.0;
}

// The kernel as the variables see it: variable t reads row rows[t] (or row t).
class VariableKernel {
  public:
    VariableKernel(const KernelMatrix& K, const std::vector<std::size_t>* rows)
        : K_(K), rows_(rows), f_(rows ? K.size() : 0) {}

    bool mapped() const { return rows_ != nullptr; }

    // out (q x q) <- the kernel between the variables listed.
    void block(const std::vector<std::size_t>& B, double* out) {
        if (!rows_) {
            K_.block(B, out);
            return;
        }
        // The block of the distinct rows, read from the matrix once, then spread.
        distinct_rows(B);
        const std::size_t q = B.size();
        const std::size_t d = distinct_.size();
        distinct_block_.resize(d * d);
        K_.block(distinct_, distinct_block_.data());
        for (std::size_t b = 0; b < q; ++b) {
            const double* column = distinct_block_.data() + slot_[b] * d;
            for (std::size_t a = 0; a < q; ++a) out[a + b * q] = column[slot_[a]];
        }
    }
    // v (one value per variable) -= sum_b coef[b] K(:, B[b]).
    void subtract_columns(const std::vector<std::size_t>& B, std::vector<double>& coef,
                          std::vector<double>& v) {
        for (double& c : coef) c = -c;
        if (!rows_) {
            K_.add_columns(B, coef.data(), v.data());
            return;
        }
        // Variables of the set on one row (both sides of a regression sample) add their
        // coefficients into one column, in the order of B.
        distinct_rows(B);
        distinct_coef_.assign(distinct_.size(), 0.0);
        for (std::size_t b = 0; b < B.size(); ++b) distinct_coef_[slot_[b]] += coef[b];
        std::fill(f_.begin(), f_.end(), 0.0);
        K_.add_columns(distinct_, distinct_coef_.data(), f_.data());
        for (std::size_t t = 0; t < v.size(); ++t) v[t] += f_[(*rows_)[t]];
    }
    // v <- r - K c, c one coefficient per variable.
    void targets_minus(const std::vector<double>& r, const std::vector<double>& c,
                       std::vector<double>& v) {
        if (!rows_) {
            K_.multiply(c.data(), v.data());
            for (std::size_t t = 0; t < v.size(); ++t) v[t] = r[t] - v[t];
            return;
        }
        // Coefficients of variables on the same row are summed in variable order.
        std::vector<double> row_coef(K_.size(), 0.0);
        for (std::size_t t = 0; t < c.size(); ++t) row_coef[(*rows_)[t]] += c[t];
        K_.multiply(row_coef.data(), f_.data());
        for (std::size_t t = 0; t < v.size(); ++t) v[t] = r[t] - f_[(*rows_)[t]];
    }

  private:
    static constexpr std::size_t kNone = ~std::size_t{0};

    // distinct_ <- the rows of the variables listed, in the order first met; slot_[b] <- the
    // position of B[b]'s row among them.
    void distinct_rows(const std::vector<std::size_t>& B) {
        distinct_.clear();
        slot_.resize(B.size());
        position_.resize(K_.size(), kNone);
        for (std::size_t b = 0; b < B.size(); ++b) {
            const std::size_t row = (*rows_)[B[b]];
            if (position_[row] == kNone) {
                position_[row] = distinct_.size();
                distinct_.push_back(row);
            }
            slot_[b] = position_[row];
        }
        for (const std::size_t row : distinct_) position_[row] = kNone;
    }

    const KernelMatrix& K_;
    const std::vector<std::size_t>* rows_;
    std::vector<double> f_;              // one value per row
    std::vector<std::size_t> position_;  // per row: kNone outside distinct_rows
    std::vector<std::size_t> distinct_;
    std::vector<std::size_t> slot_;
    std::vector<double> distinct_coef_;
    std::vector<double> distinct_block_;
};

}  // namespace

SmoSettings smo_settings_to_tol(double C, double tol, std::size_t max_steps) {
    SmoSettings s;
    s.C = C;
    s.tol = tol;
    s.max_passes = std::numeric_limits<int>::max() / 100;
    s.max_steps = max_steps;
    s.gap_fraction = 1.0;
    s.whole_set_to_tol = true;
    return s;
}

SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings) {
    return run_smo(K, SmoProblem(y), settings);
}

SmoState run_smo(const KernelMatrix& K, const SmoProblem& problem, const SmoSettings& settings) {
    // The rounds make many small BLAS calls; waking OpenBLAS's threads for each costs more
    // than the call, and far more when the cores are busy.
    const blas::SingleThreaded one_blas_thread;
    const std::vector<double>& y = problem.y;
    const std::vector<double>& r = problem.targets ? *problem.targets : y;
    const std::size_t n = y.size();
    const double C = settings.C;
    const double* each = problem.upper ? problem.upper->data() : nullptr;
    const Bounds bounds{C, each};
    const double tol = settings.gap_fraction * settings.tol;
    const std::size_t limit = static_cast<std::size_t>(std::max(settings.max_passes, 100));
    const std::size_t max_rounds = kRoundsPerPass * limit;

    SmoState s;
    s.alphas.assign(n, 0.0);
    std::vector<double> v = r;  // every a is 0: v = r
    VariableKernel kernel(K, problem.rows);
    Subproblem sub(C);
    FreeSetStep free_set_step;
    // Steps of slow rounds since the free-set step was last tried. Only a held kernel is
    // used: the linear kernel's block on the free set has rank at most m, no Newton step.
    // Nor is it tried when variables share rows: two of them on one row make the free
    // block singular.
    const bool newton = K.cached() && !kernel.mapped();
    std::size_t steps_since = 0;
    WorkingSetSelector selector(n, kWorkingSet);
    // A problem that fits in one working set, solved as a whole: its samples in order, so
    // that the block is the held kernel itself.
    std::vector<std::size_t> everyone(n);
    for (std::size_t l = 0; l < n; ++l) everyone[l] = l;
    std::vector<double> coef;
    // Whether v was last recomputed from the coefficients rather than updated step by step.
    bool exact = true;
    bool stalled = false;
    Extremes e;
    while (true) {
        check_interrupt();
        e = scan_extremes(v.data(), s.alphas.data(), y.data(), n, C, each);
        const bool out_of_steps = settings.max_steps != 0 && s.steps >= settings.max_steps;
        if (!(e.gap() > tol) || s.rounds >= max_rounds || out_of_steps || stalled) {
            if (exact) break;
            // Confirm on decision values free of the updates' rounding.
            coef.resize(n);
            for (std::size_t l = 0; l < n; ++l) coef[l] = s.alphas[l] * y[l];
            kernel.targets_minus(r, coef, v);
            exact = true;
            continue;
        }
        const std::vector<std::size_t>& B = settings.whole_set_to_tol && n <= kWorkingSet
                                                ? everyone
                                                : selector.select(v, s.alphas, y, bounds, e);
        sub.load(B, v, s.alphas, y, problem.upper);
        if (&B == &everyone && K.cached() && !kernel.mapped()) {
            sub.use_held_block(K.held());
        } else {
            kernel.block(B, sub.kernel_block());
        }
        // The set holds the worst pair; solving it far beyond the current violation would be
        // undone by the next rounds' updates.
        const bool whole = settings.whole_set_to_tol && B.size() == n;
        const double inner_tol = whole ? tol : std::max(tol, 0.1 * e.gap());
        std::size_t budget = kStepsPerSample * B.size();
        if (settings.max_steps != 0) budget = std::min(budget, settings.max_steps - s.steps);
        const std::size_t taken = sub.solve(inner_tol, budget);
        ++s.rounds;
        s.steps += taken;
        if (taken == 0) {
            // No pair of the set can move (only possible with NaN kernel values): stop.
            stalled = true;
            continue;
        }
        const std::vector<double>& delta = sub.delta();
        const std::vector<double>& a_new = sub.alphas();
        for (std::size_t b = 0; b < B.size(); ++b) s.alphas[B[b]] = a_new[b];
        coef.assign(delta.begin(), delta.end());
        kernel.subtract_columns(B, coef, v);
        exact = false;
        if (taken >= B.size()) steps_since += taken;
        if (newton && steps_since >= kStepsPerFreeSetStep * kWorkingSet) {
            steps_since = 0;
            free_set_step.apply(K, y, C, each, kMaxFreeSet, s.alphas, v);
        }
    }

    s.gap = e.gap() > 0.0 ? e.gap() : 0.0;
    s.capped = s.gap > tol;
    s.bias = optimal_bias(v, s.alphas, bounds, e);
    s.decision.resize(n);
    s.error_cache.resize(n);
    for (std::size_t l = 0; l < n; ++l) {
        s.decision[l] = r[l] - v[l] + s.bias;
        s.error_cache[l] = s.decision[l] - y[l];
    }
    s.active.assign(n, 1.0);
    return s;
}

}  // namespace tessark
