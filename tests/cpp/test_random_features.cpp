/*
 * Pins the random feature map to an exact sequence of random numbers, then checks the features
 * built from it. A hand-written generator and variates replay the draws from the same seed, and
 * results are compared with exact equality, so one extra, missing or reordered draw fails the
 * tests from that point on. Weights are replayed before offsets, because both come from one
 * stream. The later tests take the drawn map as given and check the cosine formula, the kernel
 * estimate and the refusal of mismatched sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "svm/random_features.hpp"

namespace tessark {
namespace {

// Reference generator written from the published MT19937 recurrence, independent of
// the standard library's engine.
class ReferenceMt {
  public:
    explicit ReferenceMt(std::uint32_t seed) {
        state_[0] = seed;
        for (int i = 1; i < 624; ++i) {
            // Unsigned arithmetic wraps modulo 2^32 here, and the recurrence depends on it.
            state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + std::uint32_t(i);
        }
    }
    // The tempering works on a copy, so state_ keeps the raw words that the next twist() has to
    // start from.
    std::uint32_t next() {
        if (index_ == 624) twist();
        std::uint32_t y = state_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

  private:
    void twist() {
        // Ascending order matters because the update is in place: from i = 227 on, (i + 397) % 624
        // wraps round to words already replaced in this pass (227 + 397 = 624, so word 0).
        for (int i = 0; i < 624; ++i) {
            const std::uint32_t y =
                (state_[i] & 0x80000000u) | (state_[(i + 1) % 624] & 0x7fffffffu);
            state_[i] = state_[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        index_ = 0;
    }
    std::uint32_t state_[624];
    // Starting at 624 marks the block as used up, so the first next() twists before it reads a
    // word.
    int index_ = 624;
};

// The uniform and polar-normal variates, step by step.
struct ReferenceVariates {
    ReferenceMt mt{42};
    bool saved_available = false;
    double saved = 0.0;

    double uniform() {
        // The first word is the low half of a 64-bit value and the second the high half. Separate
        // statements fix that order; two calls inside one expression could run in either order.
        const double a = mt.next();
        const double b = mt.next();
        const double u = (a + b * 4294967296.0) / 18446744073709551616.0;
        // With both words at their maximum, the sum 2^64 - 1 rounds to 2^64 and the quotient to
        // 1.0. The largest double below 1 takes its place, keeping the range half-open.
        return u >= 1.0 ? 0.99999999999999989 : u;
    }
    double normal() {
        if (saved_available) {
            saved_available = false;
            return saved;
        }
        for (;;) {
            const double x = 2.0 * uniform() - 1.0;
            const double y = 2.0 * uniform() - 1.0;
            const double r2 = x * x + y * y;
            // Points outside the unit circle are drawn again, and so is the origin, where the
            // logarithm and the division by r2 break down. Each attempt uses four engine words, so
            // the rejection rule also decides where the stream stands afterwards.
            if (r2 > 1.0 || r2 == 0.0) continue;
            const double f = std::sqrt(-2.0 * std::log(r2) / r2);
            // One accepted point gives two normals: the one from y is returned now, the one from x
            // on the next call. Swapping them would break the exact comparisons.
            saved = x * f;
            saved_available = true;
            return y * f;
        }
    }
};

// The C++ standard fixes the output of std::mt19937 but not the algorithms of the distributions,
// so the library comparisons hold only where the library uses this same method.
TEST(RandomFeatures, VariatesMatchReferenceAndStandardLibrary) {
    std::mt19937 ours(42);
    std::mt19937 library_engine(42);
    ReferenceVariates reference;
    std::normal_distribution<double> library_normal(0.0, 1.0);
    StandardNormal normal;
    for (int k = 0; k < 5000; ++k) {
        const double g = normal(ours);
        ASSERT_EQ(g, reference.normal()) << k;
        ASSERT_EQ(g, library_normal(library_engine)) << k;
    }
    std::uniform_real_distribution<double> library_uniform(0.0, 1.0);
    // The engines carry on from the normals, so this loop also shows that all three sides used up
    // the same number of words.
    for (int k = 0; k < 5000; ++k) {
        const double u = uniform01(ours);
        ASSERT_EQ(u, reference.uniform()) << k;
        ASSERT_EQ(u, library_uniform(library_engine)) << k;
    }
}

// Odd and even weight counts: with an odd count the last saved normal is discarded
// before the offsets are drawn.
TEST(RandomFeatures, MapIsDrawnBitForBitFromSeed42) {
    constexpr double kTwoPi = 6.283185307179586;
    for (const std::size_t m : {0u, 3u, 30u}) {
        // Only m = 3 with dim = 7 gives an odd count: 21 normals take 11 pairs, and the 22nd is
        // dropped. With m = 0 the offsets start at the first word of the stream.
        for (const std::size_t dim : {100u, 7u}) {
            const double gamma = 0.37;
            std::vector<double> weights;
            std::vector<double> offsets;
            draw_random_features(gamma, m, dim, weights, offsets);
            ASSERT_EQ(weights.size(), dim * m);
            ASSERT_EQ(offsets.size(), dim);
            ReferenceVariates reference;
            for (std::size_t l = 0; l < dim * m; ++l) {
                ASSERT_EQ(weights[l], std::sqrt(2.0 * gamma) * reference.normal()) << l;
            }
            for (std::size_t d = 0; d < dim; ++d) {
                ASSERT_EQ(offsets[d], reference.uniform() * kTwoPi) << d;
                EXPECT_GE(offsets[d], 0.0);
                EXPECT_LT(offsets[d], kTwoPi);
            }
            std::vector<double> again_w;
            std::vector<double> again_b;
            draw_random_features(gamma, m, dim, again_w, again_b);
            EXPECT_EQ(again_w, weights);
            EXPECT_EQ(again_b, offsets);
        }
    }
}

std::vector<double> sample_matrix(std::size_t n, std::size_t m) {
    std::mt19937 engine(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> X(n * m);
    for (double& v : X) v = normal(engine);
    return X;
}

TEST(RandomFeatures, FeaturesFollowTheFormulaAndApproximateTheRbfKernel) {
    const std::size_t n = 40;
    const std::size_t m = 5;
    const std::size_t dim = 100;
    const double gamma = 0.2;
    const auto X = sample_matrix(n, m);
    std::vector<double> W;
    std::vector<double> b;
    draw_random_features(gamma, m, dim, W, b);
    std::vector<double> Z;
    apply_random_features(W, b, X, n, m, Z);
    ASSERT_EQ(Z.size(), n * dim);
    const double s = std::sqrt(2.0 / dim);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t d = 0; d < dim; ++d) {
            double t = 0.0;
            // W holds the m weights of one feature side by side, while X and Z are column-major
            // with n rows.
            for (std::size_t j = 0; j < m; ++j) t += W[d * m + j] * X[i + j * n];
            EXPECT_NEAR(Z[i + d * n], std::cos(t + b[d]) * s, 1e-12);
            EXPECT_LE(std::fabs(Z[i + d * n]), s);
        }
    }
    // z(x) . z(x') estimates exp(-gamma |x - x'|^2); with 100 features the error of one
    // pair is about 0.1, so the mean over all pairs is a tight check.
    double total_error = 0.0;
    // The pairs include i = k, where the distance is 0 and the kernel is exactly 1.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < n; ++k) {
            double approx = 0.0;
            for (std::size_t d = 0; d < dim; ++d) approx += Z[i + d * n] * Z[k + d * n];
            double dist = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                const double diff = X[i + j * n] - X[k + j * n];
                dist += diff * diff;
            }
            total_error += std::fabs(approx - std::exp(-gamma * dist));
        }
    }
    EXPECT_LT(total_error / double(n * n), 0.12);
}

TEST(RandomFeatures, WrongFeatureCountIsRejected) {
    std::vector<double> W;
    std::vector<double> b;
    draw_random_features(1.0, 4, 100, W, b);
    const auto X = sample_matrix(6, 3);
    std::vector<double> Z;
    // W holds 4 * 100 = 400 weights, which does not match 3 columns and 100 offsets.
    EXPECT_THROW(apply_random_features(W, b, X, 6, 3, Z), std::invalid_argument);
    // Four columns agree with W, but 6 rows of them need 24 values and X has 18.
    EXPECT_THROW(apply_random_features(W, b, X, 6, 4, Z), std::invalid_argument);  // X too short
    apply_random_features(W, b, X, 0, 4, Z);
    EXPECT_TRUE(Z.empty());
}

}  // namespace
}  // namespace tessark
