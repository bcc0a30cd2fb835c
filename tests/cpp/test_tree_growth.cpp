#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tree/decision_tree.hpp"

namespace tessark {
namespace {

// One feature 0 .. n-1 with the given labels.
struct Line {
    std::vector<double> X;
    std::vector<double> y;
};
Line line(const std::vector<double>& labels) {
    Line d;
    d.y = labels;
    for (std::size_t i = 0; i < labels.size(); ++i) d.X.push_back(static_cast<double>(i));
    return d;
}

DecisionTreeClassification tree(std::int32_t depth, std::int32_t leaf_budget,
                                double min_decrease = 0.0) {
    return DecisionTreeClassification(depth, 2, 64, Criterion::Gini, SplitAlgorithm::Standard, 1,
                                      leaf_budget, min_decrease, 5);
}

// Pre-order with the left child right after its parent; every right child's index is one
// past its parent's left subtree.
void expect_preorder(const std::vector<TreeNode>& nodes) {
    std::vector<int> order;
    std::vector<int> stack = {0};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        order.push_back(i);
        if (!nodes[static_cast<std::size_t>(i)].is_leaf) {
            stack.push_back(nodes[static_cast<std::size_t>(i)].right);
            stack.push_back(nodes[static_cast<std::size_t>(i)].left);
        }
    }
    ASSERT_EQ(order.size(), nodes.size());
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], static_cast<int>(k));
}

// With a budget of one leaf the root still splits; growth runs down the leftmost path to the
// first (counted) leaf and every node after it is an uncounted leaf.
TEST(TreeGrowth, LeafBudgetOfOneFollowsTheLeftmostPath) {
    // One class, two bins: every split is accepted (decrease 0) and sends the lowest quarter
    // of the values left.
    const Line d = line(std::vector<double>(16, 1.0));
    DecisionTreeClassification t(3, 2, 2, Criterion::Gini, SplitAlgorithm::Standard, 1, 1, 0.0, 5);
    t.fit(d.X, d.y, d.y.size(), 1);
    const auto& nodes = t.nodes();
    expect_preorder(nodes);
    ASSERT_EQ(nodes.size(), 5u);  // root {0..15}, L {0..3}, LL {0}, LR {1..3}, R {4..15}
    EXPECT_FALSE(nodes[0].is_leaf);
    EXPECT_FALSE(nodes[1].is_leaf);
    EXPECT_EQ(nodes[0].threshold, 3.75);
    EXPECT_EQ(nodes[1].threshold, 0.75);
    const std::vector<int> sizes = {16, 4, 1, 3, 12};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(nodes[k].n_samples, sizes[k]);
    EXPECT_EQ(t.leaf_count(), 1);  // LL; LR and R are made leaves by the spent budget

    auto none = tree(3, 0);
    none.fit(d.X, d.y, d.y.size(), 1);
    EXPECT_EQ(none.nodes().size(), 1u);
    EXPECT_EQ(none.leaf_count(), 0);
}

TEST(TreeGrowth, FullTreeIsPreorderAndLeavesHoldTheirFractions) {
    const Line d = line({0, 0, 2, 2, 1, 1, 0, 2, 2, 2, 1, 0});
    auto t = tree(10, 1000);
    t.fit(d.X, d.y, d.y.size(), 1);
    expect_preorder(t.nodes());
    int leaves = 0;
    for (const TreeNode& node : t.nodes()) {
        if (!node.is_leaf) {
            EXPECT_TRUE(node.class_probabilities.empty());
            EXPECT_EQ(t.nodes()[static_cast<std::size_t>(node.left)].n_samples +
                          t.nodes()[static_cast<std::size_t>(node.right)].n_samples,
                      node.n_samples);
            continue;
        }
        ++leaves;
        ASSERT_EQ(node.class_probabilities.size(), 3u);
        EXPECT_DOUBLE_EQ(node.class_probabilities[static_cast<std::size_t>(node.predicted_class)],
                         1.0);  // the line separates perfectly
    }
    EXPECT_EQ(leaves, t.leaf_count());
}

// A node of one class is still split when the decrease 0 passes the test.
TEST(TreeGrowth, PureNodeSplitsUnlessADecreaseIsRequired) {
    const Line d = line({1, 1, 1, 1, 1, 1, 1, 1});
    auto t = tree(2, 100);
    t.fit(d.X, d.y, d.y.size(), 1);
    EXPECT_EQ(t.nodes().size(), 5u);  // {0} | {1..7}, then {1} | {2..7}
    auto strict = tree(2, 100, 1e-9);
    strict.fit(d.X, d.y, d.y.size(), 1);
    EXPECT_EQ(strict.nodes().size(), 1u);
}

// Leaf fractions count unlabelled samples in the denominator; a depth-0 tree's native
// class fractions are those of the whole training set for every sample.
TEST(TreeGrowth, PredictProbaOfARootLeaf) {
    const Line d = line({0, 2, -1, 2, 1, -1, 2, 2});
    auto t = tree(0, 10);
    t.fit(d.X, d.y, d.y.size(), 1);
    const std::vector<double> X = {-5.0, 3.0, NAN};
    const std::vector<double> p = t.predict_proba(X, 3, 1);
    ASSERT_EQ(p.size(), 9u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(p[i * 3 + 0], 1.0 / 8);
        EXPECT_DOUBLE_EQ(p[i * 3 + 1], 1.0 / 8);
        EXPECT_DOUBLE_EQ(p[i * 3 + 2], 4.0 / 8);
    }
    EXPECT_EQ(t.predict(X, 3, 1), std::vector<double>(3, 2.0));
}

// With min_samples_leaf 0 a split that keeps every sample on one side would repeat the node
// at every level down to max_depth; such splits are refused.
TEST(TreeGrowth, SplitsThatDivideNothingAreRefused) {
    const std::vector<double> X = {1.0, 1.0, 1.0, 1.0};  // constant: no division possible
    const std::vector<double> y = {0, 1, 0, 1};
    DecisionTreeClassification t(1000000, 0, 16, Criterion::Gini, SplitAlgorithm::Standard, 0,
                                 1000000, -1.0, 5);
    t.fit(X, y, 4, 1);
    EXPECT_EQ(t.nodes().size(), 1u);
}

TEST(TreeGrowth, UnfittedTreeRefusesPrediction) {
    auto t = tree(3, 10);
    EXPECT_THROW(t.predict({1.0}, 1, 1), std::invalid_argument);
    EXPECT_THROW(t.predict_proba({1.0}, 1, 1), std::invalid_argument);
    EXPECT_TRUE(t.feature_importances().empty());
}

}  // namespace
}  // namespace tessark
