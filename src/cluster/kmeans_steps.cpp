/*
 * Turns the sums gathered for each cluster into new centroids and finds samples to stand in for
 * clusters that gathered none. ClusterSums::means starts from the group totals, lets
 * farthest_samples choose replacements when labels are given, then fills what is still empty by a
 * random draw and divides the rest by their counts. The labels and centroids passed to it must be
 * those the sums were taken with, since moved samples are subtracted from the clusters they name.
 * Draws repeat from run to run only when the caller supplies an engine.
 */
#include "cluster/kmeans_steps.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/parallel.hpp"

namespace tessark::kmeans_steps {

std::size_t random_sample(std::size_t n, std::mt19937* engine) {
    // The bounds are inclusive and unsigned, so n must be at least 1: with n = 0 the upper bound
    // would wrap.
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    if (engine != nullptr) return pick(*engine);
    std::random_device device;
    std::mt19937 fresh(device());
    return pick(fresh);
}

std::size_t sample_at_weight(const double* weights, std::size_t n, double r) {
    double running = 0.0;
    std::size_t last_positive = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(weights[i] > 0.0)) continue;
        running += weights[i];
        // Strictly greater, so each sample owns a half-open run: weights {2, 0, 3} give r = 0 and
        // 1 to sample 0, and r = 2 to 4 to sample 2.
        if (running > r) return i;
        last_positive = i;
    }
    // Reached when rounding brings r up to the total; a sample of zero weight is still not
    // returned.
    return last_positive;
}

std::size_t weighted_sample(const double* weights, std::size_t n, std::mt19937& engine) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    double total = 0.0;
    bool whole = true;
    for (std::size_t i = 0; i < n; ++i) {
        total += weights[i];
        whole = whole && weights[i] == std::floor(weights[i]);
    }
    // Up to 2^53 each whole number has its own double, so the running totals and the drawn
    // position convert without rounding.
    if (whole && total <= kExact) {
        const auto positions = static_cast<std::size_t>(total);
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, positions - 1)(engine);
        return sample_at_weight(weights, n, static_cast<double>(at));
    }
    return sample_at_weight(weights, n,
                            std::uniform_real_distribution<double>(0.0, 1.0)(engine) * total);
}

std::size_t weighted_sample(const double* weights, std::size_t n, std::mt19937* engine) {
    if (engine != nullptr) return weighted_sample(weights, n, *engine);
    std::random_device device;
    std::mt19937 fresh(device());
    return weighted_sample(weights, n, fresh);
}

// One block per group holds the k * m sums followed by the k counts. The weights are kept by
// pointer and must outlive this object.
ClusterSums::ClusterSums(std::size_t n, std::size_t m, std::size_t k, const double* weights)
    : n_(n), m_(m), k_(k), weights_(weights), sums_(n, kChunk, k * m + k) {}

std::vector<std::size_t> farthest_samples(const MatrixView& X, const std::int32_t* labels,
                                          const double* centroids, std::size_t k, std::size_t count,
                                          const double* weights) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    std::vector<double> distance(n);
    parallel_for(0, n, 4096, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const auto c = static_cast<std::size_t>(labels[i]);
            double d = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                const double diff = X(i, j) - centroids[j * k + c];
                d += diff * diff;
            }
            // Below any squared distance, so these samples sort behind even one lying on its
            // centroid.
            distance[i] = weights != nullptr && !(weights[i] > 0.0) ? -1.0 : d;
        }
    });
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    count = std::min(count, n);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
                      order.end(), [&](std::size_t a, std::size_t b) {
                          // The index breaks ties, so the order is fully determined even though
                          // partial_sort is not stable.
                          return distance[a] > distance[b] || (distance[a] == distance[b] && a < b);
                      });
    order.resize(count);
    return order;
}

std::vector<double> ClusterSums::means(const double* Xr, std::mt19937* engine,
                                       const std::int32_t* labels, const double* centroids) const {
    std::vector<double> means = sums_.total();
    if (labels != nullptr) {
        std::vector<std::size_t> empty;
        for (std::size_t c = 0; c < k_; ++c)
            if (!(means[k_ * m_ + c] > 0.0)) empty.push_back(c);
        const std::vector<std::size_t> far =
            empty.empty()
                ? std::vector<std::size_t>()
                : farthest_samples(MatrixView(Xr, n_, m_, static_cast<std::ptrdiff_t>(m_), 1),
                                   labels, centroids, k_, empty.size(), weights_);
        // There are fewer entries than empty clusters when n is smaller than their number; the
        // remaining clusters go to the random draw below.
        for (std::size_t e = 0; e < far.size(); ++e) {
            const double* row = Xr + far[e] * m_;
            const auto from = static_cast<std::size_t>(labels[far[e]]);
            // A sample of zero weight (there are fewer weighted samples than clusters)
            // still gives the empty cluster its place, with no weight taken from another.
            const double w = weight_of(weights_, far[e]);
            const double held = w > 0.0 ? w : 1.0;
            double* to_sums = means.data() + empty[e] * m_;
            double* from_sums = means.data() + from * m_;
            // Still sums here, not means: values 4 and 10, each of weight 2, sum to 28; moving the
            // 10 leaves 8 over weight 2, mean 4, and gives the new cluster 20 over 2.
            for (std::size_t j = 0; j < m_; ++j) {
                to_sums[j] = held * row[j];
                from_sums[j] -= w * row[j];
            }
            means[k_ * m_ + empty[e]] = held;
            means[k_ * m_ + from] -= w;
        }
    }
    for (std::size_t c = 0; c < k_; ++c) {
        double* row = means.data() + c * m_;
        const double count = means[k_ * m_ + c];
        // Tested again after the moves, because a cluster that gave up its whole weight is now
        // empty itself.
        if (!(count > 0.0)) {
            const std::size_t s = weights_ != nullptr ? weighted_sample(weights_, n_, engine)
                                                      : random_sample(n_, engine);
            std::copy(Xr + s * m_, Xr + (s + 1) * m_, row);
        } else {
            const double inv = 1.0 / count;
            for (std::size_t j = 0; j < m_; ++j) row[j] = inv * row[j];
        }
    }
    // Drops the counts at the tail, which the loop above still needed.
    means.resize(k_ * m_);
    return means;
}

}  // namespace tessark::kmeans_steps
