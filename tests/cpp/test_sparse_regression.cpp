/*
 * Tests pieces of the lasso and elastic net regressions directly: the shrinkage step, the constant
 * taken from the largest eigenvalue, and the errors for bad input. The small inputs have results
 * that can be worked out by hand. The refusal test goes through expect_message, which requires
 * both an exception type and its exact text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "linear/elasticnet_regression.hpp"
#include "linear/lasso_regression.hpp"

namespace tessark {
namespace {

// An exception of another type is not caught here and fails the test through the framework.
// Because message is a std::string, the texts are compared by content, not by pointer.
template <typename Exception, typename Call>
void expect_message(Call call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(SoftThreshold, ShrinksPenalisedValuesAndExemptsTheBias) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> in = {3.0, -3.0, 1.0, -1.0, 0.5, nan, 7.0};
    std::vector<double> out;
    LassoRegression(0.0, 1, 1.0).softThreshold(in, out, in.size(), 1.0);
    const std::vector<double> exempt = {2.0, -2.0, 0.0, 0.0, 0.0, 0.0, 7.0};
    EXPECT_EQ(out, exempt);
    // The last argument makes the final element shrink like the others: 7 - 1 = 6, where the call
    // above left it at 7.
    LassoRegression(0.0, 1, 1.0, LassoSolverMode::FISTA, 1.0, true)
        .softThreshold(in, out, in.size(), 1.0);
    EXPECT_EQ(out.back(), 6.0);
    // A value exactly at the threshold gives +0.0, not a signed tiny number.
    EXPECT_FALSE(std::signbit(out[2]));
}

TEST(LipschitzConstant, IsTheLargestEigenvalueOfTheGramMatrixPlusLambda2) {
    // A = [x, 1] with x = (1, -1): A^T A = diag(2, 2).
    const std::vector<double> X = {1.0, -1.0};
    LassoRegression lasso(1.0, 1, 1.0);
    const std::vector<double> A = lasso.augmentWithBias(X.data(), 2, 1);
    // The result is column-major: the x column (1, -1) first, then the ones.
    EXPECT_EQ(A, (std::vector<double>{1.0, -1.0, 1.0, 1.0}));
    EXPECT_NEAR(lasso.computeLipschitzConstant(A, 2, 2), 2.0, 1e-12);
    ElasticnetRegression net(1.0, 3.0, 1, 1.0);
    EXPECT_NEAR(net.computeLipschitzConstant(A, 2, 2), 5.0, 1e-12);
}

TEST(SparseRegression, UnknownSolverModeAndShortPredictInputAreRefused) {
    const std::vector<double> X = {1.0, 2.0, 3.0, 4.0};
    const std::vector<double> y = {1.0, 2.0, 3.0, 4.0};
    // Construction has to accept the out-of-range mode, since only fit runs inside the lambda.
    LassoRegression lasso(0.1, 10, 1e-6, static_cast<LassoSolverMode>(7));
    expect_message<std::runtime_error>([&] { lasso.fit(X, y, 4, 1); }, "Unsupported solver mode");
    ElasticnetRegression net(0.1, 0.1, 10, 1e-6, static_cast<ElasticNetSolverMode>(-1));
    expect_message<std::runtime_error>([&] { net.fit(X, y, 4, 1); }, "Unsupported solver mode");

    LassoRegression fitted(0.1, 100, 1e-9);
    fitted.fit(X, y, 4, 1);
    EXPECT_EQ(fitted.predict(X, 4, 1).size(), 4u);
    expect_message<std::invalid_argument>(
        [&] {
            fitted.predict({1.0, 2.0}, 4, 1);
        },
        "Input size does not match dimensions");
}

}  // namespace
}  // namespace tessark
