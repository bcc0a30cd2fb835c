// Prediction walks samples in blocks whose rows are gathered from the feature-major input
// once, so that routing reads each sample's values from one contiguous row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/parallel.hpp"

namespace tessark {

constexpr std::size_t kSampleBlock = 256;

// Calls body(first, count, rows) in parallel for consecutive blocks of up to kSampleBlock
// samples of X (n samples, m features, feature-major); rows holds the block's count samples
// row by row, m values each.
template <typename Body>
void for_each_sample_block(const std::vector<double>& X, std::size_t n, std::size_t m,
                           Body&& body) {
    const std::size_t blocks = (n + kSampleBlock - 1) / kSampleBlock;
    parallel_for(0, blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
        std::vector<double> rows(kSampleBlock * m);
        for (std::size_t block = first_block; block < last_block; ++block) {
            const std::size_t first = block * kSampleBlock;
            const std::size_t count = std::min(kSampleBlock, n - first);
            for (std::size_t f = 0; f < m; ++f) {
                const double* column = X.data() + f * n + first;
                for (std::size_t s = 0; s < count; ++s) rows[s * m + f] = column[s];
            }
            body(first, count, rows.data());
        }
    });
}

}  // namespace tessark
