#include <gtest/gtest.h>

#include <cmath>
#include <random>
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

// Two outputs on stacked copies of the rows: a node with one class per output is pure and a
// leaf, while the same stacked labels read as one output hold two classes that no split can
// part, and the node is split anyway (decrease 0).
TEST(TreeGrowth, NodeWithOneClassPerOutputIsALeaf) {
    Line d = line({0, 0, 0, 0, 1, 1, 1, 1});  // output 0 all class 0, output 1 all class 1
    for (std::size_t i = 0; i < 4; ++i) d.X[i + 4] = d.X[i];
    auto one = tree(3, 100);
    one.set_leaf_when_pure(true);
    one.fit(d.X, d.y, d.y.size(), 1);
    EXPECT_GT(one.nodes().size(), 1u);
    auto two = tree(3, 100);
    two.set_leaf_when_pure(true);
    two.set_outputs(2);
    two.fit(d.X, d.y, d.y.size(), 1);
    ASSERT_EQ(two.nodes().size(), 1u);
    EXPECT_EQ(two.nodes()[0].n_samples, 8);
    EXPECT_THROW(two.set_outputs(0), std::invalid_argument);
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

// A tree grown on drawn rows read in place, each with its draw count, is node for node the
// tree grown on the same rows copied out in draw order (also when fewer rows are drawn than
// the data holds): for every criterion, with repeated and NaN values, unlabelled samples, large and
// small bin counts and seeded feature subsets.
TEST(TreeGrowth, DrawnSampleInPlaceEqualsTheCopiedSample) {
    std::mt19937 engine(11);
    const std::size_t n = 300;
    const std::size_t m = 6;
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<double> X(n * m);
        std::vector<double> y(n);
        for (std::size_t i = 0; i < n * m; ++i) {
            X[i] = static_cast<double>(engine() % (trial % 2 == 0 ? 7 : 1000)) * 0.13;
            if (engine() % 50 == 0) X[i] = NAN;
        }
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = static_cast<double>(engine() % 4) - (engine() % 20 == 0 ? 5.0 : 0.0);
        }
        const std::size_t draws_count = trial % 3 == 0 ? n / 3 : n;
        std::vector<std::int32_t> draws(n, 0);
        std::vector<double> Xb(draws_count * m);
        std::vector<double> yb(draws_count);
        for (std::size_t j = 0; j < draws_count; ++j) {
            const std::size_t i = engine() % n;
            ++draws[i];
            yb[j] = y[i];
            for (std::size_t f = 0; f < m; ++f) Xb[f * draws_count + j] = X[f * n + i];
        }
        const auto criterion = static_cast<Criterion>(trial % 3);
        const std::int32_t bins = trial % 4 < 2 ? 255 : 9;
        const std::int32_t leaf = 1 + trial % 3;
        // Logloss rarely decreases on labels without structure.
        const double decrease = criterion == Criterion::Logloss ? -10.0 : 0.0;
        DecisionTreeClassification copied(8, 2, bins, criterion, SplitAlgorithm::Standard, leaf,
                                          1000, decrease, 3);
        DecisionTreeClassification in_place = copied;
        copied.set_random_seed(trial);
        in_place.set_random_seed(trial);
        copied.fit(Xb, yb, draws_count, m);
        in_place.fit_sample(X, y, n, m, draws);
        const std::vector<TreeNode>& a = copied.nodes();
        const std::vector<TreeNode>& b = in_place.nodes();
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GT(a.size(), 1u);
        for (std::size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k].is_leaf, b[k].is_leaf) << k;
            EXPECT_EQ(a[k].feature, b[k].feature) << k;
            EXPECT_EQ(a[k].threshold, b[k].threshold) << k;
            EXPECT_EQ(a[k].left, b[k].left) << k;
            EXPECT_EQ(a[k].right, b[k].right) << k;
            EXPECT_EQ(a[k].predicted_class, b[k].predicted_class) << k;
            EXPECT_EQ(a[k].class_probabilities, b[k].class_probabilities) << k;
            EXPECT_EQ(a[k].n_samples, b[k].n_samples) << k;
            EXPECT_EQ(a[k].impurity, b[k].impurity) << k;
        }
        EXPECT_EQ(copied.leaf_count(), in_place.leaf_count());
        EXPECT_EQ(copied.n_classes(), in_place.n_classes());
    }
}

TEST(TreeGrowth, DrawnSampleNeedsOneCountPerRow) {
    const Line d = line({0, 1, 0, 1});
    auto t = tree(3, 10);
    EXPECT_THROW(t.fit_sample(d.X, d.y, 4, 1, {1, 1, 1}), std::invalid_argument);
    EXPECT_THROW(t.fit_sample(d.X, d.y, 4, 1, {1, -1, 1, 1}), std::invalid_argument);
    EXPECT_TRUE(t.nodes().empty());
}

TEST(TreeGrowth, UnfittedTreeRefusesPrediction) {
    auto t = tree(3, 10);
    EXPECT_THROW(t.predict({1.0}, 1, 1), std::invalid_argument);
    EXPECT_THROW(t.predict_proba({1.0}, 1, 1), std::invalid_argument);
    EXPECT_TRUE(t.feature_importances().empty());
}

}  // namespace
}  // namespace tessark
