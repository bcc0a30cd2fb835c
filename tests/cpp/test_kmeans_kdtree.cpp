#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cluster/kdtree.hpp"
#include "cluster/kmeans.hpp"

namespace tessark {
namespace {

// KMeans with use_kdtree must label every sample exactly as the tree's own search does,
// including which of several exactly tied centroids it picks, whether the assignment runs
// the search for every sample or scans and leaves only the ties to the tree.
void expect_labels_of_the_tree(std::size_t k, std::size_t m, std::uint32_t seed) {
    // k distinct points on a coarse integer grid become the centroids: with no iterations
    // and as many clusters as samples, k-means++ seeds every sample once, in random order.
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> coordinate(-2, 2);
    std::vector<std::vector<double>> distinct;
    while (distinct.size() < k) {
        std::vector<double> p(m);
        for (double& v : p) v = coordinate(engine);
        bool seen = false;
        for (const auto& q : distinct) seen = seen || q == p;
        if (!seen) distinct.push_back(p);
    }
    std::vector<double> X(k * m);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < m; ++j) X[j * k + i] = distinct[i][j];
    }
    KMeans model(static_cast<int>(k), 0, 0.0, KMeansAlgorithm::STANDARD, true);
    model.fit(X, k, m);
    const std::vector<double>& centroids = model.get_centroids();
    std::vector<double> rows(k * m);
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < m; ++j) rows[c * m + j] = centroids[j * k + c];
    }
    const KDTree tree(rows, k, m);

    // Queries on a finer grid sit at exactly equal distances from many centroids.
    const std::size_t n = 600;
    std::uniform_int_distribution<int> half_steps(-5, 5);
    std::vector<double> Q(n * m);
    for (double& v : Q) v = 0.5 * half_steps(engine);
    const std::vector<double> labels = model.predict(Q, n, m);
    std::size_t ties = 0;
    std::vector<double> query(m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) query[j] = Q[j * n + i];
        double best_sq = 0.0;
        ASSERT_EQ(labels[i], tree.nearest(query.data(), best_sq)) << "sample " << i;
        std::size_t at_best = 0;
        for (std::size_t c = 0; c < k; ++c) {
            double d = 0.0;
            for (std::size_t j = 0; j < m; ++j)
                d += (rows[c * m + j] - query[j]) * (rows[c * m + j] - query[j]);
            at_best += d == best_sq;
        }
        ties += at_best > 1;
    }
    EXPECT_GT(ties, n / 20);  // the comparison covered many ties
}

TEST(KMeansKDTree, ScanLeavesTiesToTheTree) {
    for (std::uint32_t seed = 0; seed < 4; ++seed) expect_labels_of_the_tree(6, 5, seed);
}

TEST(KMeansKDTree, SearchOnEverySample) {
    for (std::uint32_t seed = 0; seed < 4; ++seed) expect_labels_of_the_tree(12, 2, seed);
}

}  // namespace
}  // namespace tessark
