// Weighted medians and absolute deviations, for the absolute-error criterion: a side's
// impurity is the weighted mean absolute deviation of its targets from their weighted median.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tessark {

// The targets of a growing side, weight by weight: two heaps split at a weighted median, with
// the weight and weighted sum of each, so that adding a target costs a logarithm and the
// deviation sum about the median is read in constant time.
class MedianDeviation {
  public:
    void clear();
    void add(double y, double w);
    // Sum of w |y - m| over the targets added, m a weighted median of them.
    double deviation() const;

  private:
    using Entry = std::pair<double, double>;  // target, weight
    void rebalance();
    std::vector<Entry> lower_;  // max-heap of the targets at or below the median
    std::vector<Entry> upper_;  // min-heap of those above it
    double lower_weight_ = 0.0;
    double lower_sum_ = 0.0;
    double upper_weight_ = 0.0;
    double upper_sum_ = 0.0;
};

// The weighted median of the (target, weight) pairs (sorted here), as scikit-learn's trees
// take it: the first target whose cumulative weight reaches half the total, or the mean of
// it and the next when the cumulative weight is exactly half.
double weighted_median(std::vector<std::pair<double, double>>& targets);

}  // namespace tessark
