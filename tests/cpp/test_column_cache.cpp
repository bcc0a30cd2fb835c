#include <gtest/gtest.h>

#include <cstddef>

#include "svm/column_cache.hpp"

namespace tessark {
namespace {

TEST(ColumnCache, CapacityFollowsTheBudget) {
    EXPECT_EQ(ColumnCache(10, 3 * 10 * sizeof(double)).capacity(), 3u);
    EXPECT_EQ(ColumnCache(10, 0).capacity(), 2u);        // never fewer than two
    EXPECT_EQ(ColumnCache(4, 1u << 20).capacity(), 4u);  // never more than n
    EXPECT_EQ(ColumnCache(1, 1u << 20).capacity(), 1u);
}

// Three slots; the least recently used column other than the one to keep is evicted.
TEST(ColumnCache, EvictsTheLeastRecentlyUsedButNeverTheKeptColumn) {
    const std::size_t n = 5;
    ColumnCache cache(n, 3 * n * sizeof(double));
    for (std::size_t i = 0; i < 3; ++i) {
        double* slot = cache.insert(i, i);
        for (std::size_t r = 0; r < n; ++r) slot[r] = static_cast<double>(10 * i + r);
    }
    ASSERT_NE(cache.find(0), nullptr);  // order of use now 1, 2, 0
    EXPECT_EQ(cache.find(0)[4], 4.0);
    double* slot = cache.insert(3, 1);  // 1 is the oldest but kept: 2 goes
    slot[0] = 30.0;
    EXPECT_EQ(cache.peek(2), nullptr);
    ASSERT_NE(cache.peek(1), nullptr);
    EXPECT_EQ(cache.peek(1)[2], 12.0);
    EXPECT_EQ(cache.peek(3)[0], 30.0);
    cache.insert(4, 4);  // peek does not count as a use: 1 is still the oldest
    EXPECT_EQ(cache.peek(1), nullptr);
    EXPECT_NE(cache.peek(0), nullptr);
    EXPECT_NE(cache.peek(3), nullptr);
    EXPECT_NE(cache.peek(4), nullptr);
}

}  // namespace
}  // namespace tessark
