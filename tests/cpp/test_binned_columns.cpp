/*
 * Checks how bin_columns turns a column-major matrix into a small integer code per value and a
 * list of cuts per column. The first three tests fix the cuts for few and for many distinct
 * values, and the bin counts that are refused. The last compares a weighted call with an
 * unweighted call on the repeated rows. Each test builds its own input, and the random ones seed
 * their engine, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "tree/binned_columns.hpp"

namespace tessark {
namespace {

TEST(BinColumns, FewValuesGetABinEachCutHalfwayAndNaNABinOfItsOwn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Column 0: three distinct values; column 1: one value and a NaN.
    const std::vector<double> X = {2.0, -1.0, 2.0, 5.0, nan, 7.0, 7.0, 7.0, nan, 7.0};
    // The distinct values of column 0 are -1, 2 and 5, so the cuts are (-1 + 2) / 2 = 0.5 and (2 +
    // 5) / 2 = 3.5. NaN takes the code after the last value bin: 3 here, and 1 in column 1, where
    // the single value leaves no cut.
    const BinnedColumns b = bin_columns(X, 5, 2, 255);
    EXPECT_EQ(b.cuts[0], (std::vector<double>{0.5, 3.5}));
    EXPECT_EQ(b.bins(0), 3);
    EXPECT_EQ(std::vector<int>(b.column(0), b.column(0) + 5), (std::vector<int>{1, 0, 1, 2, 3}));
    EXPECT_TRUE(b.cuts[1].empty());
    EXPECT_EQ(std::vector<int>(b.column(1), b.column(1) + 5), (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(b.exact[0], 1);
    EXPECT_EQ(b.has_nan, (std::vector<std::uint8_t>{1, 1}));
}

TEST(BinColumns, ManyValuesAreCutAtQuantilesAndCodesFollowTheCuts) {
    std::mt19937 engine(3);
    std::normal_distribution<double> normal;
    const std::size_t n = 10000;
    std::vector<double> X(n);
    for (double& x : X) x = normal(engine);
    const std::int32_t max_bins = 16;
    const BinnedColumns b = bin_columns(X, n, 1, max_bins);
    EXPECT_EQ(b.bins(0), max_bins);
    EXPECT_EQ(b.exact[0], 0);
    std::vector<std::size_t> per_bin(max_bins, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const int code = b.column(0)[i];
        ++per_bin[static_cast<std::size_t>(code)];
        // x <= cuts[c] for its own bin c, > cuts[c - 1]: the test a split routes by.
        if (code < max_bins - 1) {
            EXPECT_LE(X[i], b.cuts[0][static_cast<std::size_t>(code)]);
        }
        if (code > 0) {
            EXPECT_GT(X[i], b.cuts[0][static_cast<std::size_t>(code - 1)]);
        }
    }
    for (const std::size_t count : per_bin) {
        // 10000 / 16 = 625 rows are due in each bin; a count from 623 to 627 passes.
        EXPECT_NEAR(static_cast<double>(count), static_cast<double>(n) / max_bins, 2.0);
    }
}

TEST(BinColumns, RefusesBinCountsOneByteCannotName) {
    const std::vector<double> X = {1.0, 2.0};
    EXPECT_THROW(bin_columns(X, 2, 1, 1), std::invalid_argument);
    EXPECT_THROW(bin_columns(X, 2, 1, 257), std::invalid_argument);
}

}  // namespace
}  // namespace tessark

namespace tessark {
namespace {

// Whole weights cut the bins of the rows repeated that many times; rows of weight 0 and
// their NaN are left out.
TEST(BinColumns, WholeWeightsCutTheBinsOfTheRepeatedRows) {
    std::mt19937 engine(5);
    std::normal_distribution<double> normal;
    const std::size_t n = 3000;
    std::vector<double> X(n);
    std::vector<double> weights(n);
    std::vector<double> repeated;
    for (std::size_t i = 0; i < n; ++i) {
        // Rounding to two decimals makes many rows share a value, so ties meet the weights.
        X[i] = std::round(normal(engine) * 100.0) / 100.0;
        weights[i] = static_cast<double>(engine() % 4);
        if (i == 7) {
            X[i] = std::numeric_limits<double>::quiet_NaN();
            // has_nan can be 0 below only if a NaN of weight 0 is ignored.
            weights[i] = 0.0;
        }
        for (int r = 0; r < static_cast<int>(weights[i]); ++r) repeated.push_back(X[i]);
    }
    for (const std::int32_t max_bins : {16, 255}) {
        const BinnedColumns by_weight = bin_columns(X, n, 1, max_bins, weights.data());
        const BinnedColumns by_rows = bin_columns(repeated, repeated.size(), 1, max_bins);
        EXPECT_EQ(by_weight.cuts[0], by_rows.cuts[0]) << max_bins;
        EXPECT_EQ(by_weight.exact[0], by_rows.exact[0]);
        EXPECT_EQ(by_weight.has_nan[0], 0);
    }
}

}  // namespace
}  // namespace tessark
