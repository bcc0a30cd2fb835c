#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cluster/distance.hpp"

namespace tessark {
namespace {

// The screened search must give exactly the labels and tie flags of the exact one, on data
// built to sit at or next to the decision boundaries: samples halfway between two
// centroids, nudged by a few units in the last place or not at all, and data far from the
// origin against its spread, where the estimate decides little.
void expect_same_as_exact(std::size_t n, std::size_t m, std::size_t k, double offset, double scale,
                          std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<std::size_t> pick(0, k - 1);
    std::uniform_int_distribution<int> nudge(-3, 3);
    std::vector<double> C(k * m);
    for (double& v : C) v = offset + scale * normal(engine);
    std::vector<double> X(n * m);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = pick(engine);
        const std::size_t b = pick(engine);
        const int kind = static_cast<int>(i % 3);
        for (std::size_t j = 0; j < m; ++j) {
            double v = offset + scale * normal(engine);
            if (kind != 0) v = 0.5 * (C[j * k + a] + C[j * k + b]);  // midway
            if (kind == 2) {
                for (int s = nudge(engine); s != 0; s += s > 0 ? -1 : 1) {
                    v = std::nextafter(v, s > 0 ? INFINITY : -INFINITY);
                }
            }
            X[j * n + i] = v;
        }
    }
    for (std::size_t begin = 0; begin < n; begin += kDistanceBlock) {
        const std::size_t len = std::min(kDistanceBlock, n - begin);
        std::vector<std::int32_t> fast(len), exact(len);
        std::vector<std::uint8_t> fast_tied(len), exact_tied(len);
        block_nearest(X.data(), n, m, begin, len, C.data(), k, fast.data(), fast_tied.data());
        block_nearest_exact(X.data(), n, m, begin, len, C.data(), k, exact.data(),
                            exact_tied.data());
        ASSERT_EQ(fast, exact) << "block at " << begin;
        ASSERT_EQ(fast_tied, exact_tied) << "block at " << begin;
        block_nearest(X.data(), n, m, begin, len, C.data(), k, fast.data());
        ASSERT_EQ(fast, exact) << "block at " << begin << ", no tie flags";
    }
}

TEST(NearestBlock, ScreenedLabelsEqualExactOnes) {
    struct Case {
        std::size_t n, m, k;
        double offset, scale;
    };
    const Case cases[] = {
        {700, 20, 16, 0.0, 1.0},   // the usual shape, with a short last block
        {300, 3, 5, 0.0, 1e-3},    // few features, odd cluster count
        {260, 7, 1, 0.0, 1.0},     // a single centroid
        {256, 1, 9, 0.0, 1e150},   // squares overflow: left to the exact kernel
        {300, 6, 4, 1e8, 1.0},     // far from the origin: little can be decided
        {300, 5, 6, 0.0, 1e-160},  // squares in the subnormal range
        {100, 0, 3, 0.0, 1.0},     // no features: every centroid ties
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) expect_same_as_exact(c.n, c.m, c.k, c.offset, c.scale, seed++);
}

}  // namespace
}  // namespace tessark
