#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/matrix_view.hpp"
#include "linear/coordinate_descent.hpp"
#include "linear/least_squares_solve.hpp"

namespace tessark {
namespace {

// A 4 x 2 design with orthogonal columns of squared norm 2: the lasso solution is then the
// soft threshold of X^T y, divided by 2 + l2.
const std::vector<double> kOrthogonal = {1.0, 1.0, 0.0, 0.0,    // column 0
                                         0.0, 0.0, 1.0, -1.0};  // column 1
const std::vector<double> kTargets = {3.0, 1.0, 0.5, -0.5};     // X^T y = (4, 1)

TEST(CoordinateDescent, BothFormsReachTheClosedFormWithAZeroGap) {
    cd::Settings s;
    s.l1 = 1.5;
    s.l2 = 1.0;
    s.gap_tol = 1e-12;
    const cd::Result columns =
        cd::descend_columns(kOrthogonal.data(), 4, 2, kTargets.data(), {0.0, 0.0}, s);
    const std::vector<double> G = {2.0, 0.0, 0.0, 2.0};
    double yy = 0.0;
    for (const double v : kTargets) yy += v * v;
    const cd::Result gram = cd::descend_gram(G, {4.0, 1.0}, yy, {0.0, 0.0}, s);
    for (const cd::Result* r : {&columns, &gram}) {
        EXPECT_TRUE(r->converged);
        EXPECT_NEAR(r->w[0], (4.0 - 1.5) / 3.0, 1e-15);
        EXPECT_EQ(r->w[1], 0.0);  // |1| < l1: thresholded to zero
        EXPECT_NEAR(r->gap, 0.0, 1e-12);
        EXPECT_EQ(r->n_iter, 2);  // the second sweep moves nothing and checks the gap
    }
}

TEST(CoordinateDescent, PositiveWeightsAndTheIterationCap) {
    cd::Settings s;
    s.l1 = 0.1;
    s.positive = true;
    s.gap_tol = 1e-12;
    const std::vector<double> y = {-3.0, -1.0, 0.5, -0.5};  // X^T y = (-4, 1)
    const cd::Result r = cd::descend_columns(kOrthogonal.data(), 4, 2, y.data(), {0.0, 0.0}, s);
    EXPECT_EQ(r.w[0], 0.0);
    EXPECT_NEAR(r.w[1], 0.45, 1e-15);
    // Nearly equal columns whose difference fits y: the descent crawls (w = (-9, 10)
    // nearly), and one sweep stops far short of the gap bound.
    const std::vector<double> X = {1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.1, 0.0};
    const std::vector<double> targets = {1.0, 1.0, 1.0, 0.0};
    s.l1 = 0.01;
    s.positive = false;
    s.max_iter = 1;
    const cd::Result capped = cd::descend_columns(X.data(), 4, 2, targets.data(), {0.0, 0.0}, s);
    EXPECT_FALSE(capped.converged);
    EXPECT_EQ(capped.n_iter, 1);
    EXPECT_GT(capped.gap, s.gap_tol);
}

TEST(RidgeCoefficients, MinimumNormOnWideDataAndAPenaltyPerTarget) {
    // One sample, two equal features: any w0 + w1 = 2 fits; the minimum norm is (1, 1).
    const std::vector<double> X = {1.0, 1.0};
    const std::vector<double> W =
        ridge_coefficients(MatrixView::column_major(X.data(), 1, 2), nullptr, {2.0}, {0.0});
    EXPECT_NEAR(W[0], 1.0, 1e-14);
    EXPECT_NEAR(W[1], 1.0, 1e-14);
    // Tall, with an alpha per target: w = X^T y / (2 + alpha) on the orthogonal design.
    std::vector<double> Y = kTargets;
    Y.insert(Y.end(), kTargets.begin(), kTargets.end());
    const std::vector<double> V = ridge_coefficients(
        MatrixView::column_major(kOrthogonal.data(), 4, 2), nullptr, Y, {0.0, 2.0});
    EXPECT_NEAR(V[0], 2.0, 1e-14);
    EXPECT_NEAR(V[1], 0.5, 1e-14);
    EXPECT_NEAR(V[2], 1.0, 1e-14);
    EXPECT_NEAR(V[3], 0.25, 1e-14);
}

TEST(RidgeWithIntercept, SolvesWithTheInterceptUnpenalisedAndDeclinesOnCollinearColumns) {
    // Shifted by 5, the orthogonal design's columns keep their spread: the weights are those
    // of the centred problem, X_c^T y / (|x_c|^2 + alpha), and the intercept takes the rest.
    std::vector<double> X = kOrthogonal;
    for (double& v : X) v += 5.0;
    const MatrixView view = MatrixView::column_major(X.data(), 4, 2);
    std::vector<double> weights;
    double bias = 0.0;
    ASSERT_TRUE(ridge_with_intercept(view, kTargets, 1.0, weights, bias));
    // centred column 0: (0.5, 0.5, -0.5, -0.5), |x_c|^2 = 1, x_c^T y = 2
    // centred column 1: (0, 0, 1, -1), |x_c|^2 = 2, x_c^T y = 1
    EXPECT_NEAR(weights[0], 2.0 / 2.0, 1e-12);
    EXPECT_NEAR(weights[1], 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(bias, 1.0 - 5.5 * weights[0] - 5.0 * weights[1], 1e-12);
    // Two equal columns and a vanishing alpha: a pivot at rounding level, declined.
    const std::vector<double> twice = {1.0, 2.0, 4.0, 8.0, 1.0, 2.0, 4.0, 8.0};
    EXPECT_FALSE(ridge_with_intercept(MatrixView::column_major(twice.data(), 4, 2), kTargets, 1e-14,
                                      weights, bias));
}

}  // namespace
}  // namespace tessark
