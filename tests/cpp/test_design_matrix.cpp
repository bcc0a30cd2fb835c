/*
 * Checks the building blocks of the linear solvers: the design matrix, which is X by columns
 * followed by a column of ones, the normal equations formed from it, and the guards on finite
 * values and 32-bit sizes. iota_matrix makes the inputs, and expect_design compares a design
 * matrix entry by entry. The design matrix tests reuse one model across calls, so its member
 * buffer has to fit each new size. The last test sends oversized problems to both fit methods.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "linear/linear_regression.hpp"
#include "linear/ridge_regression.hpp"

namespace tessark {
namespace {

std::vector<double> iota_matrix(std::size_t n, std::size_t m) {
    std::vector<double> X(n * m);
    // Multiples of 0.5 of this size are exact in a double, which lets expect_design compare with
    // equality.
    for (std::size_t k = 0; k < X.size(); ++k) X[k] = 0.5 * static_cast<double>(k) - 3.0;
    return X;
}

void expect_design(const std::vector<double>& A, const std::vector<double>& X, std::size_t n,
                   std::size_t m) {
    ASSERT_EQ(A.size(), n * (m + 1));
    for (std::size_t k = 0; k < n * m; ++k) EXPECT_EQ(A[k], X[k]);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(A[m * n + i], 1.0);
}

// m = 9 takes the plain copy, m = 10 the parallel one.
TEST(DesignMatrix, MemberBufferMatchesXForPlainAndParallelCopies) {
    LinearRegression model;
    for (const std::size_t m : {1u, 9u, 10u, 37u}) {
        const std::size_t n = 23;
        const auto X = iota_matrix(n, m);
        expect_design(model.augmentWithBias(X.data(), int(n), int(m)), X, n, m);
    }
}

TEST(DesignMatrix, MemberBufferShrinksAndGrows) {
    LinearRegression model;
    const auto big = iota_matrix(50, 12);
    EXPECT_EQ(model.augmentWithBias(big.data(), 50, 12).size(), 50u * 13u);
    const auto small = iota_matrix(4, 2);
    expect_design(model.augmentWithBias(small.data(), 4, 2), small, 4, 2);
}

TEST(DesignMatrix, DegenerateSizes) {
    RidgeRegression ridge(1.0);
    const std::vector<double> none;
    EXPECT_EQ(ridge.augmentWithBias(none.data(), 5, 0), std::vector<double>(5, 1.0));
    // No rows leave nothing, not even ones, whereas no columns, as above, still leave the ones.
    EXPECT_TRUE(ridge.augmentWithBias(none.data(), 0, 3).empty());
    const auto X = iota_matrix(7, 11);
    expect_design(ridge.augmentWithBias(X.data(), 7, 11), X, 7, 11);
}

TEST(DesignMatrix, NormalEquationsEqualExplicitProducts) {
    const std::size_t n = 31, m = 4, d = m + 1;
    const auto X = iota_matrix(n, m);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = double(i % 7) - 2.0;
    std::vector<double> A(n * d);
    fill_design_matrix(X.data(), n, m, A.data(), false);
    std::vector<double> G, r;
    normal_equations(X.data(), y.data(), n, m, G, r);
    for (std::size_t a = 0; a < d; ++a) {
        double ry = 0.0;
        for (std::size_t i = 0; i < n; ++i) ry += A[a * n + i] * y[i];
        // For a = m the design column is all ones, so r[4] is the sum of y: four full cycles of 7,
        // then -2 - 1 + 0, which makes 25. Likewise G[4 * 5 + 4] is n = 31.
        EXPECT_NEAR(r[a], ry, 1e-9);
        for (std::size_t b = 0; b <= a; ++b) {  // lower triangle G(a, b)
            double g = 0.0;
            for (std::size_t i = 0; i < n; ++i) g += A[a * n + i] * A[b * n + i];
            EXPECT_NEAR(G[b * d + a], g, 1e-9);
        }
    }
}

TEST(Checks, FiniteAndInt32Limits) {
    std::vector<double> v(100000, 1.0);
    EXPECT_TRUE(all_finite(v));
    v[77777] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(all_finite(v));
    v[77777] = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(all_finite(v));
    // The limit applies to the product: 46340 * 46340 = 2147395600 is below 2^31 - 1 = 2147483647,
    // while 2^20 * 2^12 = 2^32 is not, though both factors fit.
    EXPECT_TRUE(fits_int32(46340, 46340));
    EXPECT_FALSE(fits_int32(1u << 20, 1u << 12));
    EXPECT_TRUE(fits_int32(2147483647u, 1));
    EXPECT_FALSE(fits_int32(2147483648u, 1));
}

}  // namespace
}  // namespace tessark

namespace tessark {
namespace {

// Sizes past the 32-bit counts LAPACK takes are refused before anything is read.
TEST(LinearSolvers, RefuseSizesBeyondInt32) {
    const std::vector<double> none;
    const std::size_t n = std::size_t(1) << 20, m = std::size_t(1) << 12;
    LinearRegression ols;
    EXPECT_THROW(ols.fit(none, none, n, m), std::invalid_argument);
    RidgeRegression ridge(1.0);
    EXPECT_THROW(ridge.fit(none, none, n, m), std::invalid_argument);
    // A refused fit leaves the model without weights.
    EXPECT_TRUE(ols.get_weights().empty());
}

}  // namespace
}  // namespace tessark
