/*
 * Grows and queries a bagged forest of regression trees. The fitting entry points all end in
 * grow_trees, which replays a seeded engine to give each tree its own row counts, fits the trees
 * in parallel on shared bins or sorted rows, and replaces the stored forest only at the end. Tree
 * t's sample and seed depend on its index in the whole forest, so ranges fitted apart or added
 * later match a single fit with the same seed, data and settings. Prediction routes blocks of rows
 * through the trees and averages the leaf values; adopt installs trees fitted elsewhere.
 */
#include "tree/regression_forest.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/interrupt.hpp"
#include "core/matrix_view.hpp"
#include "core/parallel.hpp"
#include "core/seed.hpp"
#include "tree/binned_columns.hpp"
#include "tree/input_checks.hpp"
#include "tree/random_forest.hpp"
#include "tree/sorted_rows.hpp"

namespace tessark {

RegressionForest::RegressionForest(const RegressionTreeSettings& settings, std::int32_t n_trees,
                                   std::int64_t seed)
    : settings_(settings), n_trees_(n_trees), seed_(seed) {
    check_regression_settings(settings_);
    require(n_trees >= 1, "n_estimators must be at least 1");
    // The bootstrap engine takes a 32-bit seed, so this range lets grow_trees narrow seed_ without
    // two seeds falling together.
    require(seed >= 0 && seed <= 0xFFFFFFFFLL, "a forest needs a seed in [0, 4294967295]");
}

void RegressionForest::set_sampling(bool bootstrap, std::int64_t draws, bool out_of_bag) {
    // Both checks come before the assignments, so a rejected call leaves the earlier sampling
    // settings whole.
    require(draws >= 0, "the number of rows drawn per tree must not be negative");
    require(bootstrap || !out_of_bag, "Out of bag estimation only available if bootstrap=True");
    bootstrap_ = bootstrap;
    draws_ = draws;
    out_of_bag_ = out_of_bag;
}

void RegressionForest::set_ccp_alpha(double alpha) {
    // Written as alpha >= 0.0 so that NaN, for which the comparison is false, is rejected too.
    require(alpha >= 0.0, "ccp_alpha must not be negative");
    ccp_alpha_ = alpha;
}

void RegressionForest::fit(const std::vector<double>& X, const std::vector<double>& y,
                           std::size_t n, std::size_t m) {
    fit_rows(X, n, m, y, 1, {});
}

void RegressionForest::fit_rows(const std::vector<double>& X, std::size_t n, std::size_t m,
                                const std::vector<double>& targets, std::size_t outputs,
                                const std::vector<double>& weights) {
    grow_trees(X, n, m, targets, outputs, weights, 0, static_cast<std::size_t>(n_trees_), {});
}

void RegressionForest::fit_tree_range(const std::vector<double>& X, std::size_t n, std::size_t m,
                                      const std::vector<double>& targets, std::size_t outputs,
                                      const std::vector<double>& weights, std::size_t first,
                                      std::size_t last) {
    // An empty range is refused as well, so at least one tree is grown. No trees are kept: the
    // forest then holds last - first trees, not n_trees_.
    require(first < last && last <= static_cast<std::size_t>(n_trees_),
            "the tree range must lie within [0, n_trees]");
    grow_trees(X, n, m, targets, outputs, weights, first, last, {});
}

void RegressionForest::extend(const RegressionForest& previous, const std::vector<double>& X,
                              std::size_t n, std::size_t m, const std::vector<double>& targets,
                              std::size_t outputs, const std::vector<double>& weights) {
    require(previous.fitted() && static_cast<std::size_t>(previous.n_features()) == m &&
                static_cast<std::size_t>(previous.outputs()) == outputs,
            "adding trees needs a forest fitted on as many features and outputs");
    // The number of kept trees doubles as the index of the first new one, so previous must hold
    // trees [0, first) of the same sequence. With 10 kept and n_trees_ at 15, trees 10 to 14 are
    // grown.
    const std::size_t first = previous.trees_.size();
    require(first < static_cast<std::size_t>(n_trees_),
            "n_estimators must exceed the number of trees kept");
    grow_trees(X, n, m, targets, outputs, weights, first, static_cast<std::size_t>(n_trees_),
               previous.trees_);
}

void RegressionForest::grow_trees(const std::vector<double>& X, std::size_t n, std::size_t m,
                                  const std::vector<double>& targets, std::size_t outputs,
                                  const std::vector<double>& weights, std::size_t first,
                                  std::size_t last,
                                  std::vector<std::shared_ptr<RegressionTree>> kept) {
    require(n >= 1 && m >= 1 && holds_at_least(X, n, m), "fit: X must hold n * m values");
    // draw_index takes the row count as 32 bits; a larger n would be cut short by the casts below.
    require(n <= 0xFFFFFFFFULL, "fit: too many samples");
    require(weights.empty() || weights.size() == n, "fit: one sample weight per row");
    // Zero without bootstrap, so the loops below then draw nothing. With bootstrap, draws_ of 0
    // means n draws.
    const std::size_t per_tree =
        bootstrap_ ? (draws_ > 0 ? static_cast<std::size_t>(draws_) : n) : 0;
    // Every tree's draws begin where the engine stands after the earlier trees' draws.
    std::mt19937 engine(static_cast<std::uint32_t>(seed_));
    std::vector<std::mt19937> starts;
    // Starts at 0 even when first is larger, because the earlier trees' draws must be consumed to
    // reach the right engine state. They are really drawn, not skipped by a fixed count, since
    // draw_index may reject values and use a varying number of engine outputs.
    for (std::size_t t = 0; t < last; ++t) {
        check_interrupt();
        starts.push_back(engine);
        for (std::size_t j = 0; j < per_tree; ++j)
            draw_index(engine, static_cast<std::uint32_t>(n));
    }
    // Replays tree t's draws from a copy of its saved engine state, so threads can call it in any
    // order with the same result. It returns how often each row was drawn: for n = 4, draws 2, 0,
    // 2, 3 give {1, 0, 2, 1}. Only states are stored for all trees; the counts are rebuilt when
    // needed.
    const auto draws_of = [&](std::size_t t) {
        std::vector<std::int32_t> draws(n, 0);
        std::mt19937 replay = starts[t];
        for (std::size_t j = 0; j < per_tree; ++j) {
            ++draws[draw_index(replay, static_cast<std::uint32_t>(n))];
        }
        return draws;
    };
    const std::vector<double>* row_weights = weights.empty() ? nullptr : &weights;
    BinnedColumns binned;
    // Bins serve neither random splits nor the absolute error, nor more bins than the codes can
    // hold. They are cut once from all rows with the caller's weights, not per bootstrap sample,
    // so that every tree can read the same ones.
    const bool binned_search = !settings_.random_splits && settings_.max_bins <= kMaxCodedBins &&
                               settings_.criterion != RegressionCriterion::AbsoluteError;
    if (binned_search) {
        binned = bin_columns(X, n, m, settings_.max_bins,
                             row_weights != nullptr ? weights.data() : nullptr);
    }
    // Every tree keeps its rows in the order of X's values, sorted once, here.
    std::vector<std::int32_t> sorted;
    // The temporary tree exists only to ask whether these settings search sorted values.
    if (RegressionTree(settings_).searches_sorted() && keeps_sorted_rows(n, m)) {
        sorted = sorted_rows(X, n, m);
    }
    const std::vector<std::int32_t>* const sorted_or_none = sorted.empty() ? nullptr : &sorted;
    const std::size_t T = last - first;
    std::vector<std::shared_ptr<RegressionTree>> trees(T);
    parallel_for(0, T, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
            RegressionTreeSettings settings = settings_;
            // Seeded by the index in the whole forest, not by the slot in this call: with first =
            // 4, slot 1 is tree 5 and takes both the seed and the draws of tree 5.
            settings.random_seed = tree_seed(seed_, first + t);
            auto tree = std::make_shared<RegressionTree>(settings);
            if (bootstrap_) {
                const std::vector<std::int32_t> draws = draws_of(first + t);
                tree->fit_rows(X, n, m, targets, outputs, row_weights, &draws,
                               binned_search ? &binned : nullptr, sorted_or_none);
            } else {
                // A null pointer stands for using every row once. The counts from draws_of would
                // be all zero here, as per_tree is 0.
                tree->fit_rows(X, n, m, targets, outputs, row_weights, nullptr,
                               binned_search ? &binned : nullptr, sorted_or_none);
            }
            // Only newly grown trees are pruned; kept ones are shared with the forest they came
            // from and stay as they are.
            if (ccp_alpha_ > 0.0) tree->prune(ccp_alpha_);
            trees[t] = std::move(tree);
        }
    });
    // Leaves at most first kept trees, so that the new ones follow in index order.
    kept.resize(std::min(kept.size(), first));
    kept.insert(kept.end(), trees.begin(), trees.end());
    std::vector<double> oob;
    std::vector<std::int32_t> oob_counts;
    // True when exactly first trees were kept, so that kept[t] is tree t and draws_of(t) gives its
    // sample. A range starting above 0 keeps none and gets no out-of-bag results. For kept trees
    // the draws are replayed from this forest's seed and sampling, so they must have been grown
    // with the same ones on the same rows.
    if (out_of_bag_ && bootstrap_ && first == kept.size() - T) {
        // Every row routed down the trees that did not draw it, tree after tree so that
        // every row's sum has the same order on any number of cores.
        std::vector<double> rows(n * m);
        // X is stored column by column, while route_rows reads whole rows, so the values are
        // transposed once for all trees.
        for (std::size_t f = 0; f < m; ++f) {
            for (std::size_t i = 0; i < n; ++i) rows[i * m + f] = X[f * n + i];
        }
        oob.assign(n * outputs, 0.0);
        oob_counts.assign(n, 0);
        for (std::size_t t = 0; t < kept.size(); ++t) {
            check_interrupt();
            const std::vector<std::int32_t> draws = draws_of(t);
            const RegressionTree& tree = *kept[t];
            parallel_for(0, n, 1024, [&](std::size_t lo, std::size_t hi) {
                for (std::size_t i = lo; i < hi; ++i) {
                    // A nonzero count means the tree was trained on this row, so its prediction is
                    // not out of bag.
                    if (draws[i] != 0) continue;
                    std::int32_t leaf = 0;
                    tree.route_rows(&rows[i * m], 1, m, &leaf);
                    const double* value = tree.node_values(leaf);
                    for (std::size_t d = 0; d < outputs; ++d) oob[i * outputs + d] += value[d];
                    ++oob_counts[i];
                }
            });
        }
        for (std::size_t i = 0; i < n; ++i) {
            // A row that every tree drew keeps its zeros and avoids a division by zero; its count
            // of 0 tells it apart from a true mean of zero.
            if (oob_counts[i] == 0) continue;
            for (std::size_t d = 0; d < outputs; ++d) oob[i * outputs + d] /= oob_counts[i];
        }
    }
    // Nothing in the forest changes before this point, so an exception during growing leaves the
    // previous trees and results in place. Without out-of-bag estimation the two vectors are
    // empty, which clears those of an earlier fit.
    trees_ = std::move(kept);
    oob_predictions_ = std::move(oob);
    oob_counts_ = std::move(oob_counts);
}

void RegressionForest::adopt(std::vector<std::shared_ptr<RegressionTree>> trees) {
    require(!trees.empty(), "a fitted forest needs at least one tree");
    for (const auto& tree : trees) {
        // The null test comes first, so trees[0] is checked on the first pass before any later
        // tree is compared with it.
        require(tree != nullptr && tree->fitted() && tree->n_features() == trees[0]->n_features() &&
                    tree->outputs() == trees[0]->outputs(),
                "every tree must be fitted on the same features and outputs");
    }
    trees_ = std::move(trees);
    // These results belong to the replaced trees, and the adopted trees' samples are unknown here.
    oob_predictions_.clear();
    oob_counts_.clear();
}

void RegressionForest::require_input(const MatrixView& X) const {
    require_predict_input(fitted(), X, static_cast<std::size_t>(n_features()), kPredictInput);
}

std::vector<double> RegressionForest::predict(const std::vector<double>& X, std::size_t n,
                                              std::size_t m) {
    const std::vector<double> all =
        predict_outputs(column_major_view(X, n, m, kPredictInput.size_mismatch));
    const auto D = static_cast<std::size_t>(outputs());
    std::vector<double> first(n);
    // Keeps output 0 of each row: with D = 3, entries 0, 3, 6 and so on.
    for (std::size_t i = 0; i < n; ++i) first[i] = all[i * D];
    return first;
}

std::vector<double> RegressionForest::predict_outputs(const MatrixView& X) const {
    require_input(X);
    const auto D = static_cast<std::size_t>(outputs());
    std::vector<double> values(X.n() * D, 0.0);
    // Divides by the trees actually held, which can differ from n_trees_ after fit_tree_range or
    // adopt.
    const double inv = 1.0 / static_cast<double>(trees_.size());
    for_each_row_block(X, [&](std::size_t first, std::size_t count, const double* rows) {
        std::vector<std::int32_t> leaves(count);
        // Each block adds into its own slice of values, and scales it once after all trees have
        // contributed.
        double* const out = &values[first * D];
        for (const auto& tree : trees_) {
            tree->route_rows(rows, count, X.m(), leaves.data());
            for (std::size_t i = 0; i < count; ++i) {
                const double* value = tree->node_values(leaves[i]);
                for (std::size_t d = 0; d < D; ++d) out[i * D + d] += value[d];
            }
        }
        for (std::size_t k = 0; k < count * D; ++k) out[k] *= inv;
    });
    return values;
}

std::vector<std::int64_t> RegressionForest::apply(const MatrixView& X) const {
    require_input(X);
    const std::size_t T = trees_.size();
    std::vector<std::int64_t> result(X.n() * T);
    for_each_row_block(X, [&](std::size_t first, std::size_t count, const double* rows) {
        std::vector<std::int32_t> leaves(count);
        for (std::size_t t = 0; t < T; ++t) {
            trees_[t]->route_rows(rows, count, X.m(), leaves.data());
            // Rows of T entries: with T = 3, sample 2 in tree 1 lands at index 7.
            for (std::size_t i = 0; i < count; ++i) result[(first + i) * T + t] = leaves[i];
        }
    });
    return result;
}

void RegressionForest::decision_paths(const MatrixView& X, std::vector<std::int64_t>& indptr,
                                      std::vector<std::int64_t>& indices,
                                      std::vector<std::int64_t>& offsets) const {
    require_input(X);
    offsets.assign(1, 0);
    for (const auto& tree : trees_) {
        // Trees of 3 and 5 nodes give offsets 0, 3, 8, so node 2 of the second tree becomes column
        // 5. The last entry is the total number of columns.
        offsets.push_back(offsets.back() + static_cast<std::int64_t>(tree->nodes().size()));
    }
    std::vector<std::vector<std::int64_t>> per_tree_ptr(trees_.size());
    std::vector<std::vector<std::int64_t>> per_tree(trees_.size());
    for (std::size_t t = 0; t < trees_.size(); ++t) {
        trees_[t]->decision_paths(X, per_tree_ptr[t], per_tree[t]);
    }
    indptr.assign(1, 0);
    indices.clear();
    // The paths were collected tree by tree, but the sparse rows run sample by sample, so each
    // sample's pieces are joined here in tree order and shifted to their tree's columns.
    for (std::size_t i = 0; i < X.n(); ++i) {
        for (std::size_t t = 0; t < trees_.size(); ++t) {
            const auto b = static_cast<std::size_t>(per_tree_ptr[t][i]);
            const auto e = static_cast<std::size_t>(per_tree_ptr[t][i + 1]);
            for (std::size_t k = b; k < e; ++k) indices.push_back(per_tree[t][k] + offsets[t]);
        }
        indptr.push_back(static_cast<std::int64_t>(indices.size()));
    }
}

std::vector<double> RegressionForest::split_tree_importances() const {
    std::vector<double> mean(static_cast<std::size_t>(n_features()), 0.0);
    std::size_t counted = 0;
    for (const auto& tree : trees_) {
        const std::vector<double> importances = tree->feature_importances();
        // Trees that credit no feature are left out of the divisor as well: (0.6, 0.4), (0.2, 0.8)
        // and (0, 0) average to (0.4, 0.6). If every tree is skipped, the zeros are returned.
        if (std::accumulate(importances.begin(), importances.end(), 0.0) <= 0.0) continue;
        for (std::size_t f = 0; f < mean.size(); ++f) mean[f] += importances[f];
        ++counted;
    }
    if (counted > 0) {
        for (double& v : mean) v /= static_cast<double>(counted);
    }
    return mean;
}

}  // namespace tessark
