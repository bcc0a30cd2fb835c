// Depth-first growth of a DecisionTreeClassification: an explicit stack replaces recursion
// (deep trees cannot overflow a worker thread's stack) and yields the same pre-order node
// list as growing each node's left subtree before its right one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tree/decision_tree.hpp"
#include "tree/split_search.hpp"

namespace tessark {

class TreeGrower {
  public:
    // classes[i] is the class of sample i (-1 for none); K the class count of the fit.
    TreeGrower(const DecisionTreeClassification& tree, const std::vector<double>& X, std::size_t n,
               std::size_t m, const std::vector<std::int32_t>& classes, std::int32_t K);

    // Grows the subtree of the samples in indices; returns its nodes in pre-order.
    std::vector<TreeNode> grow(std::vector<int> indices);
    std::int32_t leaf_count() const { return leaf_count_; }

  private:
    struct Candidate {
        std::int32_t feature = -1;
        FeatureSplit split;
    };

    void make_leaf(TreeNode& node, const std::vector<std::int32_t>& node_classes, bool counted);
    std::vector<std::int32_t> candidate_features();
    Candidate best_split(const std::vector<int>& indices,
                         const std::vector<std::int32_t>& node_classes, double node_impurity);
    void gather(std::int32_t feature, const std::vector<int>& indices, double* out) const;

    const DecisionTreeClassification& tree_;
    const std::vector<double>& X_;
    std::size_t n_;
    std::size_t m_;
    const std::vector<std::int32_t>& classes_;
    std::int32_t K_;
    std::int32_t leaf_count_ = 0;
    std::mt19937 seeded_;  // feature subsets of a seeded tree
};

}  // namespace tessark
