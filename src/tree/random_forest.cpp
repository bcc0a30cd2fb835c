#include "tree/random_forest.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "core/seed.hpp"
#include "tree/binned_columns.hpp"
#include "tree/cost_complexity.hpp"
#include "tree/input_checks.hpp"
#include "tree/split_search.hpp"

namespace tessark {
namespace {

std::mt19937 seeded_engine(std::int32_t random_seed) {
    if (random_seed == -1) {
        std::random_device device("default");
        return std::mt19937(device());
    }
    return std::mt19937(static_cast<std::uint32_t>(random_seed));
}

// Times each of the n rows is drawn by count draws with replacement from the engine.
std::vector<std::int32_t> draw_rows(std::mt19937& engine, std::size_t n, std::size_t count) {
    std::vector<std::int32_t> draws(n, 0);
    for (std::size_t j = 0; j < count; ++j) {
        ++draws[draw_index(engine, static_cast<std::uint32_t>(n))];
    }
    return draws;
}

// draws of n rows repeated copies times, for the stacked copies of the rows.
std::vector<std::int32_t> tile(const std::vector<std::int32_t>& draws, std::size_t copies) {
    std::vector<std::int32_t> tiled;
    tiled.reserve(draws.size() * copies);
    for (std::size_t c = 0; c < copies; ++c) tiled.insert(tiled.end(), draws.begin(), draws.end());
    return tiled;
}

// The row weights of one tree over the stacked copies of the rows: weights tiled, times each
// output's balanced weight of the tree's draws when balanced (classes[i] is the class of
// stacked row i, K their count). Without balancing the weights are only tiled.
std::vector<double> tree_weights(const std::vector<double>& weights,
                                 const std::vector<std::int32_t>& classes, std::int32_t K,
                                 std::size_t copies, const std::vector<std::int32_t>* draws,
                                 bool balanced) {
    const std::size_t rows = weights.size();
    std::vector<double> tiled;
    tiled.reserve(rows * copies);
    if (!balanced || draws == nullptr) {
        for (std::size_t j = 0; j < copies; ++j)
            tiled.insert(tiled.end(), weights.begin(), weights.end());
        return tiled;
    }
    std::vector<double> factor(rows, 1.0);
    std::vector<double> counts(static_cast<std::size_t>(K));
    for (std::size_t j = 0; j < copies; ++j) {
        std::fill(counts.begin(), counts.end(), 0.0);
        double drawn = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::int32_t c = classes[j * rows + i];
            const double d = (*draws)[i];
            drawn += d;
            if (c >= 0 && c < K) counts[static_cast<std::size_t>(c)] += d;
        }
        const auto present = static_cast<double>(
            std::count_if(counts.begin(), counts.end(), [](double c) { return c > 0.0; }));
        for (std::size_t i = 0; i < rows; ++i) {
            const std::int32_t c = classes[j * rows + i];
            const double count = c >= 0 && c < K ? counts[static_cast<std::size_t>(c)] : 0.0;
            factor[i] *= count > 0.0 ? drawn / (present * count) : 0.0;
        }
    }
    for (std::size_t j = 0; j < copies; ++j) {
        for (std::size_t i = 0; i < rows; ++i) tiled.push_back(weights[i] * factor[i]);
    }
    return tiled;
}

// Mean class fractions of every row of X over the trees whose sample missed it (drawn[t] is
// null for a tree fitted on every row), summed in tree order; counts[i] the number of such
// trees.
void mean_out_of_bag(const std::vector<std::shared_ptr<DecisionTreeClassification>>& trees,
                     const std::vector<std::vector<bool>>& drawn, const MatrixView& X,
                     std::size_t K, std::vector<double>& fractions,
                     std::vector<std::int32_t>& counts) {
    const std::size_t n = X.n();
    fractions.assign(n * K, 0.0);
    counts.assign(n, 0);
    for_each_row_block(X, [&](std::size_t first, std::size_t count, const double* rows) {
        std::vector<std::int32_t> leaves(count);
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const DecisionTreeClassification& tree = *trees[t];
            tree.route_rows(rows, count, X.m(), leaves.data());
            const auto tree_K = static_cast<std::size_t>(tree.n_classes());
            for (std::size_t s = 0; s < count; ++s) {
                const std::size_t i = first + s;
                if (drawn[t][i]) continue;
                const double* p = tree.leaf_fractions(leaves[s]);
                for (std::size_t k = 0; k < tree_K; ++k) fractions[i * K + k] += p[k];
                ++counts[i];
            }
        }
        for (std::size_t i = first; i < first + count; ++i) {
            if (counts[i] == 0) continue;
            const double inv = 1.0 / static_cast<double>(counts[i]);
            for (std::size_t k = 0; k < K; ++k) fractions[i * K + k] *= inv;
        }
    });
}

}  // namespace

// The feature-subset seed of tree t of a forest seeded with seed: distinct trees draw
// distinct subsets.
std::int64_t tree_seed(std::int64_t seed, std::size_t t) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(t)};
    std::uint32_t value = 0;
    sequence.generate(&value, &value + 1);
    return value;
}

std::uint32_t draw_index(std::mt19937& engine, std::uint32_t n) {
    std::uint64_t product = static_cast<std::uint64_t>(engine()) * n;
    auto low = static_cast<std::uint32_t>(product);
    if (low < n) {
        const std::uint32_t threshold = (0u - n) % n;  // 2^32 mod n
        while (low < threshold) {
            product = static_cast<std::uint64_t>(engine()) * n;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<std::uint32_t>(product >> 32);
}

RandomForestClassification::RandomForestClassification(
    std::int32_t n_trees, std::int32_t max_depth, std::int32_t min_samples_leaf,
    std::int32_t min_samples_split, double min_impurity_decrease, std::int32_t max_leaf_nodes,
    std::int32_t max_bins, Criterion tree_mode, SplitAlgorithm tree_split_mode,
    std::int32_t max_features, std::int32_t n_jobs, std::int32_t random_seed)
    : n_trees_(n_trees),
      max_depth_(max_depth),
      min_samples_leaf_(min_samples_leaf),
      min_samples_split_(min_samples_split),
      min_impurity_decrease_(min_impurity_decrease),
      max_leaf_nodes_(max_leaf_nodes),
      max_bins_(max_bins),
      max_features_(max_features),
      tree_mode_(tree_mode),
      tree_split_mode_(tree_split_mode),
      n_jobs_(n_jobs),
      random_seed_(random_seed),
      engine_(seeded_engine(random_seed)) {}

void RandomForestClassification::set_sample_weights(std::vector<double> weights,
                                                    bool balanced_subsample) {
    for (const double w : weights) {
        require(std::isfinite(w) && w >= 0.0, "sample weights must be finite and not negative");
    }
    sample_weights_ = std::move(weights);
    balanced_subsample_ = balanced_subsample;
}

void RandomForestClassification::set_min_weight_fraction_leaf(double fraction) {
    require(fraction >= 0.0 && fraction <= 0.5, "min_weight_fraction_leaf must lie in [0, 0.5]");
    min_weight_fraction_leaf_ = fraction;
}

void RandomForestClassification::set_sampling(bool bootstrap, std::int64_t draws, bool out_of_bag) {
    require(draws >= 0, "the number of rows drawn per tree must not be negative");
    require(bootstrap || !out_of_bag, "out-of-bag estimates need bootstrap samples");
    bootstrap_ = bootstrap;
    draws_ = draws;
    out_of_bag_ = out_of_bag;
}

std::size_t RandomForestClassification::draws_per_tree(std::size_t n) const {
    return draws_ > 0 ? static_cast<std::size_t>(draws_) : n;
}

void RandomForestClassification::set_outputs(std::int32_t outputs) {
    require(outputs >= 1, "the number of outputs must be at least 1");
    outputs_ = outputs;
}

void RandomForestClassification::set_random_seed(std::int64_t seed) {
    require_seed(seed);
    seed_ = seed;
}

void RandomForestClassification::fit(const std::vector<double>& X, const std::vector<double>& y,
                                     std::size_t n, std::size_t m) {
    initialized_ = true;
    // Everything a tree would refuse is refused before the engine moves.
    require(n_trees_ >= 0, "n_trees must not be negative");
    check_fit_input(X, y, n, m, max_bins_, tree_mode_);
    require(n % static_cast<std::size_t>(outputs_) == 0,
            "the rows of several outputs must be whole copies: n a multiple of the outputs");
    // Each tree is given a random engine and a slot before any is grown.
    const double per_tree = sizeof(std::mt19937) +
                            sizeof(std::shared_ptr<DecisionTreeClassification>) +
                            sizeof(DecisionTreeClassification);
    require_memory(per_tree * n_trees_,
                   "n_trees = " + std::to_string(n_trees_) + " (their engines and models)");

    if (seed_ >= 0) engine_.seed(static_cast<std::uint32_t>(seed_));
    grow_trees(X, y, n, m, 0, static_cast<std::size_t>(n_trees_), {});
}

void RandomForestClassification::fit_tree_range(const std::vector<double>& X,
                                                const std::vector<double>& y, std::size_t n,
                                                std::size_t m, std::size_t first,
                                                std::size_t last) {
    require(seed_ >= 0, "fitting a range of trees needs a random seed");
    require(n_trees_ >= 0, "n_trees must not be negative");
    require(first <= last && last <= static_cast<std::size_t>(n_trees_),
            "the tree range must lie within [0, n_trees]");
    check_fit_input(X, y, n, m, max_bins_, tree_mode_);
    require(n % static_cast<std::size_t>(outputs_) == 0,
            "the rows of several outputs must be whole copies: n a multiple of the outputs");
    initialized_ = true;
    engine_.seed(static_cast<std::uint32_t>(seed_));
    grow_trees(X, y, n, m, first, last, {});
}

void RandomForestClassification::extend(const RandomForestClassification& previous,
                                        const std::vector<double>& X, const std::vector<double>& y,
                                        std::size_t n, std::size_t m) {
    require(seed_ >= 0, "adding trees needs a random seed");
    require(previous.fitted_ && static_cast<std::size_t>(previous.n_features_) == m,
            "adding trees needs a forest fitted on as many features");
    const std::size_t first = previous.trees_.size();
    require(n_trees_ >= 0 && first <= static_cast<std::size_t>(n_trees_),
            "n_trees must be at least the number of trees kept");
    check_fit_input(X, y, n, m, max_bins_, tree_mode_);
    require(n % static_cast<std::size_t>(outputs_) == 0,
            "the rows of several outputs must be whole copies: n a multiple of the outputs");
    initialized_ = true;
    engine_.seed(static_cast<std::uint32_t>(seed_));
    grow_trees(X, y, n, m, first, static_cast<std::size_t>(n_trees_), previous.trees_);
}

void RandomForestClassification::grow_trees(
    const std::vector<double>& X, const std::vector<double>& y, std::size_t n, std::size_t m,
    std::size_t first, std::size_t last,
    std::vector<std::shared_ptr<DecisionTreeClassification>> kept) {
    // All draws happen here, tree after tree (the trees before first only advance the
    // engine); each task replays its tree's draws from a copy of the engine taken where that
    // tree's draws begin, so only running tasks hold a sample.
    // A stop is honoured between two trees' draws: the draws of many trees take seconds.
    // The forest's engine is left where the stop found it, as after a failed fit.
    // With several outputs, X holds outputs_ stacked copies of the rows drawn from.
    const auto copies = static_cast<std::size_t>(outputs_);
    const std::size_t rows = n / copies;
    const std::size_t per_tree = bootstrap_ ? draws_per_tree(rows) : 0;
    const bool out_of_bag = out_of_bag_ && bootstrap_;
    std::vector<std::mt19937> kept_starts;  // of the kept trees, for their out-of-bag rows
    for (std::size_t t = 0; t < first; ++t) {
        check_interrupt();
        if (out_of_bag && t < kept.size()) kept_starts.push_back(engine_);
        for (std::size_t j = 0; j < per_tree; ++j) {
            draw_index(engine_, static_cast<std::uint32_t>(rows));
        }
    }
    const std::size_t T = last - first;
    std::vector<std::mt19937> starts;
    starts.reserve(T);
    for (std::size_t t = 0; t < T; ++t) {
        check_interrupt();
        starts.push_back(engine_);
        for (std::size_t j = 0; j < per_tree; ++j) {
            draw_index(engine_, static_cast<std::uint32_t>(rows));
        }
    }

    std::vector<std::vector<bool>> drawn(out_of_bag ? T : 0);
    std::vector<std::shared_ptr<DecisionTreeClassification>> trees(T);
    const auto make_tree = [&](std::size_t t) {
        auto tree = std::make_shared<DecisionTreeClassification>(
            max_depth_, min_samples_split_, max_bins_, tree_mode_, tree_split_mode_,
            min_samples_leaf_, max_leaf_nodes_, min_impurity_decrease_, max_features_);
        if (seed_ >= 0) tree->set_random_seed(tree_seed(seed_, first + t));
        tree->set_draw_past_constants(draw_past_constants_);
        tree->set_leaf_when_pure(leaf_when_pure_);
        tree->set_outputs(outputs_);
        tree->set_binned_search(binned_search_);
        tree->set_random_splits(random_splits_);
        tree->set_min_weight_fraction_leaf(min_weight_fraction_leaf_);
        return tree;
    };
    const bool weighted = !sample_weights_.empty();
    require(!weighted || sample_weights_.size() == rows,
            "fit: sample_weight must hold one weight per row");
    std::vector<std::int32_t> classes;
    std::int32_t K = 0;
    if (weighted && balanced_subsample_) {
        classes.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            classes[i] = class_of(y[i]);
            K = std::max(K, classes[i] + 1);
        }
    }
    // Every tree searches the same bins: X is cut once, here (with the rows' weights).
    BinnedColumns binned;
    const bool shared_bins = T > 0 && make_tree(0)->searches_bins();
    if (shared_bins) {
        if (weighted) {
            const std::vector<double> stacked =
                tree_weights(sample_weights_, classes, K, copies, nullptr, false);
            binned = bin_columns(X, n, m, max_bins_, stacked.data());
        } else {
            binned = bin_columns(X, n, m, max_bins_);
        }
    }
    const BinnedColumns* const bins = shared_bins ? &binned : nullptr;
    parallel_for(0, T, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
            trees[t] = make_tree(t);
            check_interrupt();
            if (!bootstrap_ && weighted) {
                trees[t]->fit_weighted(
                    X, y, n, m, tree_weights(sample_weights_, classes, K, copies, nullptr, false),
                    nullptr, bins);
                if (ccp_alpha_ > 0.0) trees[t]->prune(ccp_alpha_);
                continue;
            }
            if (!bootstrap_) {
                if (shared_bins) {
                    trees[t]->fit_binned(X, y, n, m, binned);
                } else {
                    trees[t]->fit(X, y, n, m);
                }
                if (ccp_alpha_ > 0.0) trees[t]->prune(ccp_alpha_);
                continue;
            }
            // The tree reads the drawn rows in place, each once with the number of times it
            // was drawn: the same tree as on the rows copied out in draw order, with a third
            // fewer rows to visit at every node.
            std::mt19937 engine = starts[t];
            std::vector<std::int32_t> draws = draw_rows(engine, rows, per_tree);
            // Balanced weights of the tree's own draws are counted before the draws are tiled;
            // the rows' own weights serve every tree as they are.
            const bool own_weights = weighted && (copies > 1 || balanced_subsample_);
            const std::vector<double> weights =
                own_weights
                    ? tree_weights(sample_weights_, classes, K, copies, &draws, balanced_subsample_)
                    : std::vector<double>();
            if (copies > 1) draws = tile(draws, copies);
            if (weighted) {
                trees[t]->fit_weighted(X, y, n, m, own_weights ? weights : sample_weights_, &draws,
                                       bins);
            } else if (shared_bins) {
                trees[t]->fit_sample_binned(X, y, n, m, draws, binned);
            } else {
                trees[t]->fit_sample(X, y, n, m, draws);
            }
            if (ccp_alpha_ > 0.0) trees[t]->prune(ccp_alpha_);
            if (out_of_bag) {
                drawn[t].resize(n);
                for (std::size_t i = 0; i < n; ++i) drawn[t][i] = draws[i] > 0;
            }
        }
    });

    // The kept trees come first, shared, not copied.
    trees.insert(trees.begin(), kept.begin(), kept.end());
    if (out_of_bag) {
        std::vector<std::vector<bool>> kept_drawn(kept_starts.size());
        for (std::size_t t = 0; t < kept_starts.size(); ++t) {
            std::vector<std::int32_t> draws = draw_rows(kept_starts[t], rows, per_tree);
            if (copies > 1) draws = tile(draws, copies);
            kept_drawn[t].resize(n);
            for (std::size_t i = 0; i < n; ++i) kept_drawn[t][i] = draws[i] > 0;
        }
        drawn.insert(drawn.begin(), kept_drawn.begin(), kept_drawn.end());
    }

    std::vector<double> oob_fractions;
    std::vector<std::int32_t> oob_counts;
    if (out_of_bag) {
        std::size_t K = 1;
        for (const auto& tree : trees) K = std::max(K, static_cast<std::size_t>(tree->n_classes()));
        mean_out_of_bag(trees, drawn, MatrixView::column_major(X.data(), n, m), K, oob_fractions,
                        oob_counts);
    }

    trees_ = std::move(trees);
    n_features_ = static_cast<std::int32_t>(m);
    fitted_ = true;
    oob_fractions_ = std::move(oob_fractions);
    oob_counts_ = std::move(oob_counts);
}

std::size_t RandomForestClassification::class_count() const {
    std::size_t K = 1;
    for (const auto& tree : trees_) K = std::max(K, static_cast<std::size_t>(tree->n_classes()));
    return K;
}

namespace {

// Samples per block: every tree routes the whole block in turn, so a block's rows and
// per-class results should stay in a core's own cache (about half a megabyte) while the trees
// pass over it, and larger blocks fetch each tree's nodes fewer times. Blocks hold whole
// groups of 64 rows (the widest the routing kernel walks at once), and there are enough of
// them to keep every thread busy.
std::size_t forest_block_rows(std::size_t n, std::size_t m, std::size_t K) {
    constexpr std::size_t kGroup = 64;
    constexpr std::size_t kCacheValues = 512 * 1024 / sizeof(double);
    const auto threads =
        static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t by_cache = kCacheValues / (m + K);
    const std::size_t by_threads = (n + 4 * threads - 1) / (4 * threads);
    const std::size_t rows = std::min({by_cache, by_threads, std::size_t{2048}});
    return std::max(kGroup, rows / kGroup * kGroup);
}

}  // namespace

// Every tree routes a whole block while its nodes are in cache; trees are visited in order, so
// sums over trees run in tree order.
template <typename PerBlock, typename PerLeaf, typename Done>
void RandomForestClassification::for_each_leaf(const MatrixView& X, std::size_t K,
                                               PerBlock per_block, PerLeaf per_leaf,
                                               Done done) const {
    const std::size_t m = X.m();
    const std::size_t block = forest_block_rows(X.n(), m, K);
    for_each_row_block(
        X,
        [&](std::size_t first, std::size_t count, const double* rows) {
            per_block(first, count, rows);
            std::vector<std::int32_t> leaves(count);
            for (const auto& tree : trees_) {
                tree->route_rows(rows, count, m, leaves.data());
                for (std::size_t s = 0; s < count; ++s) per_leaf(first + s, *tree, leaves[s]);
            }
            done(first, count);
        },
        block);
}

std::vector<double> RandomForestClassification::predict(const MatrixView& X) {
    require_predict_input(fitted_, X, static_cast<std::size_t>(n_features_), kPredictInput);
    const std::size_t n = X.n();
    // Votes are class indices below the largest class count of the trees.
    const std::size_t K = class_count();
    check_class_table(n, K, sizeof(std::uint32_t), "predict");
    std::vector<std::uint32_t> votes(n * K, 0);
    for_each_leaf(
        X, K, [&](std::size_t i, const DecisionTreeClassification& tree, std::int32_t leaf) {
            ++votes[i * K + static_cast<std::size_t>(
                                tree.nodes()[static_cast<std::size_t>(leaf)].predicted_class)];
        });
    std::vector<double> labels(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* v = &votes[i * K];
        std::size_t best = 0;  // the smallest label wins ties
        for (std::size_t k = 1; k < K; ++k) {
            if (v[k] > v[best]) best = k;
        }
        labels[i] = static_cast<double>(best);
    }
    return labels;
}

std::vector<double> RandomForestClassification::predict_proba(const std::vector<double>& X,
                                                              std::size_t n, std::size_t m) {
    return predict_proba(column_major_view(X, n, m, kPredictProbaInput.size_mismatch));
}

namespace {

// sums[k] += p[k] for the tree_K class fractions of a leaf.
inline void add_fractions(double* sums, const double* p, std::size_t tree_K) {
    for (std::size_t k = 0; k < tree_K; ++k) sums[k] += p[k];
}

}  // namespace

std::vector<double> RandomForestClassification::predict_proba(const MatrixView& X) {
    require_predict_input(fitted_, X, static_cast<std::size_t>(n_features_), kPredictProbaInput);
    const std::size_t n = X.n();
    // A tree that never saw the largest classes adds 0 for them.
    const std::size_t K = class_count();
    check_class_table(n, K, sizeof(double), "predict_proba");
    std::vector<double> result(n * K, 0.0);
    for_each_leaf(X, K,
                  [&](std::size_t i, const DecisionTreeClassification& tree, std::int32_t leaf) {
                      add_fractions(&result[i * K], tree.leaf_fractions(leaf),
                                    static_cast<std::size_t>(tree.n_classes()));
                  });
    const double inv = 1.0 / static_cast<double>(trees_.size());
    for (double& v : result) v *= inv;
    return result;
}

std::vector<std::int64_t> RandomForestClassification::predict_mean_class(
    const MatrixView& X) const {
    require_predict_input(fitted_, X, static_cast<std::size_t>(n_features_), kPredictInput);
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t K = class_count();
    check_class_table(n, K, sizeof(double), "predict");
    // The same sums in the same order as predict_proba, scaled the same way before they are
    // compared, so that the class is always that of predict_proba's largest entry.
    std::vector<double> sums(n * K, 0.0);
    std::vector<std::int64_t> best(n, 0);
    const double inv = 1.0 / static_cast<double>(trees_.size());
    // Each block is checked while it is in cache, before any tree reads it.
    const auto check_block = [m](std::size_t, std::size_t count, const double* rows) {
        require(none_infinite(rows, count * m), "predict: X contains infinity");
    };
    const auto add_leaf = [&](std::size_t i, const DecisionTreeClassification& tree,
                              std::int32_t leaf) {
        add_fractions(&sums[i * K], tree.leaf_fractions(leaf),
                      static_cast<std::size_t>(tree.n_classes()));
    };
    const auto pick_largest = [&](std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            const double* row = &sums[i * K];
            std::size_t top = 0;
            double top_value = row[0] * inv;
            for (std::size_t k = 1; k < K; ++k) {
                const double value = row[k] * inv;
                if (value > top_value) {
                    top = k;
                    top_value = value;
                }
            }
            best[i] = static_cast<std::int64_t>(top);
        }
    };
    for_each_leaf(X, K, check_block, add_leaf, pick_largest);
    return best;
}

std::vector<std::int64_t> RandomForestClassification::apply(const MatrixView& X) const {
    require_predict_input(fitted_, X, static_cast<std::size_t>(n_features_), kPredictInput);
    const std::size_t T = trees_.size();
    check_class_table(X.n(), T, sizeof(std::int64_t), "apply");
    std::vector<std::int64_t> leaves(X.n() * T);
    for (std::size_t t = 0; t < T; ++t) {
        const std::vector<std::int64_t> own = trees_[t]->apply(X);
        for (std::size_t i = 0; i < own.size(); ++i) leaves[i * T + t] = own[i];
    }
    return leaves;
}

void RandomForestClassification::decision_paths(const MatrixView& X,
                                                std::vector<std::int64_t>& indptr,
                                                std::vector<std::int64_t>& indices,
                                                std::vector<std::int64_t>& offsets) const {
    require_predict_input(fitted_, X, static_cast<std::size_t>(n_features_), kPredictInput);
    const std::size_t T = trees_.size();
    offsets.assign(1, 0);
    std::vector<std::vector<std::int64_t>> tree_indptr(T);
    std::vector<std::vector<std::int64_t>> tree_indices(T);
    for (std::size_t t = 0; t < T; ++t) {
        trees_[t]->decision_paths(X, tree_indptr[t], tree_indices[t]);
        offsets.push_back(offsets.back() + static_cast<std::int64_t>(trees_[t]->nodes().size()));
    }
    std::size_t total = 0;
    for (const auto& own : tree_indices) total += own.size();
    indices.clear();
    indices.reserve(total);
    indptr.assign(1, 0);
    for (std::size_t i = 0; i < X.n(); ++i) {
        for (std::size_t t = 0; t < T; ++t) {
            const auto first = static_cast<std::size_t>(tree_indptr[t][i]);
            const auto last = static_cast<std::size_t>(tree_indptr[t][i + 1]);
            for (std::size_t k = first; k < last; ++k) {
                indices.push_back(tree_indices[t][k] + offsets[t]);
            }
        }
        indptr.push_back(static_cast<std::int64_t>(indices.size()));
    }
}

std::vector<double> RandomForestClassification::feature_importances() const {
    std::vector<double> result(static_cast<std::size_t>(n_features_), 0.0);
    for (const auto& tree : trees_) {
        const std::vector<double> tree_result = tree->feature_importances();
        for (std::size_t f = 0; f < result.size(); ++f) result[f] += tree_result[f];
    }
    if (n_features_ > 0) {
        const double inv = 1.0 / static_cast<double>(trees_.size());
        for (double& v : result) v *= inv;
    }
    return result;
}

std::vector<double> RandomForestClassification::split_tree_importances() const {
    std::vector<double> result(static_cast<std::size_t>(n_features_), 0.0);
    std::size_t split_trees = 0;
    for (const auto& tree : trees_) {
        const std::vector<double> tree_result = tree->feature_importances();
        if (std::accumulate(tree_result.begin(), tree_result.end(), 0.0) <= 0.0) continue;
        ++split_trees;
        for (std::size_t f = 0; f < result.size(); ++f) result[f] += tree_result[f];
    }
    if (split_trees > 0) {
        const double inv = 1.0 / static_cast<double>(split_trees);
        for (double& v : result) v *= inv;
    }
    return result;
}

}  // namespace tessark
