// The Elkan and Hamerly iterations of KMeans. Both keep an upper bound on each sample's
// distance to its centroid and skip samples whose bound is within half the gap to the
// nearest other centroid; Elkan also keeps a lower bound per sample and centroid.
// Distances here are Euclidean (square root taken).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cluster/distance.hpp"
#include "cluster/inertia.hpp"
#include "cluster/kmeans.hpp"
#include "cluster/kmeans_steps.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "core/simd.hpp"

namespace tessark {
namespace {

constexpr std::size_t kGrain = 512;

// With u = sqrt(s) rounded, any squared distance at or above never_below(s) has a square
// root of at least u, so it cannot beat u. The rounded u is at most sqrt(s) * (1 + 2^-53)
// and the factor more than covers that and the rounding of the product. It is taken from
// s rather than u so that it need not wait for the square root. Below 1e-300 the product
// could lose precision, and nothing is ruled out.
inline double never_below(double s) {
    return s >= 1e-300 ? s * (1.0 + 0x1p-50) : std::numeric_limits<double>::infinity();
}

// Bit t set when v[t] < bound (false for NaN), t < len <= 64.
inline std::uint64_t below_mask(const double* v, std::size_t len, double bound) {
    std::uint64_t bits = 0;
    std::size_t t = 0;
#if TESSARK_X86
    const __m128d limit = _mm_set1_pd(bound);
    for (; t + 2 <= len; t += 2) {
        const auto pair = _mm_movemask_pd(_mm_cmplt_pd(_mm_loadu_pd(v + t), limit));
        bits |= static_cast<std::uint64_t>(pair) << t;
    }
#endif
    for (; t < len; ++t) bits |= static_cast<std::uint64_t>(v[t] < bound) << t;
    return bits;
}

// Calls visit(c) in increasing order for every centroid c other than a whose value v[c]
// is below bound. The comparisons are gathered into a bit mask first, 64 at a time, so
// that the many centroids ruled out cost no branch each.
template <typename Visit>
inline void for_each_below(const double* v, double bound, std::size_t k, std::size_t a,
                           Visit&& visit) {
    for (std::size_t base = 0; base < k; base += 64) {
        const std::size_t len = std::min<std::size_t>(64, k - base);
        std::uint64_t bits = below_mask(v + base, len, bound);
        if (a >= base && a - base < len) bits &= ~(std::uint64_t(1) << (a - base));
        while (bits != 0) {
            visit(base + static_cast<std::size_t>(__builtin_ctzll(bits)));
            bits &= bits - 1;
        }
    }
}

// True when a centroid at squared distance own from a sample, with every other centroid at
// least twice half_gap away from it, is certainly the sample's nearest: the half gap
// exceeds the distance by more than the rounding of the distances can bridge, so every
// other centroid is strictly farther in the computed squared distances too. Those carry a
// relative error of about (m + 3) u, and the bounds here take several times that; below
// 1e-140 the squares lose precision and nothing is certified.
inline bool certified_nearest(double own, double half_gap, std::size_t m, std::size_t k) {
    const double rel = 8.0 * (static_cast<double>(m) + 4.0) * 0x1p-53;
    constexpr double kTiny = 1e-140;
    return own < kLargestDouble &&
           (k == 1 || (half_gap < kLargestDouble &&
                       half_gap * (1.0 - rel) > std::sqrt(own) * (1.0 + rel) + kTiny));
}

// Each sample's nearest centroid exactly as predict finds it (the first strictly smallest
// squared distance, or centroid 0 when none is below the largest double) and that squared
// distance, kept when the fit is to give its training labels. The iterations' own labels
// may differ from these among near or exact ties. Every assignment step records each
// sample it scans; a sample that its bounds keep in place is only marked, and settled after
// the last step from its distance to its own centroid.
class ExactLabels {
  public:
    ExactLabels(bool wanted, std::size_t n)
        : wanted_(wanted), label_(wanted ? n : 0), sq_(wanted ? n : 0) {}

    bool wanted() const { return wanted_; }
    // Sample i is nearest to centroid c, at squared distance sq.
    void record(std::size_t i, std::size_t c, double sq) {
        label_[i] = static_cast<std::int32_t>(c);
        sq_[i] = sq;
    }
    // Sample i from its squared distances to all k centroids.
    void record_scan(std::size_t i, const double* sq, std::size_t k) {
        double best = kLargestDouble;
        std::size_t label = 0;
        bool found = false;
        for (std::size_t c = 0; c < k; ++c) {
            if (sq[c] < best) {
                best = sq[c];
                label = c;
                found = true;
            }
        }
        record(i, label, found ? best : sq[0]);
    }
    // Sample i kept its label without a scan in this step.
    void keep(std::size_t i) { sq_[i] = kUnsettled; }

    // The labels and inertia once the last step is done. labels are the iteration's, C its
    // centroids as rows and centroids the same column-major, half_gap the half distances to
    // the nearest other centroid. The inertia adds the squared distances (each times its
    // sample's weight when weights are given) as inertia() does.
    KMeansTrainingLabels finish(const double* Xr, std::size_t m, const std::vector<double>& C,
                                const std::vector<double>& centroids, std::size_t k,
                                const std::vector<std::int32_t>& labels,
                                const std::vector<double>& half_gap, const double* weights) {
        const double inertia = sum_in_blocks(label_.size(), [&](std::size_t b, std::size_t len) {
            std::vector<double> sq;
            double total = 0.0;
            for (std::size_t i = b; i < b + len; ++i) {
                if (std::isnan(sq_[i])) {
                    const auto a = static_cast<std::size_t>(labels[i]);
                    const double* x = Xr + i * m;
                    const double own = row_sq_distance(x, C.data() + a * m, m);
                    if (certified_nearest(own, half_gap[a], m, k)) {
                        record(i, a, own);
                    } else {
                        sq.resize(k);
                        sq_distances_to_all(x, m, centroids.data(), k, sq.data());
                        record_scan(i, sq.data(), k);
                    }
                }
                total += weights == nullptr ? sq_[i] : weights[i] * sq_[i];
            }
            return total;
        });
        return KMeansTrainingLabels{std::move(label_), inertia};
    }

  private:
    static constexpr double kUnsettled = std::numeric_limits<double>::quiet_NaN();
    bool wanted_;
    std::vector<std::int32_t> label_;
    std::vector<double> sq_;
};

// The assignment step over samples [b, e), in short batches: settle(i) for every sample of
// a batch, which returns true when the bounds keep the sample where it is; then the squared
// distances from each of the others to all k centroids, one vectorised call after the
// other; then rescan(i, sq) for each of them. Once a batch's labels are final, while its
// rows are still in cache, each sample is added to the group's sums for the next update
// and finish(i, label) is called; both go unused when this step turns out to be the last.
// The samples settle keeps are marked in exact when it is wanted. Every sample is handled
// on its own, so the batching changes no result.
template <typename Settle, typename Rescan, typename Finish>
void assign_in_batches(std::size_t b, std::size_t e, const double* Xr, std::size_t m,
                       const double* centroids, std::size_t k,
                       const std::vector<std::int32_t>& labels, kmeans_steps::ClusterSums& sums,
                       std::size_t group, ExactLabels& exact, Settle&& settle, Rescan&& rescan,
                       Finish&& finish) {
    constexpr std::size_t kBatch = 32;
    std::vector<double> sq(kBatch * k);
    std::size_t todo[kBatch];
    for (std::size_t first = b; first < e; first += kBatch) {
        const std::size_t last = std::min(e, first + kBatch);
        std::size_t count = 0;
        for (std::size_t i = first; i < last; ++i) {
            if (!settle(i)) {
                todo[count++] = i;
            } else if (exact.wanted()) {
                exact.keep(i);
            }
        }
        for (std::size_t t = 0; t < count; ++t) {
            sq_distances_to_all(Xr + todo[t] * m, m, centroids, k, sq.data() + t * k);
        }
        for (std::size_t t = 0; t < count; ++t) rescan(todo[t], sq.data() + t * k);
        for (std::size_t i = first; i < last; ++i) {
            const auto c = static_cast<std::size_t>(labels[i]);
            sums.add(group, c, i, Xr + i * m);
            finish(i, c);
        }
    }
}

// Moves sample label to centroid c when its distance d is below the bound ub, which then
// becomes d. True when it moved.
inline bool take_if_closer(double d, std::size_t c, double& ub, std::int32_t& label) {
    if (!(d < ub)) return false;
    ub = d;
    label = static_cast<std::int32_t>(c);
    return true;
}

// The sums of the first update, over the labels of the initial assignment. Later sums are
// taken during each assignment step, while the rows are in cache.
void sum_clusters(kmeans_steps::ClusterSums& sums, const double* Xr, std::size_t m,
                  const std::vector<std::int32_t>& labels) {
    sums.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            sums.add(group, static_cast<std::size_t>(labels[i]), i, Xr + i * m);
        }
    });
}

// A likely nearest centroid for every sample (hint), with the centroids as rows and each
// one's half distance to its nearest other: a sample whose hinted centroid is certainly its
// nearest needs no scan of the others.
struct NearestHint {
    const std::uint32_t* nearest;
    const std::vector<double>& rows;
    const std::vector<double>& half_gap;
};

// The first assignment: each sample goes to the centroid of the first strictly smallest
// key(i, c, squared distance), or to cluster 0 when every key overflowed, and upper[i]
// receives bound(smallest key); exact records the scans when wanted. Then the sums of the
// first update. With a hint, and keys that order the centroids as their squared distances
// do, a sample whose hinted centroid is certainly its nearest takes it without a scan: the
// same label, bound and record as the scan would give.
template <typename Key, typename Bound>
void first_assignment(const double* Xr, std::size_t n, std::size_t m, const double* centroids,
                      std::size_t k, std::vector<std::int32_t>& labels, std::vector<double>& upper,
                      kmeans_steps::ClusterSums& sums, ExactLabels& exact, Key&& key, Bound&& bound,
                      const NearestHint* hint = nullptr) {
    parallel_for(0, n, kGrain, [&](std::size_t b, std::size_t e) {
        std::vector<double> sq(k);
        for (std::size_t i = b; i < e; ++i) {
            if (hint != nullptr) {
                const std::size_t a = hint->nearest[i];
                const double own = row_sq_distance(Xr + i * m, hint->rows.data() + a * m, m);
                if (certified_nearest(own, hint->half_gap[a], m, k)) {
                    if (exact.wanted()) exact.record(i, a, own);
                    labels[i] = static_cast<std::int32_t>(a);
                    upper[i] = bound(key(i, a, own));
                    continue;
                }
            }
            sq_distances_to_all(Xr + i * m, m, centroids, k, sq.data());
            if (exact.wanted()) exact.record_scan(i, sq.data(), k);
            double best = kLargestDouble;
            std::int32_t label = -1;
            for (std::size_t c = 0; c < k; ++c) {
                const double d = key(i, c, sq[c]);
                if (d < best) {
                    best = d;
                    label = static_cast<std::int32_t>(c);
                }
            }
            labels[i] = label < 0 ? 0 : label;
            upper[i] = bound(best);
        }
    });
    sum_clusters(sums, Xr, m, labels);
}

// Centroid geometry after an update: how far each centroid moved, the distances between
// centroids (k x k) and half the distance from each centroid to its nearest other one.
struct CentroidMoves {
    std::vector<double> shift;
    std::vector<double> between;
    std::vector<double> half_gap;
};

CentroidMoves move_centroids(const std::vector<double>& old_rows,
                             const std::vector<double>& new_rows, std::size_t k, std::size_t m) {
    CentroidMoves g{std::vector<double>(k), std::vector<double>(k * k, 0.0),
                    std::vector<double>(k, kLargestDouble)};
    for (std::size_t c = 0; c < k; ++c) {
        g.shift[c] = row_distance(old_rows.data() + c * m, new_rows.data() + c * m, m);
    }
    // k * k distances: worth both cores when there are many centroids.
    parallel_for(0, k, 16, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            double nearest = kLargestDouble;
            for (std::size_t o = 0; o < k; ++o) {
                if (o == c) continue;
                const double d = row_distance(new_rows.data() + c * m, new_rows.data() + o * m, m);
                g.between[c * k + o] = d;
                if (d < nearest) nearest = d;
            }
            g.half_gap[c] = 0.5 * nearest;
        }
    });
    return g;
}

// Moves the centroid rows C to the means of their clusters and returns how they moved.
// Empty clusters take random samples, or with labels (those of the sums, under the
// column-major centroids) the samples farthest from their centroids.
CentroidMoves advance_centroids(const kmeans_steps::ClusterSums& sums, const double* Xr,
                                std::size_t k, std::size_t m, std::vector<double>& C,
                                std::mt19937* engine, const std::int32_t* labels,
                                const double* centroids) {
    std::vector<double> next = sums.means(Xr, engine, labels, centroids);
    CentroidMoves g = move_centroids(C, next, k, m);
    C.swap(next);
    return g;
}

// The iterations Elkan and Hamerly share: move the centroid rows C (and their column-major
// copy) to the means of the clusters summed in sums, then let step(g, group, begin, end)
// reassign each chunk of samples and take the next sums, returning whether a label moved.
// Stops after max_iter updates or after a step in which no label moved; returns the number
// of updates. half_gap receives those of the last update. Empty clusters take the samples
// farthest from their centroids when relocated is given (the labels), random ones otherwise.
template <typename Step>
std::int32_t iterate_bounded(kmeans_steps::ClusterSums& sums, const double* Xr, std::size_t k,
                             std::size_t m, std::vector<double>& C, std::vector<double>& centroids,
                             std::int32_t max_iter, std::mt19937* engine,
                             const std::int32_t* relocated, std::vector<double>& half_gap,
                             Step&& step) {
    for (std::int32_t t = 0; t < max_iter; ++t) {
        check_interrupt();
        const CentroidMoves g =
            advance_centroids(sums, Xr, k, m, C, engine, relocated, centroids.data());
        centroids = kmeans_steps::rows_to_columns(C, k, m);
        half_gap = g.half_gap;
        sums.clear();
        std::atomic<bool> changed(false);
        sums.for_each_chunk([&](std::size_t group, std::size_t b, std::size_t e) {
            if (step(g, group, b, e)) changed.store(true, std::memory_order_relaxed);
        });
        if (!changed.load()) return t + 1;
    }
    return std::max(max_iter, 0);
}

}  // namespace

std::int32_t KMeans::run_elkan(const double* Xr, std::size_t n, std::size_t m, std::mt19937* engine,
                               KMeansTrainingLabels* out) {
    const auto k = static_cast<std::size_t>(n_clusters_);
    std::vector<double> C = kmeans_steps::to_rows(centroids_, k, m);
    std::vector<std::int32_t> labels(n, -1);
    std::vector<double> upper(n, kLargestDouble);
    std::vector<double> lower(n * k, 0.0);  // sample i, centroid c at i * k + c
    ExactLabels exact(out != nullptr, n);

    kmeans_steps::ClusterSums sums(n, m, k, weights_);
    // Each distance is a lower bound of its own; the nearest is compared by distance.
    first_assignment(
        Xr, n, m, centroids_.data(), k, labels, upper, sums, exact,
        [&](std::size_t i, std::size_t c, double sq) { return lower[i * k + c] = std::sqrt(sq); },
        [](double best) { return best; });
    // One chunk of the assignment step; true when a label moved.
    const auto step = [&](const CentroidMoves& g, std::size_t group, std::size_t b, std::size_t e) {
        bool moved = false;
        const auto settle = [&](std::size_t i) {
            const auto a = static_cast<std::size_t>(labels[i]);
            double* lb = lower.data() + i * k;
            for (std::size_t c = 0; c < k; ++c) {
                const double v = lb[c] - g.shift[c];
                lb[c] = v > 0.0 ? v : 0.0;
            }
            upper[i] += g.shift[a];
            return g.half_gap[a] >= upper[i];
        };
        const auto rescan = [&](std::size_t i, const double* sq) {
            const auto a = static_cast<std::size_t>(labels[i]);
            double* lb = lower.data() + i * k;
            double ub = std::sqrt(sq[a]);
            // The bound only falls: a centroid whose lower bound is not below it
            // now never will be.
            for_each_below(lb, ub, k, a, [&](std::size_t c) {
                if (!(lb[c] < ub)) return;
                lb[c] = std::sqrt(sq[c]);
                moved |= take_if_closer(lb[c], c, ub, labels[i]);
            });
            upper[i] = ub;
            if (exact.wanted()) exact.record_scan(i, sq, k);
        };
        // Each sample's bound on its own centroid.
        const auto finish = [&](std::size_t i, std::size_t c) { lower[i * k + c] = upper[i]; };
        assign_in_batches(b, e, Xr, m, centroids_.data(), k, labels, sums, group, exact, settle,
                          rescan, finish);
        return moved;
    };
    std::vector<double> half_gap;
    const std::int32_t updates =
        iterate_bounded(sums, Xr, k, m, C, centroids_, max_iter_, engine,
                        relocate_farthest_ ? labels.data() : nullptr, half_gap, step);
    if (out != nullptr) *out = exact.finish(Xr, m, C, centroids_, k, labels, half_gap, weights_);
    return updates;
}

std::int32_t KMeans::run_hamerly(const double* Xr, std::size_t n, std::size_t m,
                                 std::mt19937* engine, KMeansTrainingLabels* out) {
    const auto k = static_cast<std::size_t>(n_clusters_);
    std::vector<double> C = kmeans_steps::to_rows(centroids_, k, m);
    std::vector<std::int32_t> labels(n, -1);
    std::vector<double> upper(n);
    ExactLabels exact(out != nullptr, n);

    kmeans_steps::ClusterSums sums(n, m, k, weights_);
    // The nearest is compared by squared distance. The seeding's nearest centres, when it
    // left them, spare most samples the scan of every centroid.
    const std::vector<double> seeded_gap =
        seed_nearest_.size() == n ? move_centroids(C, C, k, m).half_gap : std::vector<double>();
    const NearestHint hint{seed_nearest_.data(), C, seeded_gap};
    first_assignment(
        Xr, n, m, centroids_.data(), k, labels, upper, sums, exact,
        [](std::size_t, std::size_t, double sq) { return sq; },
        [](double best) { return std::sqrt(best); }, seeded_gap.empty() ? nullptr : &hint);
    // One chunk of the assignment step; true when a label moved.
    const auto step = [&](const CentroidMoves& g, std::size_t group, std::size_t b, std::size_t e) {
        bool moved = false;
        const auto settle = [&](std::size_t i) {
            const auto a = static_cast<std::size_t>(labels[i]);
            upper[i] += g.shift[a];
            return g.half_gap[a] >= upper[i];
        };
        const auto rescan = [&](std::size_t i, const double* sq) {
            const auto a = static_cast<std::size_t>(labels[i]);
            const double own = std::sqrt(sq[a]);
            double ub = own;
            // The bound only falls, so a squared distance at or above `reach` can never
            // win: most candidates are dismissed without a square root.
            const double reach = never_below(sq[a]);
            // The test stays against centroid a even after the label has moved on: c is at
            // least |a - c| - own from the sample, so it cannot beat ub once |a - c| >=
            // own + ub (twice the distance while the label is still a).
            const double* from_a = g.between.data() + a * k;
            // Every centroid left out is strictly farther than a in squared distance, so the
            // exact nearest is a or one of those visited: the first of the smallest.
            double nearest_sq = sq[a];
            std::size_t nearest = a;
            for_each_below(sq, reach, k, a, [&](std::size_t c) {
                if (sq[c] < nearest_sq || (sq[c] == nearest_sq && c < nearest)) {
                    nearest_sq = sq[c];
                    nearest = c;
                }
                if (!(own + ub > from_a[c])) return;
                moved |= take_if_closer(std::sqrt(sq[c]), c, ub, labels[i]);
            });
            upper[i] = ub;
            if (!exact.wanted()) return;
            // An overflowed distance leaves ties among the centroids left out.
            if (nearest_sq < kLargestDouble) {
                exact.record(i, nearest, nearest_sq);
            } else {
                exact.record_scan(i, sq, k);
            }
        };
        assign_in_batches(b, e, Xr, m, centroids_.data(), k, labels, sums, group, exact, settle,
                          rescan, [](std::size_t, std::size_t) {});
        return moved;
    };
    std::vector<double> half_gap;
    const std::int32_t updates =
        iterate_bounded(sums, Xr, k, m, C, centroids_, max_iter_, engine,
                        relocate_farthest_ ? labels.data() : nullptr, half_gap, step);
    if (out != nullptr) *out = exact.finish(Xr, m, C, centroids_, k, labels, half_gap, weights_);
    return updates;
}

}  // namespace tessark
