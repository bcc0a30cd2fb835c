/*
 * Checks KDTree::nearest against a scan over all points, for random and tie-heavy shapes, then for
 * edge cases: no points, one point, a rebuild, ties, zero dimensions and short buffers. A tree is
 * built from row-major points, and nearest returns an index and writes the squared distance to its
 * second argument. Distances are compared exactly, not within a tolerance.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cluster/kdtree.hpp"

namespace tessark {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Terms are added in coordinate order. The tests compare with equality, so adding them in another
// order could differ in the last bit.
double sq_distance(const double* a, const double* b, std::size_t dim) {
    double d = 0.0;
    for (std::size_t t = 0; t < dim; ++t) d += (a[t] - b[t]) * (a[t] - b[t]);
    return d;
}

// Every answer must be a point at the smallest distance (any of them on an exact tie),
// with that distance reported exactly.
void expect_matches_full_scan(const std::vector<double>& points, std::size_t count, std::size_t dim,
                              const std::vector<double>& queries) {
    const KDTree tree(points, count, dim);
    // dim must be at least 1 when there are queries, or q * dim would stay 0 and the loop would
    // not end.
    for (std::size_t q = 0; q * dim < queries.size(); ++q) {
        const double* query = queries.data() + q * dim;
        double best = kLargest;
        for (std::size_t p = 0; p < count; ++p) {
            best = std::min(best, sq_distance(points.data() + p * dim, query, dim));
        }
        // No squared distance is negative, so a result that nearest failed to write stands out.
        double best_sq = -1.0;
        const std::int32_t index = tree.nearest(query, best_sq);
        // Both bounds are asserted because the index is used to address points below.
        ASSERT_GE(index, 0);
        ASSERT_LT(static_cast<std::size_t>(index), count);
        EXPECT_EQ(best_sq, best);
        // The index is judged by its distance and not compared with the scan's, since any of
        // several tied points is a right answer.
        EXPECT_EQ(sq_distance(points.data() + std::size_t(index) * dim, query, dim), best);
    }
}

struct Case {
    std::size_t count;
    std::size_t dim;
    bool grid;  // small integer coordinates: many equal coordinates and exact ties
};

// Readable case names in the test list and in failure messages, e.g. "257x3_normal".
std::string case_name(const Case& c) {
    return std::to_string(c.count) + "x" + std::to_string(c.dim) + (c.grid ? "_grid" : "_normal");
}
// GoogleTest finds this function through the namespace of Case, so the two must stay together.
void PrintTo(const Case& c, std::ostream* os) {
    *os << case_name(c);
}

class KDTreeAgainstFullScan : public ::testing::TestWithParam<Case> {};

TEST_P(KDTreeAgainstFullScan, NearestEqualsFullScan) {
    const Case c = GetParam();
    // The seed comes from the shape, so each case has its own repeatable data: 257 x 3 gives 7970.
    std::mt19937 engine(static_cast<unsigned>(c.count * 31 + c.dim));
    std::normal_distribution<double> normal;
    // Five values per coordinate allow 125 different points in three dimensions, so the case with
    // 200 points must contain duplicates.
    std::uniform_int_distribution<int> small(-2, 2);
    const auto draw = [&] { return c.grid ? double(small(engine)) : normal(engine); };
    std::vector<double> points(c.count * c.dim);
    for (double& v : points) v = draw();
    std::vector<double> queries(300 * c.dim);
    // Grid queries fall on half steps, such as 0.5, which is equally far from 0 and 1 and so
    // brings exact ties. The normal queries spread wider than the points and also reach outside
    // them.
    for (double& v : queries) v = c.grid ? 0.5 * double(small(engine)) : 1.5 * normal(engine);
    // The stored points themselves: distance 0, on splitting planes.
    queries.insert(queries.end(), points.begin(), points.end());
    expect_matches_full_scan(points, c.count, c.dim, queries);
}

INSTANTIATE_TEST_SUITE_P(Shapes, KDTreeAgainstFullScan,
                         ::testing::Values(Case{1, 3, false}, Case{2, 1, false}, Case{7, 2, false},
                                           Case{16, 20, false}, Case{257, 3, false},
                                           Case{40, 2, true}, Case{200, 3, true}, Case{9, 1, true},
                                           Case{60, 70, false}, Case{30, 33, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return case_name(info.param);
                         });

TEST(KDTree, EmptyAndSinglePoint) {
    // A tree never built and one built from no points must behave alike: index -1. best_sq starts
    // at 0 so that the check for the largest double proves it was written.
    KDTree tree;
    double best_sq = 0.0;
    const std::vector<double> query{1.0, 2.0};
    EXPECT_EQ(tree.nearest(query.data(), best_sq), -1);
    EXPECT_EQ(best_sq, kLargest);
    tree.build({}, 0, 2);
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.nearest(query.data(), best_sq), -1);

    const std::vector<double> one{4.0, -2.0};
    tree.build(one, 1, 2);
    EXPECT_EQ(tree.nearest(query.data(), best_sq), 0);
    // From (1, 2) to (4, -2) the differences are -3 and 4.
    EXPECT_EQ(best_sq, 9.0 + 16.0);
}

TEST(KDTree, RebuildReplacesContent) {
    const std::vector<double> first{0.0, 10.0, 20.0};
    const std::vector<double> second{5.0, 6.0};
    KDTree tree(first, 3, 1);
    double best_sq = 0.0;
    const double query = 19.0;
    EXPECT_EQ(tree.nearest(&query, best_sq), 2);
    tree.build(second, 2, 1);
    // The old answer, index 2, does not exist in the new set. The nearest point is now 6, at 13
    // squared = 169.
    EXPECT_EQ(tree.nearest(&query, best_sq), 1);
    EXPECT_EQ(best_sq, 169.0);
}

// Equal distances keep the point met first: the root is visited first.
TEST(KDTree, TieKeepsFirstPointMet) {
    const std::vector<double> points{-1.0, 1.0, 3.0};  // root: the median 1.0 (index 1)
    const KDTree tree(points, 3, 1);
    double best_sq = 0.0;
    const double query = 0.0;  // -1 and 1 are both at squared distance 1
    EXPECT_EQ(tree.nearest(&query, best_sq), 1);
    EXPECT_EQ(best_sq, 1.0);
}

// With zero dimensions every point is at distance 0, so any index from 0 to 4 is right and the
// null query must not be read.
TEST(KDTree, PointsWithoutCoordinates) {
    const std::vector<double> none;
    const KDTree tree(none, 5, 0);
    double best_sq = -1.0;
    const std::int32_t index = tree.nearest(nullptr, best_sq);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 5);
    EXPECT_EQ(best_sq, 0.0);
}

TEST(KDTree, RefusesShortBuffer) {
    const std::vector<double> points(5, 0.0);
    KDTree tree;
    // Three points in two dimensions need six values and the buffer has five.
    EXPECT_THROW(tree.build(points, 3, 2), std::invalid_argument);
    // With a 64-bit size_t, 2^62 * 4 wraps to 0, so comparing the plain product with the buffer
    // size would accept this call.
    EXPECT_THROW(tree.build(points, std::size_t(1) << 62, 4), std::invalid_argument);
}

}  // namespace
}  // namespace tessark
