#include "tree/regression_growth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "core/simd.hpp"
#include "tree/absolute_error.hpp"

namespace tessark {
namespace {

// Below this many sample-feature pairs a node searches its features on one thread.
constexpr std::size_t kParallelNodeWork = 16384;
// Neighbouring values closer than this are not split apart.
constexpr double kFeatureThreshold = 1e-7;
// A node occupying fewer than one bin in this many of a feature's is searched on its sorted
// values.
constexpr std::size_t kSparseNode = 4;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Rows ahead of a sorted search whose value and sums are fetched into the cache.
constexpr std::size_t kSortedAhead = 8;

// A node waiting to be grown: its rows are order[start .. end).
struct Pending {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int32_t depth = 0;
    std::int32_t parent = -1;
    bool is_left = false;
};

// into[c] += sums[c] for the width sums of a side; the four of one output unrolled.
inline void add_to(double* into, const double* sums, std::size_t width) {
    if (width == 4) {
        into[0] += sums[0];
        into[1] += sums[1];
        into[2] += sums[2];
        into[3] += sums[3];
        return;
    }
    for (std::size_t c = 0; c < width; ++c) into[c] += sums[c];
}

}  // namespace

// The node being split: its rows and, entry by entry, the sums of each row alone.
struct RegressionGrower::NodeData {
    const int* rows;
    std::size_t count;
    const double* entries;  // width per entry
    const double* total;    // the node's sums
    double impurity;
    const int* sorted;  // the node's rows in feature 0's order (sorted_), or null
};

RegressionGrower::RegressionGrower(const RegressionTreeSettings& settings,
                                   const RegressionRows& rows, double min_weight_leaf,
                                   double weight_total)
    : settings_(settings),
      rows_(rows),
      width_(side_width(rows.outputs)),
      min_weight_leaf_(min_weight_leaf),
      weight_total_(weight_total) {
    if (settings.random_seed >= 0) seeded_.seed(static_cast<std::uint32_t>(settings.random_seed));
}

std::mt19937& RegressionGrower::engine() {
    thread_local std::mt19937 unseeded(std::random_device("default")());
    return settings_.random_seed >= 0 ? seeded_ : unseeded;
}

std::vector<std::int32_t> RegressionGrower::candidate_features(std::size_t& quota) {
    const std::size_t m = rows_.m;
    std::vector<std::int32_t> features(m);
    std::iota(features.begin(), features.end(), 0);
    quota = m;
    const std::int32_t k = settings_.max_features;
    if (k > 0 && static_cast<std::size_t>(k) < m) {
        // A drawn feature constant over the node does not use up the draw: the search goes on
        // along the shuffled list until k non-constant features were searched.
        std::shuffle(features.begin(), features.end(), engine());
        quota = static_cast<std::size_t>(k);
    }
    return features;
}

// Scratch of the searches of one thread, kept between nodes. The sparse histogram and
// its bits of occupied bins are all zero between searches.
struct RegressionGrower::Scratch {
    std::vector<std::uint8_t> codes;
    std::vector<double> sparse;      // side_width per bin, kMaxCodedBins + 1 bins
    std::uint64_t occupied[5] = {};  // a bit per bin
    std::vector<std::pair<double, std::uint32_t>> sorted;
    std::vector<double> left;
    std::vector<double> best_left;  // the left sums of the best split of the feature
    std::vector<double> right;
    std::vector<double> with_nan;
    std::vector<double> nan_sums;
    std::vector<MedianDeviation> medians;  // one per output
    std::vector<double> right_costs;
    // The candidates proposed and not yet settled: their left sums, one vector per sum.
    std::vector<double> pending[4];
    std::vector<double> pending_threshold;
    std::vector<std::uint8_t> pending_missing;
    std::vector<double> pending_score;

    void size_for(std::size_t width) {
        if (right.size() == width) return;
        sparse.assign((kMaxCodedBins + 1) * width, 0.0);
        right.assign(width, 0.0);
        best_left.assign(width, 0.0);
        with_nan.assign(width, 0.0);
    }
};

RegressionGrower::Scratch& RegressionGrower::thread_scratch(std::size_t width) {
    thread_local Scratch scratch;
    scratch.size_for(width);
    return scratch;
}

inline void RegressionGrower::consider(const NodeData& node, const double* left, double threshold,
                                       bool missing_left, Scratch& s, Split& best) const {
    const std::size_t W = width_;
    double* const right = s.right.data();
    for (std::size_t c = 0; c < W; ++c) right[c] = node.total[c] - left[c];
    const double least_samples = settings_.min_samples_leaf;
    if (left[0] < least_samples || right[0] < least_samples || left[0] < 1.0 || right[0] < 1.0) {
        return;
    }
    if (!(left[1] > 0.0 && right[1] > 0.0)) return;
    if (left[1] < min_weight_leaf_ || right[1] < min_weight_leaf_) return;
    const double score = split_score(settings_.criterion, left, right, rows_.outputs);
    if (!(score > best.score)) return;
    best.score = score;
    best.threshold = threshold;
    best.missing_left = missing_left;
    best.found = true;
    std::copy_n(left, W, s.best_left.begin());
}

namespace {

#define TESSARK_SCORE_KERNEL \
    TESSARK_CLONES("avx512f", "avx", "default") __attribute__((optimize("fp-contract=off")))

// score[j] of the count candidates whose left sums are samples[j], weights[j] and
// sums[j] in a node of totals[0 .. 3): split_score's squared error of one output where the
// candidate passes consider()'s checks, minus infinity where it does not. Each lane sees
// the operations of split_score in the same order, so every build scores to the same bits.
TESSARK_SCORE_KERNEL void squared_error_scores(const double* samples, const double* weights,
                                               const double* sums, std::size_t count,
                                               const double* totals, double least_samples,
                                               double least_weight, double* score) {
    const double n = totals[0];
    const double w = totals[1];
    const double t = totals[2];
    for (std::size_t j = 0; j < count; ++j) {
        const double nL = samples[j];
        const double nR = n - nL;
        const double wL = weights[j];
        const double wR = w - wL;
        const double sL = sums[j];
        const double sR = t - sL;
        const bool sizes = !(nL < least_samples || nR < least_samples || nL < 1.0 || nR < 1.0);
        const bool weighs = wL > 0.0 && wR > 0.0 && !(wL < least_weight || wR < least_weight);
        const double value = 0.0 + (sL * sL / wL + sR * sR / wR);
        score[j] = sizes && weighs ? value : -kInfinity;
    }
}

}  // namespace

inline void RegressionGrower::propose(const NodeData& node, const double* left, double threshold,
                                      bool missing_left, Scratch& s, Split& best) const {
    if (!(settings_.criterion == RegressionCriterion::SquaredError && rows_.outputs == 1)) {
        consider(node, left, threshold, missing_left, s, best);
        return;
    }
    for (std::size_t c = 0; c < 4; ++c) s.pending[c].push_back(left[c]);
    s.pending_threshold.push_back(threshold);
    s.pending_missing.push_back(missing_left ? 1 : 0);
}

void RegressionGrower::settle(const NodeData& node, Scratch& s, Split& best) const {
    const std::size_t count = s.pending_threshold.size();
    if (count == 0) return;
    s.pending_score.resize(count);
    squared_error_scores(s.pending[0].data(), s.pending[1].data(), s.pending[2].data(), count,
                         node.total, settings_.min_samples_leaf, min_weight_leaf_,
                         s.pending_score.data());
    // The first of the highest scores above best, as consider() keeps it.
    std::size_t chosen = count;
    for (std::size_t j = 0; j < count; ++j) {
        if (s.pending_score[j] > best.score) {
            best.score = s.pending_score[j];
            chosen = j;
        }
    }
    if (chosen < count) {
        best.threshold = s.pending_threshold[chosen];
        best.missing_left = s.pending_missing[chosen] != 0;
        best.found = true;
        for (std::size_t c = 0; c < 4; ++c) s.best_left[c] = s.pending[c][chosen];
    }
    for (std::vector<double>& sums : s.pending) sums.clear();
    s.pending_threshold.clear();
    s.pending_missing.clear();
}

bool RegressionGrower::sorted_split(const NodeData& node, std::size_t f, Scratch& s,
                                    Split& split) const {
    const std::size_t W = width_;
    const double* column = rows_.X.data() + f * rows_.n;
    const std::size_t count = node.count;
    if (node.sorted != nullptr) {
        // The node's rows already in the order of the feature's values, ties in row order
        // (the order of its entries) and NaN last: the order the sort below gives.
        const int* const list = node.sorted + f * sorted_stride_;
        const double* const sums = row_sums_.data();
        std::size_t c = count;
        while (c > 0 && std::isnan(column[list[c - 1]])) --c;
        if (c == 0) return false;  // every value missing
        const bool has_nan = c < count;
        s.nan_sums.assign(W, 0.0);
        for (std::size_t k = c; k < count; ++k) {
            add_to(s.nan_sums.data(), sums + static_cast<std::size_t>(list[k]) * W, W);
        }
        const bool constant = column[list[c - 1]] <= column[list[0]] + kFeatureThreshold;
        if (constant && !has_nan) return false;
        s.left.assign(W, 0.0);
        double* const left = s.left.data();
        double* const with_nan = s.with_nan.data();
        double a = column[list[0]];
        for (std::size_t i = 0; i + 1 < c; ++i) {
            if (i + kSortedAhead < c) {
                const auto ahead = static_cast<std::size_t>(list[i + kSortedAhead]);
                __builtin_prefetch(column + ahead);
                __builtin_prefetch(sums + ahead * W);
            }
            add_to(left, sums + static_cast<std::size_t>(list[i]) * W, W);
            const double b = column[list[i + 1]];
            if (!(b <= a + kFeatureThreshold)) {
                double threshold = a / 2.0 + b / 2.0;
                if (threshold == b || std::isinf(threshold)) threshold = a;
                propose(node, left, threshold, false, s, split);
                if (has_nan) {
                    for (std::size_t q = 0; q < W; ++q) with_nan[q] = left[q] + s.nan_sums[q];
                    propose(node, with_nan, threshold, true, s, split);
                }
            }
            a = b;
        }
        if (has_nan) propose(node, s.nan_sums.data(), -kInfinity, true, s, split);
        settle(node, s, split);
        return true;
    }
    s.sorted.clear();
    s.nan_sums.assign(W, 0.0);
    bool has_nan = false;
    for (std::size_t k = 0; k < count; ++k) {
        const double x = column[node.rows[k]];
        if (std::isnan(x)) {
            has_nan = true;
            add_to(s.nan_sums.data(), node.entries + k * W, W);
        } else {
            s.sorted.emplace_back(x, static_cast<std::uint32_t>(k));
        }
    }
    const std::size_t c = s.sorted.size();
    if (c == 0) return false;  // every value missing
    std::sort(s.sorted.begin(), s.sorted.end());
    const bool constant = s.sorted.back().first <= s.sorted.front().first + kFeatureThreshold;
    if (constant && !has_nan) return false;
    s.left.assign(W, 0.0);
    double* const with_nan = s.with_nan.data();
    for (std::size_t i = 0; i + 1 < c; ++i) {
        add_to(s.left.data(), node.entries + s.sorted[i].second * W, W);
        const double a = s.sorted[i].first;
        const double b = s.sorted[i + 1].first;
        if (b <= a + kFeatureThreshold) continue;
        double threshold = a / 2.0 + b / 2.0;
        if (threshold == b || std::isinf(threshold)) threshold = a;
        consider(node, s.left.data(), threshold, false, s, split);
        if (has_nan) {
            for (std::size_t q = 0; q < W; ++q) with_nan[q] = s.left[q] + s.nan_sums[q];
            consider(node, with_nan, threshold, true, s, split);
        }
    }
    if (has_nan) {
        // Every value on one side, the missing ones on the other.
        consider(node, s.nan_sums.data(), -kInfinity, true, s, split);
    }
    return true;
}

bool RegressionGrower::binned_split(const NodeData& node, std::size_t f, Scratch& s,
                                    Split& split) const {
    const BinnedColumns& binned = *rows_.binned;
    const std::size_t W = width_;
    const std::size_t count = node.count;
    const std::uint8_t* column = binned.column(f);
    s.codes.resize(count);
    std::uint8_t* const codes = s.codes.data();
    const int* const rows = node.rows;
    std::uint8_t lo = 255;
    std::uint8_t hi = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t code = column[rows[k]];
        codes[k] = code;
        lo = std::min(lo, code);
        hi = std::max(hi, code);
    }
    const std::int32_t value_bins = binned.bins(f);
    const bool has_nan = binned.has_nan[f] != 0 && hi == value_bins;
    if (lo == hi && (has_nan || binned.exact[f] != 0)) return false;  // constant
    // A node whose values all lie in one bin of several values is searched on its sorted
    // values, so that samples a sorted search would tell apart are still told apart.
    if (lo == hi) return sorted_split(node, f, s, split);
    // The occupied bins first: a node that occupies few of the bins (a small one, deep in
    // the tree) is searched on its sorted values, where the bins would hide most of the
    // boundaries between them. The count of occupied bins is the same for rows repeated
    // as for their integer weights.
    std::uint64_t* const occupied = s.occupied;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t b = codes[k];
        occupied[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    std::size_t filled = 0;
    for (std::size_t word = 0; word < 5; ++word) {
        filled += static_cast<std::size_t>(__builtin_popcountll(occupied[word]));
    }
    if (binned.exact[f] == 0 && filled * kSparseNode < static_cast<std::size_t>(value_bins)) {
        for (std::uint64_t& word : s.occupied) word = 0;
        return sorted_split(node, f, s, split);
    }
    // The entries' sums counted into their bins, which are then visited in bin order and
    // set back to zero.
    double* const sparse = s.sparse.data();
    for (std::size_t k = 0; k < count; ++k) {
        add_to(sparse + codes[k] * W, node.entries + k * W, W);
    }
    const auto nan_code = static_cast<std::size_t>(value_bins);
    s.nan_sums.assign(W, 0.0);
    if (has_nan) {
        double* const in_nan = sparse + nan_code * W;
        std::copy_n(in_nan, W, s.nan_sums.begin());
        std::fill_n(in_nan, W, 0.0);
        occupied[nan_code >> 6] &= ~(std::uint64_t{1} << (nan_code & 63));
        propose(node, s.nan_sums.data(), -kInfinity, true, s, split);
    }
    const std::vector<double>& cuts = binned.cuts[f];
    s.left.assign(W, 0.0);
    double* const left = s.left.data();
    double* const with_nan = s.with_nan.data();
    // With NaN, every value on the left and NaN alone on the right is a split too; without,
    // the last occupied bin is no boundary.
    for (std::size_t word = 0; word < 5; ++word) {
        for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
            const std::size_t b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            double* const in_bin = sparse + b * W;
            add_to(left, in_bin, W);
            std::fill_n(in_bin, W, 0.0);
            const bool last_value = left[0] == node.total[0] - s.nan_sums[0];
            if (last_value && !has_nan) continue;
            const double threshold = b < cuts.size() ? cuts[b] : kInfinity;
            propose(node, left, threshold, false, s, split);
            if (has_nan && !last_value) {
                for (std::size_t q = 0; q < W; ++q) with_nan[q] = left[q] + s.nan_sums[q];
                propose(node, with_nan, threshold, true, s, split);
            }
        }
        occupied[word] = 0;
    }
    settle(node, s, split);
    return true;
}

bool RegressionGrower::random_split(const NodeData& node, std::size_t f, const double* position,
                                    Scratch& s, Split& split) const {
    const std::size_t W = width_;
    const double* column = rows_.X.data() + f * rows_.n;
    const std::size_t count = node.count;
    double lo = kInfinity;
    double hi = -kInfinity;
    bool has_nan = false;
    for (std::size_t k = 0; k < count; ++k) {
        const double x = column[node.rows[k]];
        if (std::isnan(x)) {
            has_nan = true;
            continue;
        }
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    if (!(hi > lo + kFeatureThreshold)) return false;  // constant, or every value missing
    double threshold = lo + position[0] * (hi - lo);
    if (!(threshold < hi)) threshold = lo;
    const bool missing_left = has_nan && position[1] < 0.5;
    s.left.assign(W, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        const double x = column[node.rows[k]];
        if (x <= threshold || (missing_left && std::isnan(x))) {
            add_to(s.left.data(), node.entries + k * W, W);
        }
    }
    consider(node, s.left.data(), threshold, missing_left, s, split);
    return true;
}

bool RegressionGrower::absolute_split(const NodeData& node, std::size_t f, const double* position,
                                      Scratch& s, Split& split) const {
    const std::size_t W = width_;
    const std::size_t D = rows_.outputs;
    const double* column = rows_.X.data() + f * rows_.n;
    const std::size_t count = node.count;
    s.sorted.clear();
    s.nan_sums.assign(W, 0.0);
    std::vector<std::uint32_t> missing;
    for (std::size_t k = 0; k < count; ++k) {
        const double x = column[node.rows[k]];
        if (std::isnan(x)) {
            missing.push_back(static_cast<std::uint32_t>(k));
            add_to(s.nan_sums.data(), node.entries + k * W, W);
        } else {
            s.sorted.emplace_back(x, static_cast<std::uint32_t>(k));
        }
    }
    const std::size_t c = s.sorted.size();
    if (c == 0) return false;
    std::sort(s.sorted.begin(), s.sorted.end());
    if (s.sorted.back().first <= s.sorted.front().first + kFeatureThreshold) return false;
    s.medians.resize(D);
    const auto add = [&](std::size_t k) {
        const std::size_t row = static_cast<std::size_t>(node.rows[k]);
        const double w = node.entries[k * W + 1];
        for (std::size_t d = 0; d < D; ++d) s.medians[d].add(rows_.targets[row * D + d], w);
    };
    const auto deviation = [&] {
        double total = 0.0;
        for (std::size_t d = 0; d < D; ++d) total += s.medians[d].deviation();
        return total;
    };
    const auto reset = [&] {
        for (MedianDeviation& m : s.medians) m.clear();
    };
    // The right side of the boundary after sorted value i, NaN included: built from the end.
    s.right_costs.assign(c, 0.0);
    reset();
    for (const std::uint32_t k : missing) add(k);
    for (std::size_t i = c; i-- > 1;) {
        add(s.sorted[i].second);
        s.right_costs[i - 1] = deviation();
    }
    double threshold_drawn = 0.0;
    if (position != nullptr) {
        const double lo = s.sorted.front().first;
        const double hi = s.sorted.back().first;
        threshold_drawn = lo + position[0] * (hi - lo);
        if (!(threshold_drawn < hi)) threshold_drawn = lo;
    }
    reset();
    s.left.assign(W, 0.0);
    double* const right = s.right.data();
    for (std::size_t i = 0; i + 1 < c; ++i) {
        add(s.sorted[i].second);
        add_to(s.left.data(), node.entries + s.sorted[i].second * W, W);
        const double a = s.sorted[i].first;
        const double b = s.sorted[i + 1].first;
        if (b <= a + kFeatureThreshold) continue;
        // A random threshold splits where it falls between the sorted values.
        if (position != nullptr && !(a <= threshold_drawn && threshold_drawn < b)) continue;
        double threshold = position != nullptr ? threshold_drawn : a / 2.0 + b / 2.0;
        if (threshold == b || std::isinf(threshold)) threshold = a;
        const double* left = s.left.data();
        for (std::size_t q = 0; q < W; ++q) right[q] = node.total[q] - left[q];
        const double least = settings_.min_samples_leaf;
        if (left[0] < least || right[0] < least || !(left[1] > 0.0 && right[1] > 0.0)) continue;
        if (left[1] < min_weight_leaf_ || right[1] < min_weight_leaf_) continue;
        const double score = -(deviation() + s.right_costs[i]);
        if (!(score > split.score)) continue;
        split.score = score;
        split.threshold = threshold;
        split.missing_left = false;
        split.found = true;
        std::copy_n(left, W, s.best_left.begin());
    }
    return true;
}

void RegressionGrower::search_feature(const NodeData& node, std::int32_t feature, std::size_t j,
                                      const double* positions, Scratch& scratch,
                                      Choice& choice) const {
    const auto f = static_cast<std::size_t>(feature);
    Split split;
    bool searched = false;
    if (settings_.criterion == RegressionCriterion::AbsoluteError) {
        searched = absolute_split(node, f, settings_.random_splits ? positions + 2 * j : nullptr,
                                  scratch, split);
    } else if (settings_.random_splits) {
        searched = random_split(node, f, positions + 2 * j, scratch, split);
    } else if (rows_.binned != nullptr) {
        searched = binned_split(node, f, scratch, split);
    } else {
        searched = sorted_split(node, f, scratch, split);
    }
    if (!searched) return;
    ++choice.searched;
    if (!split.found) return;
    if (choice.position >= 0 && !(split.score > choice.split.score)) return;
    choice.position = static_cast<std::int32_t>(j);
    choice.split = split;
    choice.left.assign(scratch.best_left.begin(), scratch.best_left.end());
}

RegressionGrower::Choice RegressionGrower::search(const NodeData& node,
                                                  const std::vector<std::int32_t>& features,
                                                  const double* positions, std::size_t first,
                                                  std::size_t last) const {
    if (node.count * (last - first) < kParallelNodeWork) {
        Choice choice;
        Scratch& scratch = thread_scratch(width_);
        for (std::size_t j = first; j < last; ++j) {
            search_feature(node, features[j], j, positions, scratch, choice);
        }
        return choice;
    }
    // Each range keeps its first best candidate; a later range's replaces it only when
    // strictly better, so the result is that of the search in list order.
    return parallel_reduce(
        first, last, 1, Choice{},
        [&](std::size_t lo, std::size_t hi, Choice choice) {
            Scratch& scratch = thread_scratch(width_);
            for (std::size_t j = lo; j < hi; ++j) {
                search_feature(node, features[j], j, positions, scratch, choice);
            }
            return choice;
        },
        [](Choice lower, Choice upper) {
            const std::size_t searched = lower.searched + upper.searched;
            const bool upper_wins = upper.position >= 0 &&
                                    (lower.position < 0 || upper.split.score > lower.split.score);
            Choice joined = upper_wins ? std::move(upper) : std::move(lower);
            joined.searched = searched;
            return joined;
        });
}

void RegressionGrower::partition_sorted(std::size_t start, std::size_t end) {
    const std::size_t count = end - start;
    right_buffer_.resize(count);
    int* const right = right_buffer_.data();
    const std::uint8_t* const side = goes_left_.data();
    for (std::size_t f = 0; f < rows_.m; ++f) {
        int* const list = sorted_.data() + f * sorted_stride_ + start;
        std::size_t n_left = 0;
        std::size_t n_right = 0;
        // Every row written to both sides and kept by the one its side advances: the side
        // of a row is as good as random, which a branch would guess wrong half the time.
        for (std::size_t k = 0; k < count; ++k) {
            const int row = list[k];
            const std::uint8_t is_left = side[static_cast<std::size_t>(row)];
            list[n_left] = row;
            right[n_right] = row;
            n_left += is_left;
            n_right += 1U - is_left;
        }
        std::copy_n(right, n_right, list + n_left);
    }
}

std::vector<TreeNode> RegressionGrower::grow(std::vector<int> indices) {
    const std::size_t W = width_;
    const std::size_t D = rows_.outputs;
    const RegressionCriterion criterion = settings_.criterion;
    // Every row's own sums, once.
    row_sums_.assign(rows_.n * W, 0.0);
    for (const int r : indices) {
        const auto row = static_cast<std::size_t>(r);
        double* e = &row_sums_[row * W];
        const double w = rows_.weights[row];
        e[0] = rows_.multiplicities != nullptr ? rows_.multiplicities[row] : 1.0;
        e[1] = w;
        for (std::size_t d = 0; d < D; ++d) {
            const double y = rows_.targets[row * D + d];
            e[2 + d] = w * y;
            e[2 + D + d] = w * second_moment(criterion, y);
        }
    }
    // Every feature's sorted rows, kept to the rows grown on.
    sorted_.clear();
    sorted_stride_ = indices.size();
    if (rows_.sorted_rows != nullptr) {
        goes_left_.assign(rows_.n, 0);
        for (const int r : indices) goes_left_[static_cast<std::size_t>(r)] = 1;
        sorted_.resize(rows_.m * sorted_stride_ + 1);  // one past the end: the last row's write
        for (std::size_t f = 0; f < rows_.m; ++f) {
            const std::int32_t* all = rows_.sorted_rows + f * rows_.n;
            int* kept = sorted_.data() + f * sorted_stride_;
            for (std::size_t i = 0; i < rows_.n; ++i) {
                *kept = all[i];
                kept += goes_left_[static_cast<std::size_t>(all[i])];
            }
        }
    }
    // The rows of every pending node lie together in order, in their original order: a
    // split partitions its node's range stably into the left rows and then the right ones.
    std::vector<int> order = std::move(indices);
    std::vector<int> right_rows;
    std::vector<TreeNode> nodes;
    std::vector<Pending> stack;
    std::vector<std::int32_t> by_size;  // splits whose node held no NaN of their feature
    stack.push_back({0, order.size(), 0, -1, false});
    std::vector<double> entries;
    std::vector<double> total(W);
    std::vector<double> right(W);
    std::vector<double> positions;
    std::vector<std::pair<double, double>> targets;  // an output's targets and weights
    while (!stack.empty()) {
        check_interrupt();
        const Pending p = stack.back();
        stack.pop_back();
        const auto i = static_cast<std::int32_t>(nodes.size());
        nodes.emplace_back();
        if (p.parent >= 0) {
            TreeNode& parent = nodes[static_cast<std::size_t>(p.parent)];
            (p.is_left ? parent.left : parent.right) = i;
        }
        TreeNode& node = nodes.back();
        const std::size_t count = p.end - p.start;
        int* const rows = order.data() + p.start;
        // Every entry's own sums, and the node's in entry order.
        entries.resize(count * W);
        std::fill(total.begin(), total.end(), 0.0);
        for (std::size_t k = 0; k < count; ++k) {
            const double* e = &row_sums_[static_cast<std::size_t>(rows[k]) * W];
            std::copy_n(e, W, &entries[k * W]);
            add_to(total.data(), e, W);
        }
        const double N = total[0];
        const double weight = total[1];
        node.n_samples = static_cast<std::int32_t>(N);
        node.n_rows = static_cast<std::int32_t>(count);
        node.weighted_n_samples = weight;
        node.class_probabilities.resize(D);
        for (std::size_t d = 0; d < D; ++d) node.class_probabilities[d] = total[2 + d] / weight;
        if (criterion == RegressionCriterion::AbsoluteError) {
            // Each output's weighted median, and the mean absolute deviation from it.
            double spread = 0.0;
            for (std::size_t d = 0; d < D; ++d) {
                targets.clear();
                for (std::size_t k = 0; k < count; ++k) {
                    const auto row = static_cast<std::size_t>(rows[k]);
                    targets.emplace_back(rows_.targets[row * D + d], entries[k * W + 1]);
                }
                const double median = weighted_median(targets);
                node.class_probabilities[d] = median;
                for (const auto& [y, w] : targets) spread += w * std::abs(y - median);
            }
            node.impurity = spread / weight / static_cast<double>(D);
        } else if (criterion == RegressionCriterion::Poisson) {
            node.impurity = side_impurity(criterion, total.data(), D);
        } else {
            // The spread about the mean, summed in a second pass: exact zero for a node of
            // equal targets, which is then a leaf.
            double spread = 0.0;
            for (std::size_t k = 0; k < count; ++k) {
                const auto row = static_cast<std::size_t>(rows[k]);
                for (std::size_t d = 0; d < D; ++d) {
                    const double r = rows_.targets[row * D + d] - node.class_probabilities[d];
                    spread += entries[k * W + 1] * r * r;
                }
            }
            node.impurity = spread / weight / static_cast<double>(D);
        }
        // Leaves if every node still pending became one, and this one too.
        const std::size_t leaves_at_least =
            static_cast<std::size_t>(leaf_count_) + stack.size() + 1;
        const auto make_leaf = [&] {
            node.is_leaf = true;
            ++leaf_count_;
        };
        if (p.depth >= settings_.max_depth || N < settings_.min_samples_split ||
            N < 2.0 * settings_.min_samples_leaf || weight < 2.0 * min_weight_leaf_ ||
            node.impurity <= kEpsilon ||
            leaves_at_least + 1 > static_cast<std::size_t>(settings_.max_leaf_nodes)) {
            make_leaf();
            continue;
        }
        std::size_t quota = 0;
        const std::vector<std::int32_t> features = candidate_features(quota);
        if (settings_.random_splits) {
            // Drawn here, in list order, so that a parallel search repeats.
            std::uniform_real_distribution<double> uniform(0.0, 1.0);
            positions.resize(2 * features.size());
            for (double& u : positions) u = uniform(engine());
        }
        const NodeData data{rows,           count,
                            entries.data(), total.data(),
                            node.impurity,  sorted_.empty() ? nullptr : sorted_.data() + p.start};
        Choice best;
        std::size_t next = 0;
        std::size_t missing = quota;
        while (missing > 0 && next < features.size()) {
            const std::size_t last = std::min(features.size(), next + missing);
            Choice round = search(data, features, positions.data(), next, last);
            missing -= std::min(missing, round.searched);
            next = last;
            if (round.position >= 0 &&
                (best.position < 0 || round.split.score > best.split.score)) {
                best = std::move(round);
            }
        }
        if (best.position < 0) {
            make_leaf();
            continue;
        }
        const double* left = best.left.data();
        for (std::size_t c = 0; c < W; ++c) right[c] = total[c] - left[c];
        // The absolute-error score is minus the sides' deviation sums.
        const double children = criterion == RegressionCriterion::AbsoluteError
                                    ? -best.split.score / static_cast<double>(D) / weight
                                    : (left[1] * side_impurity(criterion, left, D) +
                                       right[1] * side_impurity(criterion, right.data(), D)) /
                                          weight;
        const double improvement = weight / weight_total_ * (node.impurity - children);
        if (improvement + kEpsilon < settings_.min_impurity_decrease) {
            make_leaf();
            continue;
        }
        const std::int32_t feature = features[static_cast<std::size_t>(best.position)];
        node.feature = feature;
        node.threshold = best.split.threshold;
        node.missing_left = best.split.missing_left;
        const double* column = rows_.X.data() + static_cast<std::size_t>(feature) * rows_.n;
        bool nan_seen = false;
        std::size_t n_left = 0;
        right_rows.clear();
        for (std::size_t k = 0; k < count; ++k) {
            const int row = rows[k];
            const double x = column[row];
            const bool is_nan = std::isnan(x);
            nan_seen = nan_seen || is_nan;
            const bool is_left = x <= node.threshold || (is_nan && node.missing_left);
            if (is_left) {
                rows[n_left++] = row;
            } else {
                right_rows.push_back(row);
            }
            if (!sorted_.empty()) goes_left_[static_cast<std::size_t>(row)] = is_left ? 1 : 0;
        }
        std::copy(right_rows.begin(), right_rows.end(), rows + n_left);
        if (!sorted_.empty()) partition_sorted(p.start, p.end);
        if (!nan_seen) by_size.push_back(i);
        const std::size_t middle = p.start + n_left;
        stack.push_back({middle, p.end, p.depth + 1, i, false});
        stack.push_back({p.start, middle, p.depth + 1, i, true});
    }
    // Where the training samples showed no NaN, prediction sends NaN to the child more of
    // them (by weight) reached.
    for (const std::int32_t k : by_size) {
        TreeNode& split = nodes[static_cast<std::size_t>(k)];
        split.missing_left = nodes[static_cast<std::size_t>(split.left)].weighted_n_samples >
                             nodes[static_cast<std::size_t>(split.right)].weighted_n_samples;
    }
    return nodes;
}

}  // namespace tessark
