/*
 * Fits a regression tree and predicts from it, leaving the choice of splits to RegressionGrower.
 * Fitting validates its input, folds weights and draw counts into one weight per row, prepares
 * bins or sorted rows where the search can use them, and passes the grown nodes to adopt(). That
 * method alone installs a tree, and pruning ends there too, so the node list, the compact routing
 * steps, the depth and the leaf count stay in agreement. Predictions route rows to leaf indices
 * and read the means stored at those nodes, which requires a fitted tree and the feature count it
 * was fitted on.
 */
#include "tree/regression_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "core/checks.hpp"
#include "core/matrix_view.hpp"
#include "core/seed.hpp"
#include "tree/binned_columns.hpp"
#include "tree/input_checks.hpp"
#include "tree/sorted_rows.hpp"

namespace tessark {

void check_regression_settings(const RegressionTreeSettings& s) {
    require(known_regression_criterion(s.criterion), "Unknown criterion");
    require(s.max_depth >= 0, "max_depth must not be negative");
    require(s.min_samples_split >= 2, "min_samples_split must be at least 2");
    require(s.min_samples_leaf >= 1, "min_samples_leaf must be at least 1");
    require(s.max_leaf_nodes >= 2, "max_leaf_nodes must be at least 2");
    // Written as the condition to hold, so a NaN fails the comparison and is rejected here as
    // well.
    require(s.min_impurity_decrease >= 0.0, "min_impurity_decrease must not be negative");
    require(s.max_bins >= 2, "max_bins must be at least 2");
    // Above one half no split could exist, since both sides need this share of the total weight.
    require(s.min_weight_fraction_leaf >= 0.0 && s.min_weight_fraction_leaf <= 0.5,
            "min_weight_fraction_leaf must lie in [0, 0.5]");
    require_seed(s.random_seed);
}

RegressionTree::RegressionTree(const RegressionTreeSettings& settings) : settings_(settings) {
    check_regression_settings(settings_);
}

// The seed is checked before it is stored, so a rejected one leaves the old in place. The fitted
// tree is untouched; a later fit reads the new seed.
void RegressionTree::set_random_seed(std::int64_t seed) {
    require_seed(seed);
    settings_.random_seed = seed;
}

void RegressionTree::fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                         std::size_t m) {
    fit_rows(X, n, m, y, 1, nullptr, nullptr, nullptr);
}

void RegressionTree::fit_rows(const std::vector<double>& X, std::size_t n, std::size_t m,
                              const std::vector<double>& targets, std::size_t outputs,
                              const std::vector<double>* weights,
                              const std::vector<std::int32_t>* draws, const BinnedColumns* binned,
                              const std::vector<std::int32_t>* sorted) {
    require(n >= 1 && m >= 1, "fit: X must hold at least one sample and one feature");
    // Row numbers travel as int from here on, in indices and in the grower's lists.
    require(n <= static_cast<std::size_t>(std::numeric_limits<int>::max()),
            "fit: too many samples");
    require(outputs >= 1, "fit: y must hold at least one output");
    require(holds_at_least(X, n, m), "fit: X must hold n * m values");
    require(targets.size() >= n * outputs, "fit: y must hold n values per output");
    for (std::size_t k = 0; k < n * outputs; ++k) {
        require(std::isfinite(targets[k]), "fit: y must be finite");
    }
    if (settings_.criterion == RegressionCriterion::Poisson) {
        for (std::size_t k = 0; k < n * outputs; ++k) {
            require(targets[k] >= 0.0, "fit: the Poisson criterion needs y >= 0");
        }
    }
    if (draws != nullptr) require(draws->size() == n, "fit: draws must hold one count per row");
    if (weights != nullptr) require(weights->size() == n, "fit: one sample weight per row");
    // Only the shape is compared; that the bins were cut with this tree's max_bins is up to the
    // caller.
    if (binned != nullptr) require(binned->n == n && binned->m == m, "fit: the bins are not X's");
    // Each row's weight with its multiplicity multiplied in.
    std::vector<double> combined(n);
    // For weights {2, 0.5} and draws {3, 0}, combined becomes {6, 0}, total 6, drawn 3 and indices
    // {0}. The counts are summed in a double because an int could overflow before the limit below
    // is tested.
    double total = 0.0;
    double drawn = 0.0;
    std::vector<int> indices;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights != nullptr ? (*weights)[i] : 1.0;
        require(std::isfinite(w) && w >= 0.0,
                "fit: sample weights must be finite and not negative");
        const std::int32_t d = draws != nullptr ? (*draws)[i] : 1;
        require(d >= 0, "fit: draw counts must not be negative");
        combined[i] = d > 0 ? w * d : 0.0;
        total += combined[i];
        drawn += d;
        if (combined[i] > 0.0) indices.push_back(static_cast<int>(i));
    }
    // A positive total also means that at least one row entered indices, so the grower never
    // starts from an empty root.
    require(total > 0.0, "fit: the sample weights sum to zero");
    require(drawn <= std::numeric_limits<int>::max(), "fit: the sample is too large");
    // Declared at function level, like own_sorted below, because rows holds mere pointers into
    // them and the grower reads through those until grow() returns.
    BinnedColumns own;
    // The absolute error searches the sorted values of every node: its medians need them.
    const bool binned_search = !settings_.random_splits && settings_.max_bins <= kMaxCodedBins &&
                               settings_.criterion != RegressionCriterion::AbsoluteError;
    if (binned_search && binned == nullptr) {
        own = bin_columns(X, n, m, settings_.max_bins, combined.data());
        binned = &own;
    }
    if (sorted != nullptr) require(sorted->size() == n * m, "fit: the sorted rows are not X's");
    std::vector<std::int32_t> own_sorted;
    // Needed even with bins, as nodes too small for them search sorted values. When
    // keeps_sorted_rows declines, sorted stays null and each node sorts its own values.
    if (sorted == nullptr && searches_sorted() && keeps_sorted_rows(n, m)) {
        own_sorted = sorted_rows(X, n, m);
        sorted = &own_sorted;
    }
    const RegressionRows rows{X,
                              n,
                              m,
                              targets.data(),
                              outputs,
                              draws != nullptr ? draws->data() : nullptr,
                              combined.data(),
                              binned_search ? binned : nullptr,
                              searches_sorted() && sorted != nullptr ? sorted->data() : nullptr};
    // The fraction becomes an absolute weight: 0.1 of a total of 50 asks for 5 in every leaf. The
    // grower keeps a reference to settings_, which must not change while it grows.
    RegressionGrower grower(settings_, rows, settings_.min_weight_fraction_leaf * total, total);
    std::vector<TreeNode> nodes = grower.grow(std::move(indices));
    adopt(std::move(nodes), static_cast<std::int32_t>(m), static_cast<std::int32_t>(outputs));
}

bool RegressionTree::searches_sorted() const {
    // The absolute error and random thresholds read X in the node's own order.
    return !settings_.random_splits && settings_.criterion != RegressionCriterion::AbsoluteError;
}

// One forward pass suffices because pre-order puts a split's left child at k + 1 and its right
// child further on, so a depth is written before it is read. A root whose right child splits into
// two leaves gets depths 0, 1, 1, 2, 2, hence depth 2 and 3 leaves.
void RegressionTree::adopt(std::vector<TreeNode> nodes, std::int32_t n_features,
                           std::int32_t outputs) {
    std::vector<RouteStep> route(nodes.size());
    std::vector<std::int32_t> depth(nodes.size(), 0);
    std::int32_t deepest = 0;
    std::int32_t leaves = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const TreeNode& node = nodes[k];
        deepest = std::max(deepest, depth[k]);
        if (node.is_leaf) {
            // Ordered comparisons with NaN are false and the stored index is the leaf's own, so a
            // walk that takes this index when the comparison fails stays on the leaf.
            route[k] = {std::numeric_limits<double>::quiet_NaN(), 0, static_cast<std::int32_t>(k)};
            ++leaves;
            continue;
        }
        route[k] = {node.threshold, route_feature(node.feature, node.missing_left), node.right};
        depth[k + 1] = depth[static_cast<std::size_t>(node.right)] = depth[k] + 1;
    }
    // Everything that allocates is done by now; an exception above leaves the previous tree whole.
    nodes_ = std::move(nodes);
    route_ = std::move(route);
    depth_ = deepest;
    leaf_count_ = leaves;
    n_features_ = n_features;
    outputs_ = outputs;
}

void RegressionTree::require_input(const MatrixView& X) const {
    require_predict_input(!nodes_.empty(), X, static_cast<std::size_t>(n_features_), kPredictInput);
}

void RegressionTree::route_rows(const double* rows, std::size_t count, std::size_t m,
                                std::int32_t* leaves) const {
    // The qualification is needed: unqualified, the name would find this member and not the
    // namespace's function.
    tessark::route_rows(route_.data(), depth_, rows, count, m, leaves);
}

std::vector<std::int32_t> RegressionTree::route_all(const MatrixView& X) const {
    std::vector<std::int32_t> leaves(X.n());
    for_each_row_block(X, [&](std::size_t first, std::size_t count, const double* rows) {
        route_rows(rows, count, X.m(), &leaves[first]);
    });
    return leaves;
}

std::vector<double> RegressionTree::predict(const std::vector<double>& X, std::size_t n,
                                            std::size_t m) {
    const std::vector<double> all =
        predict_outputs(column_major_view(X, n, m, kPredictInput.size_mismatch));
    std::vector<double> first(n);
    const auto D = static_cast<std::size_t>(outputs_);
    // Outputs lie row by row, so with three of them the first ones are at 0, 3, 6.
    for (std::size_t i = 0; i < n; ++i) first[i] = all[i * D];
    return first;
}

std::vector<double> RegressionTree::predict_outputs(const MatrixView& X) const {
    require_input(X);
    const std::vector<std::int32_t> leaves = route_all(X);
    const auto D = static_cast<std::size_t>(outputs_);
    std::vector<double> values(X.n() * D);
    for (std::size_t i = 0; i < X.n(); ++i) {
        std::copy_n(node_values(leaves[i]), D, values.begin() + static_cast<std::ptrdiff_t>(i * D));
    }
    return values;
}

// The indices are positions in the pre-order node list, so prune() can renumber the leaves.
std::vector<std::int64_t> RegressionTree::apply(const MatrixView& X) const {
    require_input(X);
    const std::vector<std::int32_t> leaves = route_all(X);
    return std::vector<std::int64_t>(leaves.begin(), leaves.end());
}

void RegressionTree::decision_paths(const MatrixView& X, std::vector<std::int64_t>& indptr,
                                    std::vector<std::int64_t>& indices) const {
    require_input(X);
    node_paths(nodes_, X, indptr, indices);
}

std::vector<double> RegressionTree::feature_importances() const {
    return impurity_importances(nodes_, static_cast<std::size_t>(n_features_));
}

// If node 1 of five collapses, with leaves 2 and 3 below it, old nodes 0, 1, 4 become 0, 1, 2 and
// the root's right link changes from 4 to 2.
void RegressionTree::prune(double alpha) {
    require(!nodes_.empty(), "prune: the tree is not fitted");
    std::vector<bool> collapsed;
    prune_weakest_links(nodes_, alpha, collapsed);
    // The kept nodes, again in pre-order: a collapsed split becomes a leaf with the means
    // of the samples that reached it, and its subtree is left out.
    struct Visit {
        std::size_t old;
        std::int32_t parent;
        bool is_left;
    };
    std::vector<TreeNode> kept;
    std::vector<Visit> stack{{0, -1, false}};
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const auto i = static_cast<std::int32_t>(kept.size());
        if (v.parent >= 0) {
            // A child's new index is known only now, so it fills in its parent's link itself. The
            // reference must be done with before the push_back below, which may reallocate kept.
            TreeNode& parent = kept[static_cast<std::size_t>(v.parent)];
            (v.is_left ? parent.left : parent.right) = i;
        }
        // Copied, not moved: the old links are read again below, and nodes_ stays complete until
        // adopt() replaces it.
        kept.push_back(nodes_[v.old]);
        TreeNode& node = kept.back();
        if (collapsed[v.old]) {
            node.is_leaf = true;
            node.feature = 0;
            node.threshold = 0.0;
            node.left = node.right = 0;
            node.missing_left = false;
        }
        if (node.is_leaf) continue;
        // The right child goes in first so that the left one is popped next and lands directly
        // after its parent, the order adopt() relies on.
        stack.push_back({static_cast<std::size_t>(nodes_[v.old].right), i, false});
        stack.push_back({static_cast<std::size_t>(nodes_[v.old].left), i, true});
    }
    adopt(std::move(kept), n_features_, outputs_);
}

std::vector<PruningStep> RegressionTree::pruning_path() const {
    require(!nodes_.empty(), "pruning_path: the tree is not fitted");
    std::vector<bool> collapsed;
    // An infinite alpha lets the pruning run through its whole sequence. The collapsed flags are
    // dropped, and the tree itself stays as it is.
    return prune_weakest_links(nodes_, std::numeric_limits<double>::infinity(), collapsed);
}

}  // namespace tessark
