/*
 * Grows a classification tree over column-major data and answers predictions, paths, class sums
 * and importances from it. The public fits differ in which of draws, weights and ready-made bins
 * they hand to grow_on, which merges these into row indices and weights, runs a TreeGrower and
 * gives the finished node list to adopt. adopt derives a compact routing table and a flat table of
 * class fractions from the nodes, so the three must be replaced together. Predictions send rows
 * through the routing table to a leaf index and look the answer up in that node. Settings are read
 * during a fit, so a setter has to be called before the fit it is meant for.
 */
#include "tree/decision_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "core/seed.hpp"
#include "tree/binned_columns.hpp"
#include "tree/input_checks.hpp"
#include "tree/split_search.hpp"
#include "tree/tree_growth.hpp"

namespace tessark {
namespace {

// Classes of y[0 .. n) (labels already checked) and K = max(0, largest class) + 1.
std::int32_t classes_of(const std::vector<double>& y, std::size_t n,
                        std::vector<std::int32_t>& classes) {
    // Starting the maximum at 0 gives at least one class even for n = 0. Labels 0, 2, 2 give K =
    // 3: class 1 keeps its place in every per-class array although no row has it.
    classes.resize(n);
    std::int32_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        classes[i] = class_of(y[i]);
        largest = std::max(largest, classes[i]);
    }
    return largest + 1;
}

}  // namespace

// The settings are stored as given; max_bins and criterion are passed to check_fit_input at each
// fit.
DecisionTreeClassification::DecisionTreeClassification(
    std::int32_t max_depth, std::int32_t min_samples_split, std::int32_t max_bins,
    Criterion criterion, SplitAlgorithm split_algorithm, std::int32_t min_samples_leaf,
    std::int32_t max_leaf_nodes, double min_impurity_decrease, std::int32_t max_features)
    : max_depth_(max_depth),
      min_samples_split_(min_samples_split),
      max_bins_(max_bins),
      criterion_(criterion),
      split_algorithm_(split_algorithm),
      min_samples_leaf_(min_samples_leaf),
      max_leaf_nodes_(max_leaf_nodes),
      min_impurity_decrease_(min_impurity_decrease),
      max_features_(max_features) {}

void DecisionTreeClassification::set_random_seed(std::int64_t seed) {
    // Checking before assigning keeps the previous seed when the new one is rejected.
    require_seed(seed);
    random_seed_ = seed;
}

void DecisionTreeClassification::set_outputs(std::int32_t outputs) {
    require(outputs >= 1, "the number of outputs must be at least 1");
    outputs_ = outputs;
}

// Random splits take precedence over the binned search, and a max_bins outside the coded range
// turns it off. grow_on asks this twice, once before cutting bins of its own and once before
// handing bins to the grower, so bins given by a caller go unused while this is false.
bool DecisionTreeClassification::searches_bins() const {
    return binned_search_ && !random_splits_ && max_bins_ >= 2 && max_bins_ <= kMaxCodedBins;
}

void DecisionTreeClassification::fit(const std::vector<double>& X, const std::vector<double>& y,
                                     std::size_t n, std::size_t m) {
    // Null draws means every row once; null bins makes grow_on cut its own when the tree searches
    // bins.
    grow_on(X, y, n, m, nullptr, nullptr);
}

void DecisionTreeClassification::fit_sample(const std::vector<double>& X,
                                            const std::vector<double>& y, std::size_t n,
                                            std::size_t m, const std::vector<std::int32_t>& draws) {
    grow_on(X, y, n, m, &draws, nullptr);
}

void DecisionTreeClassification::fit_binned(const std::vector<double>& X,
                                            const std::vector<double>& y, std::size_t n,
                                            std::size_t m, const BinnedColumns& binned) {
    grow_on(X, y, n, m, nullptr, &binned);
}

void DecisionTreeClassification::fit_sample_binned(const std::vector<double>& X,
                                                   const std::vector<double>& y, std::size_t n,
                                                   std::size_t m,
                                                   const std::vector<std::int32_t>& draws,
                                                   const BinnedColumns& binned) {
    grow_on(X, y, n, m, &draws, &binned);
}

void DecisionTreeClassification::fit_weighted(const std::vector<double>& X,
                                              const std::vector<double>& y, std::size_t n,
                                              std::size_t m, const std::vector<double>& weights,
                                              const std::vector<std::int32_t>* draws,
                                              const BinnedColumns* binned) {
    // Draws and bins may each be null independently of the other; the weights are always passed,
    // which is what makes the fitted tree a weighted one.
    grow_on(X, y, n, m, draws, binned, &weights);
}

void DecisionTreeClassification::set_min_weight_fraction_leaf(double fraction) {
    // NaN fails both comparisons and is rejected too. Above 0.5 no split could exist, since its
    // two sides would together need more than the whole weight. Fits without weights pass a
    // minimum of 0 to the grower, whatever is set here.
    require(fraction >= 0.0 && fraction <= 0.5, "min_weight_fraction_leaf must lie in [0, 0.5]");
    min_weight_fraction_leaf_ = fraction;
}

// Everything is prepared in locals and the fitted members are replaced by adopt as the last step,
// so an exception on the way leaves the previous tree in place.
void DecisionTreeClassification::grow_on(const std::vector<double>& X, const std::vector<double>& y,
                                         std::size_t n, std::size_t m,
                                         const std::vector<std::int32_t>* draws,
                                         const BinnedColumns* binned,
                                         const std::vector<double>* sample_weights) {
    // This must come first: the label conversions below rely on labels that have been checked.
    check_fit_input(X, y, n, m, max_bins_, criterion_);
    if (binned != nullptr) {
        // The shape is what gets compared here. That the bins were cut from this X, with this
        // tree's max_bins and the same weights, is up to the caller.
        require(binned->n == n && binned->m == m, "fit: the bins are not those of X");
    }
    if (draws != nullptr) {
        require(draws->size() == n, "fit_sample: draws must hold one count per row");
    }
    // Each row's weight with its multiplicity multiplied in; the rows of weight 0 are left
    // out as if they were not drawn.
    std::vector<double> combined;
    // Outlives the block below because draws is pointed at it and is read until the tree is grown.
    std::vector<std::int32_t> kept_draws;
    double total_weight = 0.0;
    // Remembers whether the caller's multiplicities apply, because in a weighted fit draws is
    // redirected to kept_draws and is no longer null even without a bootstrap.
    bool drawn = draws != nullptr;
    if (sample_weights != nullptr) {
        require(sample_weights->size() == n, "fit: sample_weight must hold one weight per row");
        combined.resize(n);
        kept_draws.resize(n);
        const auto combine = [&](const std::vector<std::int32_t>* counts) {
            // Reset here because the lambda can run a second time, without draws, and would
            // otherwise add to the first run's sum.
            total_weight = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double w = (*sample_weights)[i];
                require(std::isfinite(w) && w >= 0.0,
                        "fit: sample weights must be finite and not negative");
                const std::int32_t d = counts != nullptr ? (*counts)[i] : 1;
                // A row of weight 0.5 drawn 3 times gets a combined weight of 1.5 and keeps its
                // count of 3. A row of weight 0 drawn twice gets 0 and 0, and is skipped when the
                // indices are collected.
                combined[i] = d > 0 ? w * d : 0.0;
                kept_draws[i] = combined[i] > 0.0 ? d : 0;
                total_weight += combined[i];
            }
        };
        combine(draws);
        if (!(total_weight > 0.0) && drawn) {
            // Every drawn row weighs 0: the tree grows on every row with its weight, as
            // without a bootstrap.
            combine(nullptr);
            // Leaves multiplicities null further down, so the rows now grown on count once each
            // instead of by the abandoned draws.
            drawn = false;
        }
        // With a zero sum every kept count would be 0 and there would be no row to grow on.
        require(total_weight > 0.0, "fit: the sample weights sum to zero");
        // Sends every weighted fit, with or without a bootstrap, through the branch below that
        // skips rows with a count of 0.
        draws = &kept_draws;
    }
    std::vector<std::int32_t> classes(n);
    std::vector<int> indices;
    std::int32_t K = 0;
    if (draws == nullptr) {
        K = classes_of(y, n, classes);
        indices.resize(n);
        std::iota(indices.begin(), indices.end(), 0);
    } else {
        std::int32_t largest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            require((*draws)[i] >= 0, "fit_sample: draw counts must not be negative");
            classes[i] = class_of(y[i]);
            // An undrawn row has its class stored but does not raise the maximum, so K comes from
            // the sample alone. If the one row of class 2 is not drawn, labels 0, 1, 2 give K = 2,
            // and classes[i] of that row lies outside [0, K); it does no harm because the row is
            // not in indices.
            if ((*draws)[i] == 0) continue;
            indices.push_back(static_cast<int>(i));
            largest = std::max(largest, classes[i]);
        }
        // The sample's size must fit the nodes' 32-bit counts, as a copied-out sample's would.
        double total = 0.0;
        // Summed as a double so that the sum itself cannot overflow a 32-bit integer before it is
        // compared with the limit.
        for (const std::int32_t d : *draws) total += d;
        require(total <= std::numeric_limits<int>::max(), "fit_sample: the sample is too large");
        K = largest + 1;
    }
    const bool weighted = sample_weights != nullptr;
    // Declared outside the condition because binned may point to it until the grower has finished.
    BinnedColumns own;
    if (binned == nullptr && searches_bins()) {
        own = bin_columns(X, n, m, max_bins_, weighted ? combined.data() : nullptr);
        binned = &own;
    }
    // Rows that were not drawn count once each.
    const std::int32_t* multiplicities = drawn ? draws->data() : nullptr;
    // The last argument is the least weight of a leaf in absolute terms: a fraction of 0.1 with a
    // total weight of 50 asks for 5 in each leaf. Classes, weights and multiplicities are passed
    // for all n rows and are looked up by row index, whereas indices lists the rows that take
    // part.
    TreeGrower grower(*this, X, n, m, classes, multiplicities, K,
                      searches_bins() ? binned : nullptr, weighted ? combined.data() : nullptr,
                      weighted ? min_weight_fraction_leaf_ * total_weight : 0.0);
    std::vector<TreeNode> nodes = grower.grow(std::move(indices));

    // The leaf count is read from the grower after grow has run.
    adopt(std::move(nodes), grower.leaf_count(), static_cast<std::int32_t>(m), K, weighted);
}

// Builds the derived tables first and assigns the members at the end. The node list must be in
// pre-order with the left child at k + 1, because the routing table and the depths below are built
// on that.
void DecisionTreeClassification::adopt(std::vector<TreeNode> nodes, std::int32_t leaf_count,
                                       std::int32_t n_features, std::int32_t n_classes,
                                       bool weighted) {
    std::vector<RouteStep> route(nodes.size());
    std::vector<std::int32_t> depth(nodes.size(), 0);
    std::int32_t deepest = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const TreeNode& node = nodes[k];
        deepest = std::max(deepest, depth[k]);
        if (node.is_leaf) {
            // A leaf becomes a step to itself: no value is <= NaN, so the comparison does not send
            // a row left, and the right link is the leaf's own index. A row that takes further
            // steps after reaching its leaf thus stays there.
            route[k] = {std::numeric_limits<double>::quiet_NaN(), 0, static_cast<std::int32_t>(k)};
            continue;
        }
        // No left index is passed, as the left child is the next entry. The side for NaN travels
        // packed together with the feature.
        route[k] = {node.threshold, route_feature(node.feature, node.missing_left), node.right};
        // Both children have a larger index than their parent, so each depth is set before the
        // loop reaches that node. A root whose right child is node 4 sets depth[1] and depth[4] to
        // 1.
        depth[k + 1] = depth[static_cast<std::size_t>(node.right)] = depth[k] + 1;
    }

    const auto K = static_cast<std::size_t>(std::max(n_classes, 0));
    std::vector<double> fractions(nodes.size() * K, 0.0);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const std::vector<double>& p = nodes[k].class_probabilities;
        // A split has no probabilities, so its K entries stay 0 and the table can still be indexed
        // by node number. The minimum keeps a longer vector from running into the next node's
        // entries.
        std::copy_n(p.begin(), std::min(p.size(), K),
                    fractions.begin() + static_cast<std::ptrdiff_t>(k * K));
    }

    // Only a complete tree replaces the previous one.
    nodes_ = std::move(nodes);
    route_ = std::move(route);
    fractions_ = std::move(fractions);
    route_depth_ = deepest;
    leaf_count_ = leaf_count;
    n_features_ = n_features;
    n_classes_ = n_classes;
    weighted_ = weighted;
}

void DecisionTreeClassification::route_rows(const double* rows, std::size_t count, std::size_t m,
                                            std::int32_t* leaves) const {
    // The qualified name is needed: inside the class, plain route_rows would find this member and
    // not the free function.
    tessark::route_rows(route_.data(), route_depth_, rows, count, m, leaves);
}

std::vector<std::int32_t> DecisionTreeClassification::route_all(const MatrixView& X) const {
    std::vector<std::int32_t> leaves(X.n());
    for_each_row_block(X, [&](std::size_t first, std::size_t count, const double* rows) {
        // Each block writes its own stretch of leaves, beginning at its first row, so blocks
        // running in parallel do not touch the same entries.
        route_rows(rows, count, X.m(), &leaves[first]);
    });
    return leaves;
}

std::vector<std::int64_t> DecisionTreeClassification::apply(const MatrixView& X) const {
    // Rejects an unfitted tree (no nodes) and a matrix of another width before routing reads nodes
    // and feature values by index.
    require_predict_input(!nodes_.empty(), X, static_cast<std::size_t>(n_features_), kPredictInput);
    const std::vector<std::int32_t> leaves = route_all(X);
    return std::vector<std::int64_t>(leaves.begin(), leaves.end());
}

// Walks the nodes directly instead of the routing table, one sample after another, because each
// row's offset depends on the lengths of the paths before it. With a root 0 and leaves 1 and 2, a
// sample going left and one going right give indptr 0, 2, 4 and indices 0, 1, 0, 2. A tree that is
// a lone leaf gives one entry per sample.
void node_paths(const std::vector<TreeNode>& nodes, const MatrixView& X,
                std::vector<std::int64_t>& indptr, std::vector<std::int64_t>& indices) {
    indptr.assign(1, 0);
    indices.clear();
    for (std::size_t i = 0; i < X.n(); ++i) {
        std::size_t k = 0;
        while (true) {
            // Recorded before the leaf test so that the path includes the leaf itself.
            indices.push_back(static_cast<std::int64_t>(k));
            const TreeNode& node = nodes[k];
            if (node.is_leaf) break;
            const double x = X(i, static_cast<std::size_t>(node.feature));
            // NaN <= threshold is false, so without the second test every missing value would go
            // right whatever the split chose.
            const bool left = x <= node.threshold || (node.missing_left && std::isnan(x));
            k = static_cast<std::size_t>(left ? node.left : node.right);
        }
        indptr.push_back(static_cast<std::int64_t>(indices.size()));
    }
}

void DecisionTreeClassification::decision_paths(const MatrixView& X,
                                                std::vector<std::int64_t>& indptr,
                                                std::vector<std::int64_t>& indices) const {
    require_predict_input(!nodes_.empty(), X, static_cast<std::size_t>(n_features_), kPredictInput);
    node_paths(nodes_, X, indptr, indices);
}

std::vector<double> DecisionTreeClassification::node_fractions() const {
    const auto K = static_cast<std::size_t>(std::max(n_classes_, 0));
    std::vector<double> counts = node_class_sums();
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        const double size = nodes_[k].weighted_n_samples;
        for (std::size_t j = 0; j < K; ++j) {
            double& v = counts[k * K + j];
            // A node of size 0 gets zeros instead of the NaN of 0 / 0.
            v = size > 0.0 ? v / size : 0.0;
        }
    }
    return counts;
}

std::vector<double> DecisionTreeClassification::node_class_sums() const {
    const auto K = static_cast<std::size_t>(std::max(n_classes_, 0));
    // A leaf's fractions are its counts over its size, so rounding them back gives the
    // counts exactly (a weighted leaf keeps its sums), and a split's counts are the sums of
    // its children's.
    // Children follow their parent in pre-order: filling the nodes from the last one back
    // finds both children of every split already filled.
    std::vector<double> counts(nodes_.size() * K, 0.0);
    // The test looks at k before the decrement, so three nodes are visited as 2, 1, 0 and the
    // unsigned index does not wrap around inside the body.
    for (std::size_t k = nodes_.size(); k-- > 0;) {
        const TreeNode& node = nodes_[k];
        double* const c = &counts[k * K];
        if (node.is_leaf) {
            const double* p = leaf_fractions(static_cast<std::int32_t>(k));
            if (weighted_ && node.weight_counts.size() == K) {
                std::copy(node.weight_counts.begin(), node.weight_counts.end(), c);
            } else if (weighted_) {
                // Used when a weighted leaf carries no stored sums. The product is not rounded,
                // because weight sums need not be whole numbers.
                for (std::size_t j = 0; j < K; ++j) c[j] = p[j] * node.weighted_n_samples;
            } else {
                // Two samples of three are stored as 0.666..., and times 3 that may miss 2 by a
                // rounding error, which round removes.
                for (std::size_t j = 0; j < K; ++j) c[j] = std::round(p[j] * node.n_samples);
            }
            continue;
        }
        const double* l = &counts[static_cast<std::size_t>(node.left) * K];
        const double* r = &counts[static_cast<std::size_t>(node.right) * K];
        for (std::size_t j = 0; j < K; ++j) c[j] = l[j] + r[j];
    }
    return counts;
}

std::vector<double> DecisionTreeClassification::predict(const MatrixView& X) {
    require_predict_input(!nodes_.empty(), X, static_cast<std::size_t>(n_features_), kPredictInput);
    const std::vector<std::int32_t> leaves = route_all(X);
    std::vector<double> labels(X.n());
    for (std::size_t i = 0; i < X.n(); ++i) {
        labels[i] = nodes_[static_cast<std::size_t>(leaves[i])].predicted_class;
    }
    return labels;
}

std::vector<double> DecisionTreeClassification::predict_proba(const std::vector<double>& X,
                                                              std::size_t n, std::size_t m) {
    return predict_proba(column_major_view(X, n, m, kPredictProbaInput.size_mismatch));
}

std::vector<double> DecisionTreeClassification::predict_proba(const MatrixView& X) {
    require_predict_input(!nodes_.empty(), X, static_cast<std::size_t>(n_features_),
                          kPredictProbaInput);
    const std::size_t n = X.n();
    const std::vector<std::int32_t> leaves = route_all(X);
    const auto K = static_cast<std::size_t>(n_classes_);
    // The size of the n by K table is checked before the memory for it is requested.
    check_class_table(n, K, sizeof(double), "predict_proba");
    std::vector<double> proba(n * K);
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double>& p =
            nodes_[static_cast<std::size_t>(leaves[i])].class_probabilities;
        // Sample i owns the K entries from i * K on: with K = 3, sample 2 fills entries 6 to 8.
        std::copy(p.begin(), p.end(), proba.begin() + static_cast<std::ptrdiff_t>(i * K));
    }
    return proba;
}

// Credits each split's feature with the node's size times the drop from its impurity to the
// size-weighted mean of its children's. A node of size 10 and impurity 0.5 with two children of
// size 5 and impurity 0.32 adds 10 * (0.5 - 0.32) = 1.8.
std::vector<double> impurity_importances(const std::vector<TreeNode>& nodes, std::size_t m) {
    std::vector<double> result(m, 0.0);
    // The node list is in pre-order already.
    for (const TreeNode& node : nodes) {
        if (node.is_leaf) continue;
        const TreeNode& l = nodes[static_cast<std::size_t>(node.left)];
        const TreeNode& r = nodes[static_cast<std::size_t>(node.right)];
        // Sizes are weights in a weighted tree, sample counts (with multiplicities) otherwise.
        const double size = node.weighted_n_samples;
        const double children =
            (l.weighted_n_samples * l.impurity + r.weighted_n_samples * r.impurity) / size;
        // Added up, not assigned, because one feature can split several nodes.
        result[static_cast<std::size_t>(node.feature)] += size * (node.impurity - children);
    }
    const double total = std::accumulate(result.begin(), result.end(), 0.0);
    // A tree without a split, or without any gain, has a total of 0; skipping the division keeps
    // its zeros from becoming NaN.
    if (total > 0.0) {
        for (double& v : result) v /= total;
    }
    return result;
}

std::vector<double> DecisionTreeClassification::feature_importances() const {
    return impurity_importances(nodes_, static_cast<std::size_t>(n_features_));
}

// Copies the chosen labels into a dense list and counts them without multiplicities, so an index
// listed twice counts twice.
double DecisionTreeClassification::node_impurity(const std::vector<int>& indices,
                                                 const std::vector<double>& y,
                                                 std::int32_t K) const {
    std::vector<std::int32_t> classes(indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k) {
        require(indices[k] >= 0 && static_cast<std::size_t>(indices[k]) < y.size(),
                "node_impurity: sample index out of range");
        classes[k] = class_of(y[static_cast<std::size_t>(indices[k])]);
    }
    const std::vector<std::int32_t> counts =
        count_classes(classes.data(), nullptr, classes.size(), K);
    return impurity(counts.data(), std::max(K, 0), static_cast<double>(indices.size()), criterion_,
                    "Unknown criterion");
}

void DecisionTreeClassification::find_best_threshold(
    const std::vector<double>& X, std::size_t n, std::size_t m, const std::vector<double>& y,
    const std::vector<int>& indices, std::int32_t feature, std::int32_t K, double& threshold,
    double& impurity, std::vector<int>& left, std::vector<int>& right) const {
    require(feature >= 0 && static_cast<std::size_t>(feature) < m,
            "find_best_threshold: feature index out of range");
    require(holds_at_least(X, n, m) && y.size() >= n, "find_best_threshold: X or y is too short");
    const std::size_t N = indices.size();
    // values[k] and classes[k] belong to indices[k]. partition reads values and indices side by
    // side, so this order must be kept.
    std::vector<double> values(N);
    std::vector<std::int32_t> classes(N);
    for (std::size_t k = 0; k < N; ++k) {
        const int i = indices[k];
        require(i >= 0 && static_cast<std::size_t>(i) < n,
                "find_best_threshold: sample index out of range");
        // X is stored column by column: with n = 100, row 7 of feature 2 is at 2 * 100 + 7 = 207.
        values[k] = X[static_cast<std::size_t>(feature) * n + static_cast<std::size_t>(i)];
        classes[k] = class_of(y[static_cast<std::size_t>(i)]);
    }
    // Holds pointers into values and classes, not copies, so both vectors must stay alive and
    // unresized during the search.
    NodeColumn column;
    column.values = values.data();
    column.classes = classes.data();
    column.count = column.N = N;
    column.range = range_of(values.data(), N);
    Histogram histogram;
    const FeatureSplit split =
        search_feature(column, max_bins_, std::max(K, 0), criterion_, histogram);
    threshold = split.threshold;
    impurity = split.impurity;
    // Takes the whole split rather than the threshold alone, and uses the values already gathered,
    // so X is not read again.
    partition(values.data(), indices, split, left, right);
}

}  // namespace tessark
