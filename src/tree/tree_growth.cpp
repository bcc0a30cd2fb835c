#include "tree/tree_growth.hpp"

#include <algorithm>
#include <cfloat>
#include <numeric>
#include <random>
#include <utility>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Below this many sample-feature pairs a node searches its features on one thread.
constexpr std::size_t kParallelNodeWork = 16384;

// count < setting, with a negative setting larger than every count.
bool below(std::size_t count, std::int32_t setting) {
    return setting < 0 || count < static_cast<std::size_t>(setting);
}

struct Pending {
    std::vector<int> indices;
    std::int32_t depth = 0;
    std::int32_t parent = -1;  // -1 for the subtree's root
    bool is_left = false;
};

}  // namespace

TreeGrower::TreeGrower(const DecisionTreeClassification& tree, const std::vector<double>& X,
                       std::size_t n, std::size_t m, const std::vector<std::int32_t>& classes,
                       std::int32_t K)
    : tree_(tree), X_(X), n_(n), m_(m), classes_(classes), K_(K) {
    if (tree.random_seed_ >= 0) seeded_.seed(static_cast<std::uint32_t>(tree.random_seed_));
}

void TreeGrower::gather(std::int32_t feature, const std::vector<int>& indices, double* out) const {
    const double* column = X_.data() + static_cast<std::size_t>(feature) * n_;
    for (std::size_t k = 0; k < indices.size(); ++k) out[k] = column[indices[k]];
}

std::vector<TreeNode> TreeGrower::grow(std::vector<int> indices) {
    std::vector<TreeNode> nodes;
    std::vector<Pending> stack;
    stack.push_back({std::move(indices), 0, -1, false});
    std::vector<std::int32_t> node_classes;
    while (!stack.empty()) {
        check_interrupt();
        Pending p = std::move(stack.back());
        stack.pop_back();
        const auto i = static_cast<std::int32_t>(nodes.size());
        nodes.emplace_back();
        if (p.parent >= 0) {
            TreeNode& parent = nodes[static_cast<std::size_t>(p.parent)];
            (p.is_left ? parent.left : parent.right) = i;
        }
        TreeNode& node = nodes.back();
        const std::size_t N = p.indices.size();
        node.n_samples = static_cast<std::int32_t>(N);
        node_classes.resize(N);
        for (std::size_t k = 0; k < N; ++k) {
            node_classes[k] = classes_[static_cast<std::size_t>(p.indices[k])];
        }
        const std::vector<std::int32_t> counts = count_classes(node_classes.data(), N, K_);
        node.impurity = impurity(counts.data(), K_, static_cast<double>(N), tree_.criterion_,
                                 "Unknown criterion");

        if (p.depth >= tree_.max_depth_ || below(N, tree_.min_samples_split_) ||
            below(N, tree_.min_samples_leaf_)) {
            make_leaf(node, node_classes, true);
            continue;
        }
        if (leaf_count_ >= tree_.max_leaf_nodes_) {
            make_leaf(node, node_classes, false);
            continue;
        }
        const Candidate best = best_split(p.indices, node_classes, node.impurity);
        if (best.feature < 0) {
            make_leaf(node, node_classes, true);
            continue;
        }
        node.is_leaf = false;
        node.feature = best.feature;
        node.threshold = best.split.threshold;
        std::vector<double> values(N);
        gather(best.feature, p.indices, values.data());
        Pending left{{}, p.depth + 1, i, true};
        Pending right{{}, p.depth + 1, i, false};
        partition(values.data(), p.indices, best.split, left.indices, right.indices);
        // Right pushed first so that the left subtree is grown first.
        stack.push_back(std::move(right));
        stack.push_back(std::move(left));
    }
    return nodes;
}

void TreeGrower::make_leaf(TreeNode& node, const std::vector<std::int32_t>& node_classes,
                           bool counted) {
    node.is_leaf = true;
    if (counted) ++leaf_count_;
    const std::vector<std::int32_t> counts =
        count_classes(node_classes.data(), node_classes.size(), K_);
    node.predicted_class =
        static_cast<std::int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    const double inv = 1.0 / static_cast<double>(node_classes.size());
    node.class_probabilities.resize(counts.size());
    for (std::size_t k = 0; k < counts.size(); ++k) {
        node.class_probabilities[k] = static_cast<double>(counts[k]) * inv;
    }
}

std::vector<std::int32_t> TreeGrower::candidate_features() {
    std::vector<std::int32_t> features(m_);
    std::iota(features.begin(), features.end(), 0);
    const std::int32_t k = tree_.max_features_;
    if (k > 0 && static_cast<std::size_t>(k) < m_) {
        // Reading the random device costs tens of microseconds, more than searching a small
        // node; one engine per thread, seeded from the device, keeps the subsets uniform and
        // unpredictable at a fraction of the cost.
        // A seeded tree draws from its own engine: nodes are grown one after the other in
        // a fixed order, so the subsets repeat from run to run.
        thread_local std::mt19937 engine(std::random_device("default")());
        std::shuffle(features.begin(), features.end(), tree_.random_seed_ >= 0 ? seeded_ : engine);
        features.resize(static_cast<std::size_t>(k));
    }
    return features;
}

TreeGrower::Candidate TreeGrower::best_split(const std::vector<int>& indices,
                                             const std::vector<std::int32_t>& node_classes,
                                             double node_impurity) {
    const std::vector<std::int32_t> features = candidate_features();
    const std::size_t N = indices.size();
    std::vector<FeatureSplit> splits(features.size());
    std::vector<std::size_t> n_left(features.size());
    auto search = [&](std::size_t first, std::size_t last) {
        std::vector<double> values(N);
        for (std::size_t j = first; j < last; ++j) {
            gather(features[j], indices, values.data());
            splits[j] = search_feature(values.data(), node_classes.data(), N, tree_.max_bins_, K_,
                                       tree_.criterion_);
            n_left[j] = count_left(values.data(), N, splits[j]);
        }
    };
    if (N * features.size() >= kParallelNodeWork) {
        parallel_for(0, features.size(), 1, search);
    } else {
        search(0, features.size());
    }

    // The first feature in list order wins ties. A split must send samples both ways: one
    // that keeps every sample on one side would only repeat the node one level deeper.
    Candidate best;
    double best_impurity = DBL_MAX;
    for (std::size_t j = 0; j < features.size(); ++j) {
        const std::size_t nL = n_left[j];
        const std::size_t nR = N - nL;
        if (nL == 0 || nR == 0) continue;
        if (below(nL, tree_.min_samples_leaf_) || below(nR, tree_.min_samples_leaf_)) continue;
        if (!(node_impurity - splits[j].impurity >= tree_.min_impurity_decrease_)) continue;
        if (splits[j].impurity < best_impurity) {
            best_impurity = splits[j].impurity;
            best = {features[j], splits[j]};
        }
    }
    return best;
}

}  // namespace tessark
