// Histogram split search for one node and one feature: the node's values of the feature are
// counted per class into equal-width bins between their smallest and largest value, and
// every bin boundary is scored as a split. Building the histogram and scanning it are
// separate steps; the scan is a parallel reduction over the candidate boundaries.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "tree/impurity.hpp"

namespace tessark {

// The class of a label: truncated toward zero; -1 (no class) for NaN and values outside the
// 32-bit range.
std::int32_t class_of(double label);

// Calls visit(k, w) for every entry k < count with its multiplicity w: weights[k], or 1 for
// every entry when weights is null. A bootstrap sample keeps each drawn row once with the
// number of times it was drawn, so every count below is a sum of multiplicities. A weighted
// fit counts float64 weights instead (Weight = double), with the same code.
template <typename Weight, typename Visit>
inline void for_each_entry(const Weight* weights, std::size_t count, Visit&& visit) {
    if (weights == nullptr) {
        for (std::size_t k = 0; k < count; ++k) visit(k, Weight{1});
    } else {
        for (std::size_t k = 0; k < count; ++k) visit(k, weights[k]);
    }
}

// Sums of counts: 64-bit integers for multiplicities, doubles for weights.
template <typename Count>
using CountSum = std::conditional_t<std::is_integral<Count>::value, std::int64_t, double>;

// Class counts of a node's count entries: counts[k] for k in [0, K); classes outside that
// range are skipped.
std::vector<std::int32_t> count_classes(const std::int32_t* classes, const std::int32_t* weights,
                                        std::size_t count, std::int32_t K);

// Value of the candidate reduction. Joining a lower-range result with an upper-range one
// keeps the lower only when its impurity is strictly smaller.
struct CandidateImpurity {
    double impurity = DBL_MAX;
    std::int32_t bin_index = -1;  // -1: no boundary with samples on both sides
};
CandidateImpurity join(const CandidateImpurity& lower, const CandidateImpurity& upper);

// Per-class counts of one feature over one node, bin-major (entry b * K + c). Kept between
// searches so that its arrays are reused. Count is std::int32_t for sample counts and
// double for the weight sums of a weighted fit.
template <typename Count>
struct CountHistogram {
    std::int32_t bins = 0;
    std::int32_t K = 0;
    std::vector<Count> counts;            // class c in bin b
    std::vector<Count> cumulative;        // class c in bins 0 .. b
    std::vector<Count> totals;            // class c in all bins
    std::vector<double> boundary_table;   // left counts and impurities of every boundary
    std::vector<Count> sparse_counts;     // a small node's counts; zeros between searches
    std::vector<std::uint64_t> occupied;  // a small node's occupied bins, one bit each
};
using Histogram = CountHistogram<std::int32_t>;
// A weighted node's histogram. Its class totals are summed bin after bin, in the order the
// left side of the boundaries adds them up, so that the boundary with every sample on the
// left has exactly the node's total on the left, whatever the rounding of the weights.
using WeightedHistogram = CountHistogram<double>;

// Bin of x between lo and lo + bins * width (inv = 1 / width). The largest value lands in
// the last bin. Values the arithmetic cannot place (NaN, or a non-finite scaled distance)
// go to bin 0 when they equal lo and to the last bin otherwise, so a NaN always ends up on
// the right of every boundary, as it does when the node's samples are partitioned.
inline std::int32_t bin_of(double x, double lo, double inv, std::int32_t bins) {
    const double scaled = (x - lo) * inv;
    if (scaled >= 0.0 && scaled < static_cast<double>(bins)) {
        return static_cast<std::int32_t>(scaled);
    }
    if (scaled > 0.0) return bins - 1;
    return x <= lo ? 0 : bins - 1;
}

// Smallest and largest of a node's values; NaN is skipped, and only noted. Without a value lo stays
// at the largest finite double and hi at its negative.
struct ValueRange {
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    bool has_nan = false;
    void add(double x) {
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        has_nan = has_nan || x != x;
    }
};
ValueRange range_of(const double* values, std::size_t count);

// Counts the count values (with their classes and multiplicities, in node order) into h;
// bins >= 1.
void build_histogram(const double* values, const std::int32_t* classes, const std::int32_t* weights,
                     std::size_t count, double lo, double inv, std::int32_t bins, std::int32_t K,
                     Histogram& h);

// Scores boundaries b in [first, last) in increasing order, starting from best: boundary b
// puts bins 0 .. b on the left; N is the node's sample count. Boundaries with all or none of
// the counted samples on the left are skipped; the lowest b wins ties within the range.
// Throws std::runtime_error for an unknown criterion.
CandidateImpurity scan_histogram(const Histogram& h, std::size_t N, Criterion criterion,
                                 std::size_t first, std::size_t last, CandidateImpurity best);

// The best boundary of h over all candidates, as a parallel reduction with the join rule.
CandidateImpurity best_boundary(const Histogram& h, std::size_t N, Criterion criterion);

// The same result as best_boundary over the histogram of the values when its candidates are
// scanned as one range, found by visiting only the occupied bins: cheaper when the node has
// far fewer entries than bins, as only occupied bins can win. N is the node's sample count.
CandidateImpurity best_boundary_occupied(const double* values, const std::int32_t* classes,
                                         const std::int32_t* weights, std::size_t count,
                                         std::size_t N, double lo, double inv, std::int32_t bins,
                                         std::int32_t K, Criterion criterion);

// Result of searching one feature. When no boundary divides the node (constant feature, no
// samples, max_bins = 1, ...) every sample goes left and the impurity is 0.
struct FeatureSplit {
    double threshold = 0.0;
    double impurity = 0.0;
    bool divides = false;  // false: every sample goes left
};

// One feature's values at one node, with the classes and multiplicities of the node's
// entries (weights null: each entry is one sample) and the values' range. A weighted fit
// adds every entry's weight (its multiplicity times its sample weight, all positive):
// impurities are then of weight sums, while the sample counts stay those of the
// multiplicities.
struct NodeColumn {
    const double* values = nullptr;
    const std::int32_t* classes = nullptr;
    const std::int32_t* weights = nullptr;
    std::size_t count = 0;                       // entries
    std::size_t N = 0;                           // samples: the sum of the multiplicities
    const std::int32_t* class_totals = nullptr;  // K class counts of the entries, when known
    ValueRange range;
    const double* sample_weights = nullptr;  // the entries' weights; null: unweighted
};

// The split search over one feature at one node; scratch holds the histogram between calls.
// The weighted search (column.sample_weights not null) takes a WeightedHistogram.
// Throws std::invalid_argument when max_bins < 1.
FeatureSplit search_feature(const NodeColumn& column, std::int32_t max_bins, std::int32_t K,
                            Criterion criterion, Histogram& scratch);
FeatureSplit search_feature(const NodeColumn& column, std::int32_t max_bins, std::int32_t K,
                            Criterion criterion, WeightedHistogram& scratch);

// The split of one feature at one node at threshold lo + position * (hi - lo) (position in
// [0, 1); a threshold that rounds up to hi is taken at lo), scored by the criterion (on the
// entries' weights when the column has them).
FeatureSplit random_split(const NodeColumn& column, double position, std::int32_t K,
                          Criterion criterion);

// Number of samples the split sends left: values <= threshold (NaN goes right).
std::size_t count_left(const NodeColumn& column, const FeatureSplit& split);
// Weight the split sends left (column.sample_weights not null).
double weight_left(const NodeColumn& column, const FeatureSplit& split);

// Appends each index to left when its value is <= threshold, otherwise to right.
void partition(const double* values, const std::vector<int>& indices, const FeatureSplit& split,
               std::vector<int>& left, std::vector<int>& right);

// One feature's bin codes at one node (tree/binned_columns.hpp), with the classes and
// multiplicities of the node's entries as in NodeColumn.
struct NodeCodes {
    const std::uint8_t* codes = nullptr;
    const std::int32_t* classes = nullptr;
    const std::int32_t* weights = nullptr;
    std::size_t count = 0;
    std::size_t N = 0;
    const std::int32_t* class_totals = nullptr;  // when known
    std::int32_t bins = 0;                       // the feature's bin count, at most 256
    const double* sample_weights = nullptr;      // as in NodeColumn
};

// The best boundary over the node's codes: boundary b sends the codes <= b left. bin_index
// is -1 when no boundary has samples on both sides. The weighted search (node.sample_weights
// not null) takes a WeightedHistogram.
CandidateImpurity search_codes(const NodeCodes& node, std::int32_t K, Criterion criterion,
                               Histogram& scratch);
CandidateImpurity search_codes(const NodeCodes& node, std::int32_t K, Criterion criterion,
                               WeightedHistogram& scratch);

// A split of bin codes: codes <= bin go left (bin -1: no value goes left), and the NaN
// code nan_code (256 or more when the feature has no NaN) goes left when missing_left.
struct CodeSplit {
    std::int32_t bin = -1;
    std::int32_t nan_code = 256;
    bool missing_left = false;
    bool goes_left(std::uint8_t code) const {
        return code <= bin || (missing_left && code == nan_code);
    }
};

// Number of samples the split sends left.
std::size_t count_codes_left(const NodeCodes& node, const CodeSplit& split);
// Weight the split sends left (node.sample_weights not null).
double weight_codes_left(const NodeCodes& node, const CodeSplit& split);

// Appends each index to left when the split sends its code (codes[k] for indices[k]) left,
// otherwise to right.
void partition_codes(const std::uint8_t* codes, const std::vector<int>& indices,
                     const CodeSplit& split, std::vector<int>& left, std::vector<int>& right);

}  // namespace tessark
