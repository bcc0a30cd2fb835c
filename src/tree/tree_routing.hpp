// Routing samples down a fitted tree: the packed node table prediction reads, and the kernel
// that walks blocks of rows through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessark {

// The part of a node that prediction reads, packed so that a whole tree stays in cache.
// The left child directly follows its parent (pre-order). A leaf has a NaN threshold and
// itself as right child, so routing may take more steps than a sample's path needs.
struct RouteStep {
    double threshold;      // value <= threshold goes left
    std::int32_t feature;  // the feature, with kMissingLeft set when NaN goes left
    std::int32_t right;
};

// The bit of RouteStep::feature that sends NaN left (a leaf never has it).
constexpr std::uint32_t kMissingLeft = 0x80000000u;
constexpr std::int32_t kFeatureBits = 0x7fffffff;

inline std::int32_t route_feature(std::int32_t feature, bool missing_left) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(feature) |
                                     (missing_left ? kMissingLeft : 0u));
}

// leaves[s] <- the node that row s reaches after depth steps from node 0 of route, for the
// count rows stored one after another, m values each. With depth at least that of the
// deepest leaf, that node is the row's leaf.
void route_rows(const RouteStep* route, std::int32_t depth, const double* rows, std::size_t count,
                std::size_t m, std::int32_t* leaves);

}  // namespace tessark
