/*
 * Checks a ridge solver, a leading-eigenpair routine, column means with centred cross products,
 * and nearest-centroid sums against results worked out by hand, and for three of them the
 * exceptions thrown on bad input. The block test shows that the moments of two halves merge into
 * those of the whole. The last test takes column-major results as its reference and runs the same
 * routines on strided views of identical samples. The tests share no state. Matrices are flat
 * vectors whose order differs between arguments and results, so read each index against its own
 * array's layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster/inertia.hpp"
#include "core/matrix_view.hpp"
#include "core/summaries.hpp"

namespace tessark {
namespace {

TEST(SolveNormalEquations, SolvesTheRidgeSystemPenalisingOnlyTheLeadingEntries) {
    // G = [[4, 2], [2, 3]], r = (2, 5). With lambda 1 on the first entry only:
    // [[5, 2], [2, 3]] theta = (2, 5) gives theta = (-4/11, 21/11).
    const std::vector<double> G = {4.0, 2.0, 2.0, 3.0};
    const std::vector<double> r = {2.0, 5.0};
    const std::vector<double> theta = solve_normal_equations(G, r, 1.0, 1);
    ASSERT_EQ(theta.size(), 2u);
    EXPECT_NEAR(theta[0], -4.0 / 11.0, 1e-14);
    EXPECT_NEAR(theta[1], 21.0 / 11.0, 1e-14);
    // Without a penalty: [[4, 2], [2, 3]] theta = (2, 5) gives (-1/2, 2).
    const std::vector<double> plain = solve_normal_equations(G, r, 0.0, 2);
    EXPECT_NEAR(plain[0], -0.5, 1e-14);
    EXPECT_NEAR(plain[1], 2.0, 1e-14);
    // A penalised count beyond d penalises every entry: [[5, 2], [2, 4]] theta = (2, 5)
    // gives (-1/8, 21/16).
    const std::vector<double> all = solve_normal_equations(G, r, 1.0, 10);
    EXPECT_NEAR(all[0], -0.125, 1e-14);
    EXPECT_NEAR(all[1], 21.0 / 16.0, 1e-14);
}

TEST(SolveNormalEquations, ReadsOnlyTheLowerTriangle) {
    // The lower triangle is meant column-major: entry (1, 0) is at index 1 and holds 2, while the
    // -99 at index 2 is entry (0, 1). Getting (-1/2, 2), the solution for the symmetric matrix,
    // shows that -99 never enters the factorization.
    const std::vector<double> lower_only = {4.0, 2.0, -99.0, 3.0};
    const std::vector<double> theta = solve_normal_equations(lower_only, {2.0, 5.0}, 0.0, 0);
    EXPECT_NEAR(theta[0], -0.5, 1e-14);
    EXPECT_NEAR(theta[1], 2.0, 1e-14);
}

TEST(SolveNormalEquations, RefusesSingularSystemsAndMismatchedSizes) {
    try {
        // Elimination leaves a second pivot of 1 - 1 * 1 = 0, and lambda 0 adds nothing to the
        // diagonal to lift it.
        solve_normal_equations({1.0, 1.0, 1.0, 1.0}, {1.0, 1.0}, 0.0, 0);
        FAIL() << "a singular system was solved";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cholesky factorization failed: the normal equations are singular");
    }
    // Two right-hand values need a 2 x 2 matrix, so three entries are refused as a bad argument, a
    // different exception type from a failed factorization.
    EXPECT_THROW(solve_normal_equations({1.0, 0.0, 0.0}, {1.0, 1.0}, 0.0, 0),
                 std::invalid_argument);
}

TEST(LeadingEigenpairs, GivesTheLargestEigenvaluesFirstWithTheirVectorsAsRows) {
    // [[2, 1, 0], [1, 2, 0], [0, 0, 5]]: eigenvalues 5, 3, 1 with vectors e3,
    // (1, 1, 0) / sqrt 2 and (1, -1, 0) / sqrt 2.
    const std::vector<double> A = {2.0, 1.0, 0.0, 1.0, 2.0, 0.0, 0.0, 0.0, 5.0};
    const EigenPairs pairs = leading_eigenpairs(A, 3, 2);
    ASSERT_EQ(pairs.values.size(), 2u);
    ASSERT_EQ(pairs.vectors.size(), 6u);
    EXPECT_NEAR(pairs.values[0], 5.0, 1e-12);
    EXPECT_NEAR(pairs.values[1], 3.0, 1e-12);
    const double s = 1.0 / std::sqrt(2.0);
    // An eigenvector's sign is arbitrary, hence the absolute values. Vector k starts at index 3k,
    // so indices 0 to 2 hold e3 and 3 to 5 hold the vector for eigenvalue 3.
    EXPECT_NEAR(std::abs(pairs.vectors[2]), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(pairs.vectors[0]) + std::abs(pairs.vectors[1]), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(pairs.vectors[3]), s, 1e-12);
    // The signed difference tells (1, 1, 0) from (1, -1, 0), which the absolute value above
    // cannot.
    EXPECT_NEAR(pairs.vectors[3] - pairs.vectors[4], 0.0, 1e-12);
    EXPECT_NEAR(pairs.vectors[5], 0.0, 1e-12);
    // No pair asked for, and an empty matrix.
    EXPECT_TRUE(leading_eigenpairs(A, 3, 0).values.empty());
    EXPECT_TRUE(leading_eigenpairs({}, 0, 0).vectors.empty());
}

TEST(LeadingEigenpairs, RefusesMoreComponentsThanFeaturesAndNonSquareInput) {
    try {
        leading_eigenpairs({1.0, 0.0, 0.0, 1.0}, 2, 3);
        FAIL() << "three pairs of a 2 x 2 matrix";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "n_components must not exceed m");
    }
    EXPECT_THROW(leading_eigenpairs({1.0, 0.0, 0.0}, 2, 1), std::invalid_argument);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The shape is valid here and only the values are bad, so the error is a runtime_error instead
    // of invalid_argument.
    EXPECT_THROW(leading_eigenpairs({nan, 0.0, 0.0, 1.0}, 2, 1), std::runtime_error);
}

TEST(ColumnMoments, GivesMeansAndCentredCrossProducts) {
    // Samples (1, 2), (3, 6), (5, 4), column-major; means (3, 4).
    const std::vector<double> X = {1.0, 3.0, 5.0, 2.0, 6.0, 4.0};
    const ColumnMoments moments = column_moments(X.data(), 3, 2);
    EXPECT_EQ(moments.mean, (std::vector<double>{3.0, 4.0}));
    // Centred: (-2, -2), (0, 2), (2, 0): sums 8, 4 / 4, 8, both triangles filled.
    EXPECT_EQ(moments.scatter, (std::vector<double>{8.0, 4.0, 4.0, 8.0}));
    // With no rows the results keep their full sizes, m and m * m, and are zero instead of the NaN
    // that 0 / 0 would give.
    const ColumnMoments none = column_moments(nullptr, 0, 2);
    EXPECT_EQ(none.mean, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(none.scatter, (std::vector<double>(4, 0.0)));
}

TEST(ColumnMoments, BlocksCombineThroughTheirCountsAndMeans) {
    const std::vector<double> X = {1.0, 3.0, 5.0, 7.0, 2.0, 6.0, 4.0, 1.0};  // 4 x 2
    const ColumnMoments whole = column_moments(X.data(), 4, 2);
    const std::vector<double> top = {1.0, 3.0, 2.0, 6.0};     // rows 0-1
    const std::vector<double> bottom = {5.0, 7.0, 4.0, 1.0};  // rows 2-3
    const ColumnMoments a = column_moments(top.data(), 2, 2);
    const ColumnMoments b = column_moments(bottom.data(), 2, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < 2; ++j) {
            // Merging adds the outer product of the mean difference, scaled by n_a * n_b / (n_a +
            // n_b), here 2 * 2 / 4 = 1. For entry (0, 0) the means are 2 and 6, so 2 + 2 + 16 =
            // 20, the scatter of 1, 3, 5, 7 about 4.
            const double between =
                (a.mean[i] - b.mean[i]) * (a.mean[j] - b.mean[j]) * 2.0 * 2.0 / 4.0;
            EXPECT_NEAR(a.scatter[i * 2 + j] + b.scatter[i * 2 + j] + between,
                        whole.scatter[i * 2 + j], 1e-12);
        }
    }
}

TEST(NearestCentroidSums, SumsEachClustersSamplesAndTheirSquaredDistances) {
    // Three samples in two features, column-major; two centroids, feature-major.
    const std::vector<double> X = {0.0, 1.0, 4.0, 0.0, 2.0, 4.0};
    const std::vector<double> centroids = {0.0, 4.0, 0.0, 3.0};  // (0, 0) and (4, 3)
    const CentroidSums out = nearest_centroid_sums(X.data(), 3, 2, centroids.data(), 2);
    // (0, 0) and (1, 2) go to (0, 0): distances 0 and 5; (4, 4) to (4, 3): distance 1.
    EXPECT_EQ(out.counts, (std::vector<double>{2.0, 1.0}));
    // Unlike the centroids passed in, the sums come back one cluster after another: (1, 2) for the
    // first, then (4, 4) for the second.
    EXPECT_EQ(out.sums, (std::vector<double>{1.0, 2.0, 4.0, 4.0}));
    EXPECT_DOUBLE_EQ(out.inertia, 6.0);
}

TEST(NearestCentroidSums, RefusesSamplesWithoutANearestCentroid) {
    // Comparisons with NaN are false, so the second sample is closer to no centroid.
    const std::vector<double> X = {0.0, std::numeric_limits<double>::quiet_NaN()};
    const std::vector<double> centroids = {0.0};
    EXPECT_THROW(nearest_centroid_sums(X.data(), 2, 1, centroids.data(), 1), std::invalid_argument);
}

// The same n x m samples as column-major values, and in three other layouts read in place:
// row-major, rows with a gap after each, and columns with a gap after each.
struct Layouts {
    static constexpr std::size_t n = 1000, m = 5;
    std::vector<double> columns, rows, gapped_rows, gapped_columns;
    // The vectors start zeroed and the loop never writes the gaps, 3 values after each row and 7
    // after each column, so a wrong stride would read zeros or shifted samples.
    Layouts() : columns(n * m), rows(n * m), gapped_rows(n * (m + 3)), gapped_columns((n + 7) * m) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                const double x = std::sin(0.37 * double(i * m + j)) * double(j + 1) + double(i % 7);
                columns[j * n + i] = rows[i * m + j] = x;
                gapped_rows[i * (m + 3) + j] = gapped_columns[j * (n + 7) + i] = x;
            }
        }
    }
    std::vector<MatrixView> views() const {
        // The last two arguments are the steps between rows and between columns: entry (i, j) is
        // at i * m + j in rows and at i + j * (n + 7) in gapped_columns. The views point into the
        // member vectors, so this object must outlive them.
        return {MatrixView(rows.data(), n, m, m, 1), MatrixView(gapped_rows.data(), n, m, m + 3, 1),
                MatrixView(gapped_columns.data(), n, m, 1, n + 7)};
    }
};

TEST(PartitionSummaries, ReadEveryLayoutInPlaceWithTheColumnMajorResults) {
    const Layouts X;
    const ColumnMoments moments = column_moments(X.columns.data(), X.n, X.m);
    // Each group of three holds one feature across the centroids, so centroid 1 is (3, 1, -1, 2,
    // 5).
    const std::vector<double> centroids = {0.0, 3.0, 6.0, 0.0, 1.0, 2.0, 0.0, -1.0,
                                           1.0, 0.0, 2.0, 4.0, 0.0, 5.0, 1.0};  // 3, feature-major
    const CentroidSums sums =
        nearest_centroid_sums(X.columns.data(), X.n, X.m, centroids.data(), 3);
    for (const MatrixView& view : X.views()) {
        const ColumnMoments in_place = column_moments(view);
        // Equality is exact although the samples are not round numbers, so a layout whose
        // additions ran in another order could fail through rounding alone.
        EXPECT_EQ(in_place.mean, moments.mean);
        EXPECT_EQ(in_place.scatter, moments.scatter);
        const CentroidSums read = nearest_centroid_sums(view, centroids.data(), 3);
        EXPECT_EQ(read.counts, sums.counts);
        EXPECT_EQ(read.sums, sums.sums);
        EXPECT_EQ(read.inertia, sums.inertia);
    }
}

}  // namespace
}  // namespace tessark
