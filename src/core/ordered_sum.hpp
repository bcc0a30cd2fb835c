// Sums over many samples that come out the same however the work is scheduled. The samples
// are cut into fixed chunks and the chunks dealt to a fixed number of groups (chunk c to
// group c % groups). Each group adds its chunks in increasing order into a partial of its
// own, and the partials are added in group order at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/parallel.hpp"

namespace tessark {

class GroupedSum {
  public:
    // n samples in chunks of chunk_rows; each partial holds width doubles, all zero.
    // At most 8 groups, one per chunk at most, and all partials within 2^22 doubles.
    GroupedSum(std::size_t n, std::size_t chunk_rows, std::size_t width)
        : n_(n),
          chunk_rows_(chunk_rows),
          chunks_(std::max<std::size_t>(1, (n + chunk_rows - 1) / chunk_rows)),
          width_(width),
          groups_(std::max<std::size_t>(
              1, std::min<std::size_t>({8, chunks_, kBudget / std::max<std::size_t>(1, width)}))),
          partial_(groups_ * width, 0.0) {}

    std::size_t groups() const { return groups_; }
    std::size_t chunks() const { return chunks_; }

    // Calls body(group, begin, end) for every chunk [begin, end): the groups in parallel,
    // the chunks of one group in increasing order.
    template <typename Body>
    void for_each_chunk(Body&& body) const {
        parallel_for(0, groups_, 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t g = first; g < last; ++g) {
                for (std::size_t ch = g; ch < chunks_; ch += groups_) {
                    body(g, ch * chunk_rows_, std::min(n_, (ch + 1) * chunk_rows_));
                }
            }
        });
    }

    // The first sample of the chunk its group takes after the chunk that starts at begin; n
    // when that was the group's last.
    std::size_t next_chunk(std::size_t begin) const {
        return std::min(n_, begin + groups_ * chunk_rows_);
    }

    // The width doubles of one group's partial; only the task running that group writes it.
    double* partial(std::size_t group) { return partial_.data() + group * width_; }
    void clear() { std::fill(partial_.begin(), partial_.end(), 0.0); }

    // Group 0's partial, then each further group's added in order.
    std::vector<double> total() const {
        std::vector<double> sum(partial_.begin(), partial_.begin() + std::ptrdiff_t(width_));
        for (std::size_t g = 1; g < groups_; ++g) {
            const double* p = partial_.data() + g * width_;
            for (std::size_t t = 0; t < width_; ++t) sum[t] += p[t];
        }
        return sum;
    }

  private:
    static constexpr std::size_t kBudget = std::size_t(1) << 22;
    std::size_t n_;
    std::size_t chunk_rows_;
    std::size_t chunks_;
    std::size_t width_;
    std::size_t groups_;
    std::vector<double> partial_;
};

}  // namespace tessark
