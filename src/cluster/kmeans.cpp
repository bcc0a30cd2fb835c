#include "cluster/kmeans.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "cluster/distance.hpp"
#include "cluster/inertia.hpp"
#include "cluster/kdtree.hpp"
#include "cluster/kmeans_seeding.hpp"
#include "cluster/kmeans_steps.hpp"
#include "core/checks.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "core/seed.hpp"

namespace tessark {
namespace {

constexpr const char* kNoSamples = "KMeans: X must have at least one sample";
constexpr const char* kBadClusters =
    "KMeans: n_clusters must be at least 1 and at most the number of samples";
constexpr const char* kSizeMismatch = "KMeans: X must hold n * m values";
constexpr const char* kNotFinite = "KMeans: X contains NaN or infinity";
constexpr const char* kNotFitted = "KMeans: the model is not fitted yet; call fit first";
constexpr const char* kFeatureMismatch =
    "KMeans: X has a different number of features than the data the model was fitted on";
constexpr PredictMessages kPredictMessages{nullptr, kFeatureMismatch, kSizeMismatch, kNotFitted,
                                           kNotFinite};

// A k-d tree of k points in m dimensions has about log2(k) levels, each splitting on one
// coordinate; it prunes much of its search only when k is large against 2^m. Otherwise
// a query visits nearly every node, and the vectorised scan is far cheaper.
bool tree_search_pays(std::size_t k, std::size_t m) {
    return m < 32 && k > (std::size_t(1) << m);
}

// Calls take(i, d) in parallel for every sample i of X, d its squared distance to centroid c
// of the k column-major centroids. Rows that lie packed are read one by one; otherwise
// blocks of columns, read in place or gathered. Both sum the features in order from 0.0,
// so d does not depend on the layout.
template <typename Take>
void for_each_distance_to(const MatrixView& X, const double* centroids, std::size_t k,
                          std::size_t c, Take&& take) {
    const std::size_t m = X.m();
    if (X.packed_rows()) {
        std::vector<double> point(m);
        for (std::size_t j = 0; j < m; ++j) point[j] = centroids[j * k + c];
        parallel_for(0, X.n(), 2048, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) {
                take(i, row_sq_distance(X.data() + i * m, point.data(), m));
            }
        });
        return;
    }
    for_each_column_block(
        X, kDistanceBlock,
        [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
            double d[kDistanceBlock];
            block_sq_distances(cols, ld, m, 0, len, centroids + c, k, d);
            for (std::size_t t = 0; t < len; ++t) take(first + t, d[t]);
        });
}

}  // namespace

void KMeans::fit(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require(n != 0, kNoSamples);
    require(n_clusters_ >= 1 && static_cast<std::size_t>(n_clusters_) <= n, kBadClusters);
    require(holds_exactly(X, n, m), kSizeMismatch);
    fit(MatrixView::column_major(X.data(), n, m), {});
}

void KMeans::fit(const MatrixView& X, const std::vector<double>& /*y*/) {
    fit_and_label(X, nullptr, nullptr);
}

void KMeans::fit_labelled(const MatrixView& X, KMeansTrainingLabels& out, const double* weights) {
    KMeansTrainingLabels result;
    fit_and_label(X, &result, weights);
    out = std::move(result);
}

void KMeans::fit_and_label(const MatrixView& X, KMeansTrainingLabels* out, const double* weights) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n != 0, kNoSamples);
    require(n_clusters_ >= 1 && static_cast<std::size_t>(n_clusters_) <= n, kBadClusters);
    // The greedy seeding checks X in the pass that takes the samples' norms.
    const bool seeding_checks = seeding_ == KMeansSeeding::GREEDY || weights != nullptr;
    if (!seeding_checks) require(all_finite(X), kNotFinite);
    if (weights != nullptr) {
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            require(std::isfinite(weights[i]) && weights[i] >= 0.0,
                    "KMeans: sample weights must be finite and not negative");
            any = any || weights[i] > 0.0;
        }
        require(any, "KMeans: sample weights must not all be zero");
    }
    // The weights are read by every step of this fit, and by no later call.
    struct WeightsInUse {
        const double*& slot;
        std::vector<std::uint32_t>& nearest;
        ~WeightsInUse() {
            slot = nullptr;
            nearest = std::vector<std::uint32_t>();
        }
    } in_use{weights_, seed_nearest_};
    weights_ = weights;
    if (algorithm_ != KMeansAlgorithm::STANDARD && algorithm_ != KMeansAlgorithm::ELKAN &&
        algorithm_ != KMeansAlgorithm::HAMERLY) {
        throw std::runtime_error("KMeans: unknown algorithm");
    }
    std::mt19937 seeded;
    std::mt19937* const engine = random_seed_ >= 0 ? &seeded : nullptr;
    if (engine != nullptr) seeded.seed(static_cast<std::uint32_t>(random_seed_));

    // The iterations work on the members; a fit that fails or is stopped part-way puts the
    // previous model back.
    std::vector<double> previous = centroids_;
    const std::size_t previous_features = n_features_;
    const bool previous_initialized = initialized_;
    try {
        // The standard iteration sums the samples feature by feature, the accelerated ones
        // sample by sample: each reads X in place when it lies that way, else one copy. The
        // seeding reads columns, from the standard iteration's copy when it has one.
        const bool standard = algorithm_ == KMeansAlgorithm::STANDARD;
        std::vector<double> copy;
        MatrixView data = X;
        if (standard && !X.packed_columns()) {
            copy = to_column_major(X);
            data = MatrixView::column_major(copy.data(), n, m);
        }
        initialize_centroids(data, engine);
        initialized_ = true;
        std::int32_t iterations = 0;
        if (standard) {
            iterations = run_standard(data.data(), n, m, engine, out);
        } else {
            if (!X.packed_rows()) copy = to_row_major(X);
            const double* rows = X.packed_rows() ? X.data() : copy.data();
            // The accelerated iterations find the labels by full scans; the k-d tree breaks
            // exact ties its own way, so with it the labels take a pass of their own.
            KMeansTrainingLabels* const scanned = use_kdtree_ ? nullptr : out;
            iterations = algorithm_ == KMeansAlgorithm::ELKAN
                             ? run_elkan(rows, n, m, engine, scanned)
                             : run_hamerly(rows, n, m, engine, scanned);
            if (out != nullptr && scanned == nullptr) {
                out->labels.resize(n);
                assign(X, out->labels);
                out->inertia = inertia(X, centroids_.data(), static_cast<std::size_t>(n_clusters_),
                                       out->labels.data(), weights_);
            }
        }
        // Means of finite values overflow when their sum does.
        require_finite_learned(centroids_, "KMeans", "centroids");
        n_iter_ = iterations;
    } catch (...) {
        centroids_.swap(previous);
        n_features_ = previous_features;
        initialized_ = previous_initialized;
        throw;
    }
}

void KMeans::set_random_seed(std::int64_t seed) {
    require_seed(seed);
    random_seed_ = seed;
}

void KMeans::set_greedy_seeding(std::size_t trials) {
    seeding_ = KMeansSeeding::GREEDY;
    greedy_trials_ = trials;
}

void KMeans::set_initial_centroids(std::vector<double> rows, std::size_t k, std::size_t m) {
    require(rows.size() == k * m, "KMeans: the initial centroids must hold k * m values");
    seeding_ = KMeansSeeding::GIVEN;
    initial_rows_ = std::move(rows);
    initial_k_ = k;
    initial_m_ = m;
}

void KMeans::initialize_centroids(const MatrixView& X, std::mt19937* seeded) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const auto k = static_cast<std::size_t>(n_clusters_);
    if (seeding_ == KMeansSeeding::GIVEN) {
        require(initial_k_ == k && initial_m_ == m,
                "KMeans: the initial centroids do not match n_clusters and X's features");
        centroids_ = kmeans_steps::rows_to_columns(initial_rows_, k, m);
        n_features_ = m;
        return;
    }
    // With weights, one-draw k-means++ is the greedy seeding with a single candidate, which
    // draws by weight.
    if (seeding_ == KMeansSeeding::GREEDY || weights_ != nullptr) {
        std::mt19937 fresh;
        if (seeded == nullptr) fresh.seed(std::random_device()());
        const std::size_t trials = seeding_ != KMeansSeeding::GREEDY ? 1
                                   : greedy_trials_ > 0              ? greedy_trials_
                                                                     : greedy_seeding_trials(k);
        centroids_ = greedy_kmeans_plus_plus(
            X, k, trials, seeded != nullptr ? *seeded : fresh, weights_, kNotFinite,
            algorithm_ == KMeansAlgorithm::HAMERLY ? &seed_nearest_ : nullptr);
        n_features_ = m;
        return;
    }
    centroids_.assign(k * m, 0.0);
    n_features_ = m;
    const auto copy_sample = [&](std::size_t s, std::size_t c) {
        for (std::size_t j = 0; j < m; ++j) centroids_[j * k + c] = X(s, j);
    };

    std::mt19937 fresh;
    if (seeded == nullptr) fresh.seed(std::random_device()());
    std::mt19937& engine = seeded != nullptr ? *seeded : fresh;
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
    copy_sample(first, 0);

    // D[i]: squared distance from sample i to its nearest chosen seed.
    std::vector<double> D(n);
    for_each_distance_to(X, centroids_.data(), k, 0, [&D](std::size_t i, double d) { D[i] = d; });
    for (std::size_t c = 1; c < k; ++c) {
        check_interrupt();
        const double total = parallel_reduce(
            0, n, 4096, 0.0,
            [&D](std::size_t b, std::size_t e, double acc) {
                for (std::size_t i = b; i < e; ++i) acc += D[i];
                return acc;
            },
            [](double a, double b) { return a + b; });
        // Distances that overflowed leave no interval to draw from; the walk below then
        // stops at the first sample whose distance overflowed.
        const double r = std::isfinite(total)
                             ? std::uniform_real_distribution<double>(0.0, total)(engine)
                             : total;
        std::size_t picked = 0;
        double running = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            running += D[i];
            if (running >= r) {
                picked = i;
                break;
            }
        }
        copy_sample(picked, c);
        for_each_distance_to(X, centroids_.data(), k, c, [&D](std::size_t i, double d) {
            if (!(d >= D[i])) D[i] = d;
        });
    }
}

void KMeans::assign(const MatrixView& X, std::vector<std::int32_t>& labels,
                    const double* rows) const {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const auto k = static_cast<std::size_t>(n_clusters_);
    // A sample whose every distance overflowed or is NaN would stay unlabelled; it goes
    // to cluster 0 so that every label names a cluster.
    if (use_kdtree_) {
        const std::vector<double> points = kmeans_steps::to_rows(centroids_, k, m);
        const KDTree tree(points, k, m);
        const bool rows_in_place = X.col_stride() == 1;
        const auto search = [&](std::size_t i, std::vector<double>& gathered) {
            const double* query = nullptr;
            if (rows != nullptr) {
                query = rows + i * m;
            } else if (rows_in_place) {
                query = X.at(i, 0);
            } else {
                gathered.resize(m);
                gather_rows(X, i, 1, gathered.data());
                query = gathered.data();
            }
            double best_sq = 0.0;
            const std::int32_t c = tree.nearest(query, best_sq);
            labels[i] = c < 0 ? 0 : c;
        };
        if (tree_search_pays(k, m)) {
            parallel_for(0, n, 1024, [&](std::size_t b, std::size_t e) {
                std::vector<double> gathered;
                for (std::size_t i = b; i < e; ++i) search(i, gathered);
            });
            return;
        }
        // The tree answers with the point of smallest squared distance, each distance the
        // same in-order sum as the scan's, and among exact ties with the one its search
        // meets first. Where it cannot prune, the scan finds that point faster; the tree
        // is asked only about the samples with a tie, and its search order settles them.
        for_each_column_block(
            X, kDistanceBlock,
            [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
                std::uint8_t tied[kDistanceBlock];
                block_nearest(cols, ld, m, 0, len, centroids_.data(), k, labels.data() + first,
                              tied);
                std::vector<double> gathered;
                for (std::size_t t = 0; t < len; ++t) {
                    if (tied[t] != 0) search(first + t, gathered);
                }
            });
        return;
    }
    for_each_column_block(
        X, kDistanceBlock,
        [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
            std::int32_t* out = labels.data() + first;
            block_nearest(cols, ld, m, 0, len, centroids_.data(), k, out);
            for (std::size_t t = 0; t < len; ++t) {
                if (out[t] < 0) out[t] = 0;
            }
        });
}

void KMeans::relocate_empty(const MatrixView& X, const std::vector<std::int32_t>& labels,
                            std::vector<double>& sums, std::vector<double>& counts) const {
    const auto k = static_cast<std::size_t>(n_clusters_);
    std::vector<std::size_t> empty;
    for (std::size_t c = 0; c < k; ++c)
        if (!(counts[c] > 0.0)) empty.push_back(c);
    if (empty.empty()) return;
    const std::vector<std::size_t> far = kmeans_steps::farthest_samples(
        X, labels.data(), centroids_.data(), k, empty.size(), weights_);
    for (std::size_t e = 0; e < far.size(); ++e) {
        const auto from = static_cast<std::size_t>(labels[far[e]]);
        // A sample of zero weight (there are fewer weighted samples than clusters) still
        // gives the empty cluster its place, with no weight taken from another.
        const double w = kmeans_steps::weight_of(weights_, far[e]);
        const double held = w > 0.0 ? w : 1.0;
        for (std::size_t j = 0; j < X.m(); ++j) {
            sums[j * k + empty[e]] = held * X(far[e], j);
            sums[j * k + from] -= w * X(far[e], j);
        }
        counts[empty[e]] = held;
        counts[from] -= w;
    }
}

std::int32_t KMeans::run_standard(const double* X, std::size_t n, std::size_t m,
                                  std::mt19937* engine, KMeansTrainingLabels* out) {
    const auto k = static_cast<std::size_t>(n_clusters_);
    std::vector<std::int32_t> labels(n, -1);
    std::vector<std::int32_t> new_labels(n, -1);
    std::vector<double> sums(k * m);
    std::vector<double> counts(k);  // sums of weights
    const double* const w = weights_;
    // The tree is queried with one sample at a time: a row-major copy, made once, keeps
    // each query's features together.
    const std::vector<double> rows = use_kdtree_ && tree_search_pays(k, m) && max_iter_ > 0
                                         ? to_row_major(MatrixView::column_major(X, n, m))
                                         : std::vector<double>();
    const MatrixView view = MatrixView::column_major(X, n, m);
    const double* const queries = use_kdtree_ ? rows.data() : nullptr;
    // new_labels hold the labels under the current centroids only when no update followed
    // the last assignment: the loop then stops on unchanged labels.
    bool labels_current = false;
    std::int32_t updates = std::max(max_iter_, 0);
    for (std::int32_t t = 0; t < max_iter_; ++t) {
        check_interrupt();
        assign(view, new_labels, queries);
        // Unchanged labels would give the same centroids again.
        if (t > 0 && new_labels == labels) {
            labels_current = true;
            updates = t;
            break;
        }
        labels.swap(new_labels);

        // Sums in sample order. Each feature's row of sums is its own, so the features can
        // be summed in parallel without changing any addition's order.
        std::fill(counts.begin(), counts.end(), 0.0);
        if (w == nullptr) {
            for (std::size_t i = 0; i < n; ++i) counts[static_cast<std::size_t>(labels[i])] += 1.0;
        } else {
            for (std::size_t i = 0; i < n; ++i) counts[static_cast<std::size_t>(labels[i])] += w[i];
        }
        std::fill(sums.begin(), sums.end(), 0.0);
        parallel_for(0, (m + 1) / 2, 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; ++p) {
                // Two features a pass: one read of the labels feeds two independent chains
                // of additions, and the passes stay many enough to share out evenly.
                const std::size_t j = 2 * p;
                double* s0 = sums.data() + j * k;
                const double* col0 = X + j * n;
                if (j + 1 == m) {
                    if (w == nullptr) {
                        for (std::size_t i = 0; i < n; ++i) s0[labels[i]] += col0[i];
                    } else {
                        for (std::size_t i = 0; i < n; ++i) s0[labels[i]] += w[i] * col0[i];
                    }
                    continue;
                }
                double* s1 = s0 + k;
                const double* col1 = col0 + n;
                if (w == nullptr) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const auto c = static_cast<std::size_t>(labels[i]);
                        s0[c] += col0[i];
                        s1[c] += col1[i];
                    }
                } else {
                    for (std::size_t i = 0; i < n; ++i) {
                        const auto c = static_cast<std::size_t>(labels[i]);
                        s0[c] += w[i] * col0[i];
                        s1[c] += w[i] * col1[i];
                    }
                }
            }
        });
        if (relocate_farthest_) relocate_empty(view, labels, sums, counts);
        for (std::size_t c = 0; c < k; ++c) {
            if (!(counts[c] > 0.0)) {
                const std::size_t s = w != nullptr ? kmeans_steps::weighted_sample(w, n, engine)
                                                   : kmeans_steps::random_sample(n, engine);
                for (std::size_t j = 0; j < m; ++j) sums[j * k + c] = X[j * n + s];
            } else {
                const double inv = 1.0 / counts[c];
                for (std::size_t j = 0; j < m; ++j) sums[j * k + c] = inv * sums[j * k + c];
            }
        }
        // Total movement: the sum of every centroid's distance moved (or of its square).
        double shift = 0.0;
        for (std::size_t c = 0; c < k; ++c) {
            double sq = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                const double diff = centroids_[j * k + c] - sums[j * k + c];
                sq += diff * diff;
            }
            shift += squared_shift_ ? sq : std::sqrt(sq);
        }
        centroids_.swap(sums);
        if (squared_shift_ ? shift <= tol_ : !(shift >= tol_)) {
            updates = t + 1;
            break;
        }
    }
    if (out != nullptr) {
        if (!labels_current) assign(view, new_labels, queries);
        out->inertia = inertia(view, centroids_.data(), k, new_labels.data(), w);
        out->labels = std::move(new_labels);
    }
    return updates;
}

std::vector<double> KMeans::predict(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require(holds_exactly(X, n, m), kSizeMismatch);
    return predict(MatrixView::column_major(X.data(), n, m));
}

std::vector<double> KMeans::predict(const MatrixView& X) {
    require_predict_input(initialized_, X, n_features_, kPredictMessages);
    std::vector<std::int32_t> labels(X.n());
    assign(X, labels);
    return std::vector<double>(labels.begin(), labels.end());
}

std::vector<double> KMeans::transform(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require(holds_exactly(X, n, m), kSizeMismatch);
    return transform(MatrixView::column_major(X.data(), n, m));
}

std::vector<double> KMeans::transform(const MatrixView& X) {
    require_predict_input(initialized_, X, n_features_, kPredictMessages);
    const std::size_t m = X.m();
    const auto k = static_cast<std::size_t>(n_clusters_);
    std::vector<double> out(X.n() * k);
    for_each_column_block(
        X, kDistanceBlock,
        [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
            double d[kDistanceBlock];
            for (std::size_t c = 0; c < k; ++c) {
                block_sq_distances(cols, ld, m, 0, len, centroids_.data() + c, k, d);
                for (std::size_t t = 0; t < len; ++t) out[(first + t) * k + c] = std::sqrt(d[t]);
            }
        });
    return out;
}

}  // namespace tessark
