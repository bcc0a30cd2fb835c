/*
 * Checks inertia, the sum of squared distances from samples to their labelled centroids, on
 * hand-computed cases, on bad labels and sizes, and on empty input.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "cluster/inertia.hpp"

namespace tessark {
namespace {

// Three samples in two features, column-major; two centroids, feature-major.
const std::vector<double> kX = {0.0, 1.0, 4.0, 0.0, 2.0, 4.0};
// Both first coordinates come before both second ones, so the centroids are (0, 0) and (4, 3).
const std::vector<double> kCentroids = {0.0, 4.0, 0.0, 3.0};

TEST(Inertia, SumsSquaredDistancesToTheLabelledCentroids) {
    // (0,0)->(0,0): 0; (1,2)->(0,0): 5; (4,4)->(4,3): 1.
    EXPECT_DOUBLE_EQ(inertia(kX, 3, 2, kCentroids, 2, {0.0, 0.0, 1.0}), 6.0);
    // (0,0)->(4,3): 25; (1,2)->(4,3): 10; (4,4)->(0,0): 32.
    EXPECT_DOUBLE_EQ(inertia(kX, 3, 2, kCentroids, 2, {1.0, 1.0, 0.0}), 25.0 + 10.0 + 32.0);
}

TEST(Inertia, RefusesLabelsOutsideTheCentroidsAndMismatchedSizes) {
    EXPECT_THROW(inertia(kX, 3, 2, kCentroids, 2, {0.0, 2.0, 1.0}), std::invalid_argument);
    EXPECT_THROW(inertia(kX, 3, 2, kCentroids, 2, {0.0, -1.0, 1.0}), std::invalid_argument);
    // NaN compares false with every bound, so a check that only looks for labels too low or too
    // high would let it through.
    EXPECT_THROW(
        inertia(kX, 3, 2, kCentroids, 2, {0.0, std::numeric_limits<double>::quiet_NaN(), 1.0}),
        std::invalid_argument);
    EXPECT_THROW(inertia(kX, 3, 2, kCentroids, 2, {0.0, 1.0}), std::invalid_argument);
    // Three centroids in two features need six values; four are given.
    EXPECT_THROW(inertia(kX, 3, 2, kCentroids, 3, {0.0, 0.0, 1.0}), std::invalid_argument);
}

TEST(Inertia, NoSamplesGiveZero) {
    EXPECT_EQ(inertia({}, 0, 2, kCentroids, 2, {}), 0.0);
}

}  // namespace
}  // namespace tessark
