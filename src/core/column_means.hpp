// Per-feature means of a column-major n x m matrix, and centring it in place.
#pragma once

#include <cstddef>
#include <vector>

namespace tessark {

// The mean of each of the m columns: each column summed in index order, then scaled by
// 1 / n (n > 0). The order is fixed, so the means do not depend on scheduling.
std::vector<double> column_means(const std::vector<double>& X, std::size_t n, std::size_t m);

// Subtracts from every column its mean (as column_means computes it) and returns the means.
std::vector<double> centre_columns(std::vector<double>& X, std::size_t n, std::size_t m);

}  // namespace tessark
