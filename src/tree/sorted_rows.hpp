// Every feature's rows in the order of their values, sorted once for a whole fit: a node
// of a tree keeps its own rows in this order by partitioning its parent's lists, instead of
// sorting its values at every node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessark {

// Feature f's n rows at [f * n, (f + 1) * n) of the result, in increasing order of their
// values in X (n x m, feature-major), equal values (0 and -0 alike) in row order, and the
// rows whose value is NaN last, in row order.
std::vector<std::int32_t> sorted_rows(const std::vector<double>& X, std::size_t n, std::size_t m);

// True when the lists of n x m values are small enough to keep beside X for every tree
// grown at once (4 bytes a value each); larger inputs sort at each node instead.
inline bool keeps_sorted_rows(std::size_t n, std::size_t m) {
    constexpr std::size_t kMostValues = std::size_t{1} << 25;
    return m == 0 || n <= kMostValues / m;
}

}  // namespace tessark
