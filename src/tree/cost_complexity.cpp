#include "tree/cost_complexity.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/checks.hpp"

namespace tessark {

std::vector<PruningStep> prune_weakest_links(const std::vector<TreeNode>& nodes, double max_alpha,
                                             std::vector<bool>& collapsed) {
    const std::size_t count = nodes.size();
    collapsed.assign(count, false);
    std::vector<PruningStep> steps;
    if (count == 0) return steps;
    // r[k]: node k's impurity weighted by its share of the root's samples (of its weight in
    // a weighted tree).
    const double total = nodes[0].weighted_n_samples;
    std::vector<double> r(count);
    for (std::size_t k = 0; k < count; ++k) {
        r[k] = total > 0.0 ? nodes[k].impurity * nodes[k].weighted_n_samples / total : 0.0;
    }
    std::vector<double> subtree(count);  // leaf impurity of the subtree as it stands
    std::vector<double> leaves(count);   // its leaves
    std::vector<bool> reachable(count);  // not inside a collapsed subtree
    const auto is_leaf = [&](std::size_t k) { return nodes[k].is_leaf || collapsed[k]; };
    while (true) {
        // Children follow their parent in pre-order: back to front, both children of a split
        // are done before it.
        for (std::size_t k = count; k-- > 0;) {
            if (is_leaf(k)) {
                subtree[k] = r[k];
                leaves[k] = 1.0;
                continue;
            }
            const auto l = static_cast<std::size_t>(nodes[k].left);
            const auto rr = static_cast<std::size_t>(nodes[k].right);
            subtree[k] = subtree[l] + subtree[rr];
            leaves[k] = leaves[l] + leaves[rr];
        }
        if (steps.empty()) steps.push_back({0.0, subtree[0]});
        reachable.assign(count, false);
        reachable[0] = true;
        double weakest = std::numeric_limits<double>::infinity();
        std::size_t link = count;
        for (std::size_t k = 0; k < count; ++k) {
            if (!reachable[k] || is_leaf(k)) continue;
            reachable[static_cast<std::size_t>(nodes[k].left)] = true;
            reachable[static_cast<std::size_t>(nodes[k].right)] = true;
            const double alpha = (r[k] - subtree[k]) / (leaves[k] - 1.0);
            if (alpha < weakest) {
                weakest = alpha;
                link = k;
            }
        }
        if (link == count || !(weakest <= max_alpha)) break;
        collapsed[link] = true;
        // The subtree's leaf impurity changes by r - subtree at the link and all its
        // ancestors; the root's total is what the step reports.
        steps.push_back({weakest, subtree[0] - subtree[link] + r[link]});
    }
    return steps;
}

void DecisionTreeClassification::prune(double alpha) {
    require(!nodes_.empty(), "prune: the tree is not fitted");
    std::vector<bool> collapsed;
    prune_weakest_links(nodes_, alpha, collapsed);
    const std::vector<double> fractions = node_fractions();
    const std::vector<double> sums = weighted_ ? node_class_sums() : std::vector<double>();
    const auto K = static_cast<std::size_t>(std::max(n_classes_, 0));
    // The kept nodes, again in pre-order: a collapsed split becomes a leaf with the class
    // fractions of the samples that reached it, and its subtree is left out.
    struct Visit {
        std::size_t old;
        std::int32_t parent;
        bool is_left;
    };
    std::vector<TreeNode> kept;
    std::int32_t leaves = 0;
    std::vector<Visit> stack{{0, -1, false}};
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const auto i = static_cast<std::int32_t>(kept.size());
        if (v.parent >= 0) {
            TreeNode& parent = kept[static_cast<std::size_t>(v.parent)];
            (v.is_left ? parent.left : parent.right) = i;
        }
        kept.push_back(nodes_[v.old]);
        TreeNode& node = kept.back();
        if (collapsed[v.old]) {
            node = TreeNode{};
            node.is_leaf = true;
            node.n_samples = nodes_[v.old].n_samples;
            node.n_rows = nodes_[v.old].n_rows;
            node.weighted_n_samples = nodes_[v.old].weighted_n_samples;
            if (weighted_) {
                node.weight_counts.assign(
                    sums.begin() + static_cast<std::ptrdiff_t>(v.old * K),
                    sums.begin() + static_cast<std::ptrdiff_t>((v.old + 1) * K));
            }
            node.impurity = nodes_[v.old].impurity;
            node.class_probabilities.assign(
                fractions.begin() + static_cast<std::ptrdiff_t>(v.old * K),
                fractions.begin() + static_cast<std::ptrdiff_t>((v.old + 1) * K));
            const auto& p = node.class_probabilities;
            node.predicted_class =
                static_cast<std::int32_t>(std::max_element(p.begin(), p.end()) - p.begin());
        }
        if (node.is_leaf) {
            ++leaves;
            continue;
        }
        stack.push_back({static_cast<std::size_t>(nodes_[v.old].right), i, false});
        stack.push_back({static_cast<std::size_t>(nodes_[v.old].left), i, true});
    }
    adopt(std::move(kept), leaves, n_features_, n_classes_, weighted_);
}

std::vector<PruningStep> DecisionTreeClassification::pruning_path() const {
    require(!nodes_.empty(), "pruning_path: the tree is not fitted");
    std::vector<bool> collapsed;
    return prune_weakest_links(nodes_, std::numeric_limits<double>::infinity(), collapsed);
}

}  // namespace tessark
