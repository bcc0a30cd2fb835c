/*
 * Fits k-means on rows read through RowReader, so one body of code serves the dense and sparse
 * views instantiated at the end. A fit checks its input, takes or seeds the centroids, then
 * alternates assignment and mean updates until the labels repeat, the centroids move no more than
 * the tolerance, or the iteration limit is reached. Centroids stay feature-major during the fit,
 * because the block products take them so, and are turned into rows only for the result. Labels
 * and squared distances come from the same assignment, which is repeated after the loop unless the
 * last one already belongs to the final centroids. The nearest and distance queries reuse the same
 * block computation without a fit.
 */
#include "cluster/kmeans_lloyd_rows.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "cluster/inertia.hpp"
#include "cluster/kmeans_rows.hpp"
#include "cluster/kmeans_seeding.hpp"
#include "cluster/kmeans_steps.hpp"
#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/interrupt.hpp"
#include "core/ordered_sum.hpp"
#include "core/parallel.hpp"
#include "core/seed.hpp"

namespace tessark {
namespace {

using kmeans_rows::RowReader;

constexpr const char* kNoSamples = "KMeans: X must have at least one sample";
constexpr const char* kBadClusters =
    "KMeans: n_clusters must be at least 1 and at most the number of samples";
constexpr const char* kNotFinite = "KMeans: X contains NaN or infinity";
// Samples per chunk of the ordered cluster sums.
constexpr std::size_t kSumChunk = 8192;

// Calls take(i, d) for every sample i, d its k squared distances to the centroids (held
// feature-major: feature j of centroid c at columns[j * k + c], centre_norms their squared
// norms), taken as |x|^2 - 2 x.c + |c|^2 and floored at zero. norms holds every |x|^2, or
// is empty to have them taken here. Blocks of rows run in parallel, each with one
// single-threaded product, so no value depends on the threads.
template <typename Reader, typename Take>
void for_each_sample_distances(const Reader& X, const std::vector<double>& norms,
                               const double* columns, const std::vector<double>& centre_norms,
                               Take&& take) {
    const std::size_t k = centre_norms.size();
    // Rounds up, so a last partial block is counted: one row more than kRowBlock gives two blocks,
    // the second with len 1.
    const std::size_t blocks = (X.n() + kRowBlock - 1) / kRowBlock;
    // Set once around the loop: switching OpenBLAS's threads per task costs more than a
    // block's work.
    const blas::SingleThreaded single_threaded_blas;
    parallel_for(0, blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
        // Both buffers belong to one task and are reused for its blocks, so tasks running in
        // parallel share no scratch memory.
        std::vector<double> scratch(X.scratch_size());
        std::vector<double> products(kRowBlock * k);
        for (std::size_t b = first_block; b < last_block; ++b) {
            const std::size_t first = b * kRowBlock;
            const std::size_t len = std::min(kRowBlock, X.n() - first);
            X.products(first, len, columns, k, products.data(), scratch.data());
            for (std::size_t s = 0; s < len; ++s) {
                const std::size_t i = first + s;
                const double xn = norms.empty() ? X.squared_norm(i) : norms[i];
                double* d = products.data() + s * k;
                // The distances overwrite the products in place: for x = 3 and c = 1 the product 3
                // becomes 9 - 6 + 1 = 4. When x lies very close to c the terms nearly cancel and
                // rounding can leave a small negative number; the floor keeps the later square
                // roots and the inertia valid.
                for (std::size_t c = 0; c < k; ++c)
                    d[c] = std::max(xn - 2.0 * d[c] + centre_norms[c], 0.0);
                // d points into the reused product buffer, so take must use or copy the values
                // before it returns. It is called from several threads and must write only to
                // places that belong to sample i.
                take(i, static_cast<const double*>(d));
            }
        }
    });
}

std::vector<double> squared_norms_of_columns(const std::vector<double>& columns, std::size_t k,
                                             std::size_t m) {
    std::vector<double> norms(k, 0.0);
    // Goes feature by feature so that the inner loop runs along contiguous memory in this layout.
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t c = 0; c < k; ++c) norms[c] += columns[j * k + c] * columns[j * k + c];
    return norms;
}

// labels[i] <- the first centroid of least squared distance, squared[i] <- that distance.
template <typename Reader>
void assign(const Reader& X, const std::vector<double>& norms, const std::vector<double>& columns,
            std::size_t k, std::int32_t* labels, double* squared) {
    const std::vector<double> centre_norms = squared_norms_of_columns(columns, k, X.m());
    for_each_sample_distances(X, norms, columns.data(), centre_norms,
                              [&](std::size_t i, const double* d) {
                                  // The strict comparison leaves ties with the lower index:
                                  // distances 4, 1, 1 give label 1. Label comparisons between
                                  // iterations rely on ties being settled the same way each time.
                                  std::size_t best = 0;
                                  for (std::size_t c = 1; c < k; ++c)
                                      if (d[c] < d[best]) best = c;
                                  labels[i] = static_cast<std::int32_t>(best);
                                  if (squared != nullptr) squared[i] = d[best];
                              });
}

// The k rows of m values as the feature-major layout, and back.
std::vector<double> columns_of_rows(const double* rows, std::size_t k, std::size_t m) {
    // With k = 2 and m = 3, rows a0 a1 a2 b0 b1 b2 become a0 b0 a1 b1 a2 b2.
    std::vector<double> columns(k * m);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t j = 0; j < m; ++j) columns[j * k + c] = rows[c * m + j];
    return columns;
}

std::vector<double> rows_of_columns(const std::vector<double>& columns, std::size_t k,
                                    std::size_t m) {
    std::vector<double> rows(k * m);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t j = 0; j < m; ++j) rows[c * m + j] = columns[j * k + c];
    return rows;
}

// Null means unweighted and passes. Single zero weights are allowed, but at least one must be
// positive, because the total weight is a divisor in mean_variance.
void require_usable_weights(const double* weights, std::size_t n) {
    if (weights == nullptr) return;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        require(std::isfinite(weights[i]) && weights[i] >= 0.0,
                "KMeans: sample weights must be finite and not negative");
        any = any || weights[i] > 0.0;
    }
    require(any, "KMeans: sample weights must not all be zero");
}

// The mean over the features of their (weighted) variances, summed in a fixed order.
template <typename Reader>
double mean_variance(const Reader& X, const double* weights) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    if (m == 0) return 0.0;
    // Each group holds 2 * m numbers: the weighted sums of the features, then the weighted sums of
    // their squares.
    GroupedSum moments(n, kSumChunk, 2 * m);
    moments.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        double* partial = moments.partial(group);
        for (std::size_t i = begin; i < end; ++i)
            X.add_row(i, kmeans_steps::weight_of(weights, i), partial, partial + m);
    });
    const std::vector<double> total = moments.total();
    double weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) weight += kmeans_steps::weight_of(weights, i);
    double sum = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double mean = total[j] / weight;
        // Mean of the squares minus square of the mean: unweighted values 1 and 3 give totals 4
        // and 10, so 5 - 2 * 2 = 1. Rounding can take a constant feature slightly below zero,
        // hence the floor.
        sum += std::max(total[m + j] / weight - mean * mean, 0.0);
    }
    return sum / static_cast<double>(m);
}

// The `count` samples farthest from their centroids (squared distances given), farthest
// first, ties to the lower index; samples of zero weight last.
std::vector<std::size_t> farthest(const std::vector<double>& squared, const double* weights,
                                  std::size_t count) {
    std::vector<std::size_t> order(squared.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    count = std::min(count, order.size());
    // The weight test comes before the distance: squared distances 9, 4, 9 with weights 0, 1, 1
    // give the order 2, 1, 0. The final index test makes the order total, so the partial sort has
    // a single possible outcome.
    const auto before = [&](std::size_t a, std::size_t b) {
        const bool za = weights != nullptr && !(weights[a] > 0.0);
        const bool zb = weights != nullptr && !(weights[b] > 0.0);
        if (za != zb) return zb;
        if (squared[a] != squared[b]) return squared[a] > squared[b];
        return a < b;
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
                      order.end(), before);
    order.resize(count);
    return order;
}

}  // namespace

// The input checks come before any seeding or iteration, so bad input is refused before the costly
// work starts. The initial centroids, when given, are read as k rows of m values.
template <typename View>
RowKMeansResult kmeans_rows_fit(const View& data, const RowKMeansSettings& settings) {
    const RowReader<View> X(data);
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t k = settings.n_clusters;
    const double* const w = settings.weights;
    require(n != 0, kNoSamples);
    require(k >= 1 && k <= n, kBadClusters);
    require_usable_weights(w, n);
    std::vector<double> norms;
    const bool finite = kmeans_rows::squared_norms(X, norms);
    require(finite, kNotFinite);
    require_seed(settings.seed);
    // Seeding and the later replacement of weightless clusters draw from this one engine, so
    // adding, dropping or reordering draws changes the result for a given seed.
    std::mt19937 engine = engine_for_seed(settings.seed);
    // Scaling by the mean variance makes the tolerance relative to the spread of the data. With a
    // tolerance of zero the shift test stops the loop only when no centroid moved at all.
    const double tol = settings.tol > 0.0 ? settings.tol * mean_variance(X, w) : 0.0;

    std::vector<double> centroids =
        settings.initial != nullptr
            ? columns_of_rows(settings.initial, k, m)
            : greedy_kmeans_plus_plus(
                  data, k, settings.trials > 0 ? settings.trials : greedy_seeding_trials(k), engine,
                  w, kNotFinite);

    std::vector<std::int32_t> labels(n, -1);
    std::vector<std::int32_t> new_labels(n, -1);
    std::vector<double> squared(n);
    std::vector<double> next(k * m);
    bool labels_current = false;
    std::size_t updates = settings.max_iter;
    for (std::size_t t = 0; t < settings.max_iter; ++t) {
        check_interrupt();
        assign(X, norms, centroids, k, new_labels.data(), squared.data());
        // Equal labels mean that the centroids in hand were already built from this assignment, so
        // the update is skipped. If this is found at t = 3, the updates of t = 0, 1 and 2 were
        // made and the count is 3. new_labels and squared then already fit the final centroids.
        if (t > 0 && new_labels == labels) {
            labels_current = true;
            updates = t;
            break;
        }
        // From here labels holds the current assignment, and new_labels is only a buffer for the
        // next one to overwrite.
        labels.swap(new_labels);
        // Per cluster: the weighted sum of its rows (k rows of m values), then its weight.
        GroupedSum grouped(n, kSumChunk, k * m + k);
        grouped.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
            double* partial = grouped.partial(group);
            for (std::size_t i = begin; i < end; ++i) {
                const auto c = static_cast<std::size_t>(labels[i]);
                const double wi = kmeans_steps::weight_of(w, i);
                partial[k * m + c] += wi;
                X.add_row(i, wi, partial + c * m);
            }
        });
        std::vector<double> sums = grouped.total();
        double* const counts = sums.data() + k * m;
        // Empty clusters take the samples farthest from their centroids, which leave their
        // own clusters with their weight.
        std::vector<std::size_t> empty;
        // Tests weight rather than membership, so a cluster holding only samples of zero weight
        // counts as empty too.
        for (std::size_t c = 0; c < k; ++c)
            if (!(counts[c] > 0.0)) empty.push_back(c);
        if (!empty.empty()) {
            const std::vector<std::size_t> far = farthest(squared, w, empty.size());
            for (std::size_t e = 0; e < far.size(); ++e) {
                const auto from = static_cast<std::size_t>(labels[far[e]]);
                const double wi = kmeans_steps::weight_of(w, far[e]);
                // A sample of weight 2 taken from a cluster of weight 5 leaves weight 3 there, and
                // the new cluster gets the sum 2x with weight 2, whose mean is x. A sample of zero
                // weight is held with 1 instead, so that the division below still yields x, while
                // its old cluster loses nothing.
                const double held = wi > 0.0 ? wi : 1.0;
                double* target = sums.data() + empty[e] * m;
                X.copy_row(far[e], target);
                for (std::size_t j = 0; j < m; ++j) target[j] *= held;
                X.add_row(far[e], -wi, sums.data() + from * m);
                counts[empty[e]] = held;
                counts[from] -= wi;
            }
        }
        std::vector<double> row(m);
        for (std::size_t c = 0; c < k; ++c) {
            // Relocation may have taken the last weight of a donor cluster, for example 2 - 2 = 0.
            // Such a cluster gets a randomly drawn sample, which also avoids dividing by zero.
            if (!(counts[c] > 0.0)) {
                const std::size_t s = w != nullptr ? kmeans_steps::weighted_sample(w, n, engine)
                                                   : kmeans_steps::random_sample(n, &engine);
                X.copy_row(s, row.data());
                for (std::size_t j = 0; j < m; ++j) next[j * k + c] = row[j];
            } else {
                const double inv = 1.0 / counts[c];
                for (std::size_t j = 0; j < m; ++j) next[j * k + c] = inv * sums[c * m + j];
            }
        }
        // The sum of squared movements over all centroids, taken before the swap while both the
        // old and the new positions are available.
        double shift = 0.0;
        for (std::size_t c = 0; c < k; ++c) {
            double sq = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                const double diff = centroids[j * k + c] - next[j * k + c];
                sq += diff * diff;
            }
            shift += sq;
        }
        centroids.swap(next);
        if (shift <= tol) {
            updates = t + 1;
            break;
        }
    }
    // After a stop by shift or by the iteration limit, the last labels and distances belong to the
    // centroids before the final update, so they are taken again. With max_iter = 0 this is the
    // only assignment, made to the starting centroids.
    if (!labels_current) assign(X, norms, centroids, k, new_labels.data(), squared.data());
    // Finite samples do not guarantee finite centroids: a weight of 1e200 times a value of 1e150
    // overflows in the sums.
    require_finite_learned(centroids, "KMeans", "centroids");
    RowKMeansResult result;
    result.inertia = sum_in_blocks(n, [&](std::size_t begin, std::size_t len) {
        double total = 0.0;
        for (std::size_t i = begin; i < begin + len; ++i)
            total += kmeans_steps::weight_of(w, i) * squared[i];
        return total;
    });
    result.centroids = rows_of_columns(centroids, k, m);
    // new_labels, not labels, matches the final centroids and the distances summed into the
    // inertia.
    result.labels = std::move(new_labels);
    result.n_iter = static_cast<std::int32_t>(updates);
    return result;
}

// Takes centroids as k rows of m values. The empty norms make each |x|^2 be computed during the
// pass, and squared may be null when only the labels are needed.
template <typename View>
void kmeans_rows_nearest(const View& data, const double* centroids, std::size_t k,
                         std::int32_t* labels, double* squared) {
    const RowReader<View> X(data);
    assign(X, {}, columns_of_rows(centroids, k, X.m()), k, labels, squared);
}

// Writes plain distances, not squared ones, with sample i and centroid c at out[i * k + c]; out
// must hold n * k values.
template <typename View>
void kmeans_rows_distances(const View& data, const double* centroids, std::size_t k, double* out) {
    const RowReader<View> X(data);
    const std::vector<double> columns = columns_of_rows(centroids, k, X.m());
    for_each_sample_distances(X, {}, columns.data(), squared_norms_of_columns(columns, k, X.m()),
                              [&](std::size_t i, const double* d) {
                                  for (std::size_t c = 0; c < k; ++c)
                                      out[i * k + c] = std::sqrt(d[c]);
                              });
}

// The templates are defined in this source file, so other sources can link only against the view
// types instantiated here. A new view type needs its own line below.
#define TESSARK_KMEANS_ROWS(View)                                                             \
    template RowKMeansResult kmeans_rows_fit(const View&, const RowKMeansSettings&);          \
    template void kmeans_rows_nearest(const View&, const double*, std::size_t, std::int32_t*, \
                                      double*);                                               \
    template void kmeans_rows_distances(const View&, const double*, std::size_t, double*);
TESSARK_KMEANS_ROWS(MatrixView)
TESSARK_KMEANS_ROWS(FloatMatrixView)
TESSARK_KMEANS_ROWS(SparseView<float>)
TESSARK_KMEANS_ROWS(SparseView<double>)
#undef TESSARK_KMEANS_ROWS

}  // namespace tessark
