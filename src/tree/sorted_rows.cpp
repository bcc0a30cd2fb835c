/*
 * Sorts each feature's column separately as value and row pairs, sharing the features among
 * parallel workers that need no lock because each feature fills its own n slots.
 */
#include "tree/sorted_rows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/parallel.hpp"

namespace tessark {

std::vector<std::int32_t> sorted_rows(const std::vector<double>& X, std::size_t n, std::size_t m) {
    std::vector<std::int32_t> sorted(n * m);
    parallel_for(0, m, 1, [&](std::size_t lo, std::size_t hi) {
        std::vector<std::pair<double, std::int32_t>> values;
        for (std::size_t f = lo; f < hi; ++f) {
            const double* column = X.data() + f * n;
            std::int32_t* out = sorted.data() + f * n;
            values.clear();
            std::size_t missing = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // NaN must stay out of the sort: its comparisons break the strict weak ordering
                // std::sort requires.
                if (std::isnan(column[i])) {
                    ++missing;
                } else {
                    values.emplace_back(column[i], static_cast<std::int32_t>(i));
                }
            }
            // Pairs settle equal values by row: column {2, NaN, 1, 2} writes 2, 0, 3.
            std::sort(values.begin(), values.end());
            for (const auto& [x, row] : values) *out++ = row;
            if (missing == 0) continue;
            // out already points past the sorted rows, so the example's row 1 lands last.
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isnan(column[i])) *out++ = static_cast<std::int32_t>(i);
            }
        }
    });
    return sorted;
}

}  // namespace tessark
