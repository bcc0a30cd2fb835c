/*
 * Checks the median helpers against brute force and hand-worked cases, and the trees and forests
 * on small data whose right answer is known beforehand. The tree tests read the node list as well
 * as the predictions, so they pin the shape of a tree and not just its output. The forest test
 * compares two ways of reaching six trees from one seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tree/absolute_error.hpp"
#include "tree/regression_forest.hpp"
#include "tree/regression_tree.hpp"

namespace tessark {
namespace {

// Sum of w |y - m| at the m of least sum among the targets: the deviation about any
// weighted median.
double least_deviation(const std::vector<std::pair<double, double>>& targets) {
    double best = INFINITY;
    // Trying the targets alone is enough: the sum is convex and piecewise linear in m, with its
    // corners at the targets, so one of them attains the minimum. An empty list returns INFINITY.
    for (const auto& candidate : targets) {
        double sum = 0.0;
        for (const auto& [y, w] : targets) sum += w * std::abs(y - candidate.first);
        best = std::min(best, sum);
    }
    return best;
}

TEST(MedianDeviation, EqualsTheLeastDeviationAfterEveryTarget) {
    std::mt19937 engine(3);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    std::uniform_int_distribution<int> weight(1, 4);
    MedianDeviation median;
    std::vector<std::pair<double, double>> seen;
    for (int k = 0; k < 60; ++k) {
        // Rounding leaves at most 11 distinct values, so 60 draws must repeat some.
        const double y = std::round(value(engine));  // ties included
        const double w = weight(engine);
        median.add(y, w);
        seen.emplace_back(y, w);
        EXPECT_NEAR(median.deviation(), least_deviation(seen), 1e-9) << k;
    }
}

TEST(WeightedMedian, AveragesAtExactlyHalfTheWeight) {
    std::vector<std::pair<double, double>> even{{4.0, 1.0}, {1.0, 1.0}, {3.0, 1.0}, {2.0, 1.0}};
    // The total weight is 4, and the values 1 and 2 hold exactly half of it, so the result is the
    // mean of 2 and 3.
    EXPECT_EQ(weighted_median(even), 2.5);
    std::vector<std::pair<double, double>> heavy{{1.0, 1.0}, {2.0, 3.0}, {9.0, 1.0}};
    // Half of the total 5 is 2.5; the weight up to 1 is 1 and up to 2 is 4, so the half falls
    // inside the value 2 and nothing is averaged.
    EXPECT_EQ(weighted_median(heavy), 2.0);
}

// y = step of x, then a tree of depth 1 finds the step, and a fully grown tree fits every
// distinct row.
TEST(RegressionTree, FindsAStepAndFitsDistinctRows) {
    const std::size_t n = 40;
    std::vector<double> X(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        X[i] = static_cast<double>(i);
        // The small term makes neighbouring rows differ, so no two of them can share a leaf if the
        // full tree is to return y exactly.
        y[i] = (i < 13 ? 1.0 : 5.0) + 0.01 * static_cast<double>(i % 3);
    }
    RegressionTreeSettings stump;
    stump.max_depth = 1;
    RegressionTree tree(stump);
    tree.fit(X, y, n, 1);
    ASSERT_EQ(tree.nodes().size(), 3u);
    // The threshold is the midpoint between 12, the last low row, and 13, the first high one.
    EXPECT_EQ(tree.nodes()[0].threshold, 12.5);
    RegressionTree full(RegressionTreeSettings{});
    full.fit(X, y, n, 1);
    EXPECT_EQ(full.predict(X, n, 1), y);
    // Pruning the whole path leaves the root, predicting the mean.
    full.prune(INFINITY);
    ASSERT_EQ(full.nodes().size(), 1u);
    double mean = 0.0;
    for (const double v : y) mean += v / static_cast<double>(n);
    EXPECT_NEAR(full.predict(X, n, 1)[0], mean, 1e-12);
}

TEST(RegressionTree, RefusesPoissonOnNegativeTargetsAndKeepsItsTree) {
    RegressionTreeSettings settings;
    settings.criterion = RegressionCriterion::Poisson;
    RegressionTree tree(settings);
    const std::vector<double> X{0.0, 1.0, 2.0, 3.0};
    tree.fit(X, {1.0, 2.0, 3.0, 4.0}, 4, 1);
    const auto before = tree.nodes().size();
    // The refused fit must leave the earlier tree standing, which the node count taken before it
    // shows.
    EXPECT_THROW(tree.fit(X, {1.0, -2.0, 3.0, 4.0}, 4, 1), std::invalid_argument);
    EXPECT_EQ(tree.nodes().size(), before);
}

TEST(RegressionForest, RepeatsWithItsSeedAndAddsTheTreesOfOneFit) {
    const std::size_t n = 200;
    std::mt19937 engine(1);
    std::normal_distribution<double> noise;
    std::vector<double> X(2 * n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        X[i] = noise(engine);
        X[n + i] = noise(engine);
        y[i] = X[i] * 2.0 - X[n + i] + 0.1 * noise(engine);
    }
    RegressionTreeSettings settings;
    settings.max_features = 1;
    RegressionForest whole(settings, 6, 11);
    whole.fit(X, y, n, 2);
    RegressionForest first(settings, 3, 11);
    first.fit(X, y, n, 2);
    RegressionForest grown(settings, 6, 11);
    grown.extend(first, X, n, 2, y, 1, {});
    // Exact equality requires the trees grown after the first three to be the same ones that a
    // single fit of six grows, so their random draws must not depend on how the fit was divided.
    EXPECT_EQ(grown.predict(X, n, 2), whole.predict(X, n, 2));
}

}  // namespace
}  // namespace tessark
