/*
 * Checks the in-place vector exponential against std::exp within a relative tolerance, then at
 * zeros, infinities, NaN and arguments beyond the range of double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/vector_math.hpp"

namespace tessark {
namespace {

// Every length up to a few vector widths, so both the vector body and the scalar tail run.
TEST(VectorMath, ExpMatchesTheScalarExponential) {
    for (std::size_t n = 0; n <= 37; ++n) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = -40.0 + 2.3 * static_cast<double>(i);
        std::vector<double> e = x;
        exp_inplace(e.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const double expected = std::exp(x[i]);
            ASSERT_NEAR(e[i], expected, 8.0 * std::numeric_limits<double>::epsilon() * expected)
                << "x = " << x[i];
        }
    }
}

TEST(VectorMath, ExpSpecialValues) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // exp overflows a double above about 709.8 and rounds to zero below about -745, so 800 and
    // -800 must give exactly infinity and 0. NaN equals nothing, itself included, so its slot is
    // tested with isnan.
    std::vector<double> x = {0.0, -kInf, -800.0, 800.0, kInf, std::nan(""), -0.0, 1.0};
    exp_inplace(x.data(), x.size());
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 0.0);
    EXPECT_EQ(x[3], kInf);
    EXPECT_EQ(x[4], kInf);
    EXPECT_TRUE(std::isnan(x[5]));
    EXPECT_EQ(x[6], 1.0);
    EXPECT_NEAR(x[7], std::exp(1.0), 4e-16 * 4);
}

}  // namespace
}  // namespace tessark
