// Steps shared by KMeans's standard and accelerated iterations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/ordered_sum.hpp"
#include "core/parallel.hpp"

namespace tessark::kmeans_steps {

// A sample index drawn uniformly from [0, n - 1] by engine, or by a generator freshly
// seeded from the random device when engine is null.
std::size_t random_sample(std::size_t n, std::mt19937* engine);

// The weight of a sample: one when there are no weights.
inline double weight_of(const double* weights, std::size_t i) {
    return weights == nullptr ? 1.0 : weights[i];
}

// The `count` samples farthest (in squared distance) from the centroid each is labelled
// with, farthest first, ties to the lower index: those that take the places of empty
// clusters. centroids are column-major (feature j of centroid c at [j * k + c]). With
// weights, the samples of zero weight, which stand for no sample at all, come last.
std::vector<std::size_t> farthest_samples(const MatrixView& X, const std::int32_t* labels,
                                          const double* centroids, std::size_t k, std::size_t count,
                                          const double* weights = nullptr);

// The first sample s whose running total of weights (in sample order) exceeds r; the last
// sample of positive weight when none does. The weights are n values, finite, not
// negative, at least one positive.
std::size_t sample_at_weight(const double* weights, std::size_t n, double r);

// A sample drawn with probability proportional to its weight, by engine. When every weight
// is a whole number (and their total is exact in a double), the draw is a position in
// [0, total) taken as random_sample takes one, and the sample whose run of positions holds
// it: a sample of weight w is then drawn exactly as w copies of it would be.
std::size_t weighted_sample(const double* weights, std::size_t n, std::mt19937& engine);
// The same draw by engine, or by a generator freshly seeded from the random device when
// engine is null.
std::size_t weighted_sample(const double* weights, std::size_t n, std::mt19937* engine);

// The column-major n x m matrix X as n contiguous rows of m values.
inline std::vector<double> to_rows(const std::vector<double>& X, std::size_t n, std::size_t m) {
    return to_row_major(MatrixView::column_major(X.data(), n, m));
}
// k contiguous rows of m values back to the column-major layout.
inline std::vector<double> rows_to_columns(const std::vector<double>& rows, std::size_t k,
                                           std::size_t m) {
    return to_column_major(MatrixView(rows.data(), k, m, static_cast<std::ptrdiff_t>(m), 1));
}

// Per-cluster sums and counts of samples (rows of m values), taken over a fixed division
// of the n samples into chunks that are dealt to a few groups. Each group sums its chunks
// in order and the groups are added in order, so the means never depend on scheduling.
// Few groups bound the memory when k * m is large.
class ClusterSums {
  public:
    // weights, when given, are the n samples' weights: the sums are weighted and the counts
    // are sums of weights.
    ClusterSums(std::size_t n, std::size_t m, std::size_t k, const double* weights = nullptr);

    // Calls body(group, begin, end) for every chunk [begin, end): the groups in parallel,
    // the chunks of one group in increasing order.
    template <typename Body>
    void for_each_chunk(Body&& body) const;
    // Adds sample i (its row of m values) with its label to the partial sums of a group.
    // Only the task running that group may call it.
    void add(std::size_t group, std::size_t label, std::size_t i, const double* row) {
        double* sums = sums_.partial(group);
        double* out = sums + label * m_;
        if (weights_ == nullptr) {
            sums[k_ * m_ + label] += 1.0;
            for (std::size_t j = 0; j < m_; ++j) out[j] += row[j];
            return;
        }
        const double w = weights_[i];
        sums[k_ * m_ + label] += w;
        for (std::size_t j = 0; j < m_; ++j) out[j] += w * row[j];
    }
    void clear() { sums_.clear(); }
    // The means as k rows of m values. An empty cluster (of no weight) receives a random
    // row of Xr, drawn as random_sample draws with engine, or by weight when there are
    // weights; or, when labels are given (those the sums were taken with, under the
    // column-major centroids), the next of the samples farthest from their centroids, which
    // then leaves its own cluster with its weight.
    std::vector<double> means(const double* Xr, std::mt19937* engine,
                              const std::int32_t* labels = nullptr,
                              const double* centroids = nullptr) const;

  private:
    static constexpr std::size_t kChunk = 8192;
    std::size_t n_, m_, k_;
    const double* weights_;
    GroupedSum sums_;  // per group: k * m sums, then k counts
};

template <typename Body>
void ClusterSums::for_each_chunk(Body&& body) const {
    sums_.for_each_chunk(std::forward<Body>(body));
}

}  // namespace tessark::kmeans_steps
