/*
 * Tracks a weighted median as targets arrive, and finds one for a complete list. Each add puts the
 * target in one heap, updates that heap's totals and rebalances, so deviation needs just the lower
 * heap's top and the four totals. weighted_median works on its own by sorting; on an exact tie it
 * may give another median than the heaps.
 */
#include "tree/absolute_error.hpp"

#include <algorithm>

namespace tessark {
namespace {

struct Below {
    // Weights play no part in the heap order.
    bool operator()(const std::pair<double, double>& a, const std::pair<double, double>& b) const {
        return a.first < b.first;
    }
};
struct Above {
    bool operator()(const std::pair<double, double>& a, const std::pair<double, double>& b) const {
        return a.first > b.first;
    }
};

}  // namespace

void MedianDeviation::clear() {
    lower_.clear();
    upper_.clear();
    lower_weight_ = lower_sum_ = upper_weight_ = upper_sum_ = 0.0;
}

void MedianDeviation::add(double y, double w) {
    // The first target always goes to the lower heap, whose top deviation reads.
    if (lower_.empty() || y <= lower_.front().first) {
        lower_.emplace_back(y, w);
        std::push_heap(lower_.begin(), lower_.end(), Below{});
        lower_weight_ += w;
        lower_sum_ += w * y;
    } else {
        upper_.emplace_back(y, w);
        std::push_heap(upper_.begin(), upper_.end(), Above{});
        upper_weight_ += w;
        upper_sum_ += w * y;
    }
    rebalance();
}

void MedianDeviation::rebalance() {
    // The top of the lower heap stays a weighted median: the lower heap holds at least half
    // the weight, and would hold less than half without its top.
    const double half = (lower_weight_ + upper_weight_) / 2.0;
    // Adding 2 and then 1, both of weight 1, moves 2 up, as 1 alone holds half. The last entry
    // never leaves.
    while (!lower_.empty() && lower_weight_ - lower_.front().second >= half && lower_.size() > 1) {
        std::pop_heap(lower_.begin(), lower_.end(), Below{});
        const auto [y, w] = lower_.back();
        lower_.pop_back();
        lower_weight_ -= w;
        lower_sum_ -= w * y;
        upper_.emplace_back(y, w);
        std::push_heap(upper_.begin(), upper_.end(), Above{});
        upper_weight_ += w;
        upper_sum_ += w * y;
    }
    while (lower_weight_ < half && !upper_.empty()) {
        std::pop_heap(upper_.begin(), upper_.end(), Above{});
        const auto [y, w] = upper_.back();
        upper_.pop_back();
        upper_weight_ -= w;
        upper_sum_ -= w * y;
        lower_.emplace_back(y, w);
        std::push_heap(lower_.begin(), lower_.end(), Below{});
        lower_weight_ += w;
        lower_sum_ += w * y;
    }
}

double MedianDeviation::deviation() const {
    if (lower_.empty()) return 0.0;
    const double m = lower_.front().first;
    // Targets 1, 2, 4 of weight 1 give m = 2 and 2 * 2 - 3 + 4 - 2 * 1 = 3.
    const double spread = m * lower_weight_ - lower_sum_ + upper_sum_ - m * upper_weight_;
    // Rounding can leave a tiny negative sum.
    return spread > 0.0 ? spread : 0.0;
}

double weighted_median(std::vector<std::pair<double, double>>& targets) {
    std::sort(targets.begin(), targets.end());
    double total = 0.0;
    for (const auto& t : targets) total += t.second;
    const double half = total / 2.0;
    double running = 0.0;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        running += targets[k].second;
        // With unit weights, 1, 2, 4, 8 reach half at 2 and give 3.
        if (running == half && k + 1 < targets.size()) {
            return (targets[k].first + targets[k + 1].first) / 2.0;
        }
        if (running > half) return targets[k].first;
    }
    // A single target of weight 0 also ends here.
    return targets.empty() ? 0.0 : targets.back().first;
}

}  // namespace tessark
