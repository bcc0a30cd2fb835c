// Depth-first growth of a regression tree: the node sums of the regression criteria
// (tree/regression_criterion.hpp) over histograms of the shared bins of X, over the sorted
// values of a node too small (or of values too close) for its bins, or at random thresholds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tree/binned_columns.hpp"
#include "tree/decision_tree.hpp"
#include "tree/regression_criterion.hpp"

namespace tessark {

// The settings of a regression tree's growth.
struct RegressionTreeSettings {
    std::int32_t max_depth = 0x7fffffff;
    std::int32_t min_samples_split = 2;
    std::int32_t min_samples_leaf = 1;
    std::int32_t max_leaf_nodes = 0x7fffffff;
    double min_impurity_decrease = 0.0;
    std::int32_t max_features = 0;  // 0 or more than the features: every feature
    std::int32_t max_bins = 255;    // above 256: every node searches its sorted values
    RegressionCriterion criterion = RegressionCriterion::SquaredError;
    bool random_splits = false;
    double min_weight_fraction_leaf = 0.0;
    std::int64_t random_seed = -1;  // -1: feature draws from the random device
};

// The rows one tree grows on: X feature-major (n x m), the targets row-major (n x outputs),
// each row's multiplicity (null: once) and weight with the multiplicity multiplied in (the
// rows of weight 0 are not grown on).
struct RegressionRows {
    const std::vector<double>& X;
    std::size_t n;
    std::size_t m;
    const double* targets;
    std::size_t outputs;
    const std::int32_t* multiplicities;
    const double* weights;
    const BinnedColumns* binned;  // null: every node searches its sorted values
    // Every feature's rows in the order of their values (tree/sorted_rows.hpp), or null:
    // then each node sorts its own values where it searches them.
    const std::int32_t* sorted_rows = nullptr;
};

class RegressionGrower {
  public:
    // min_weight_leaf: the least weight of every leaf; weight_total: the weight of the rows.
    RegressionGrower(const RegressionTreeSettings& settings, const RegressionRows& rows,
                     double min_weight_leaf, double weight_total);

    // Grows the tree of the rows in indices; returns its nodes in pre-order, every node's
    // class_probabilities holding the weighted mean of each output.
    std::vector<TreeNode> grow(std::vector<int> indices);
    std::int32_t leaf_count() const { return leaf_count_; }

    // A candidate split; its left side's sums are kept apart (in the search's scratch, then
    // in the node's choice), so that trying a split allocates nothing.
    struct Split {
        double score = -std::numeric_limits<double>::infinity();
        double threshold = 0.0;
        bool missing_left = false;
        bool found = false;
    };

  private:
    struct NodeData;
    struct Scratch;
    // The calling thread's scratch, sized for entries of width doubles.
    static Scratch& thread_scratch(std::size_t width);
    struct Choice {
        std::int32_t position = -1;  // in the candidate list
        Split split;
        std::vector<double> left;  // the split's left sums
        std::size_t searched = 0;  // candidates not constant over the node
    };
    Choice search(const NodeData& node, const std::vector<std::int32_t>& features,
                  const double* positions, std::size_t first, std::size_t last) const;
    void search_feature(const NodeData& node, std::int32_t feature, std::size_t j,
                        const double* positions, Scratch& scratch, Choice& choice) const;
    bool binned_split(const NodeData& node, std::size_t f, Scratch& s, Split& split) const;
    bool sorted_split(const NodeData& node, std::size_t f, Scratch& s, Split& split) const;
    bool random_split(const NodeData& node, std::size_t f, const double* position, Scratch& s,
                      Split& split) const;
    // The absolute-error search: every boundary between sorted values (NaN on the right),
    // or a random threshold, scored by the sides' absolute deviations from their medians.
    bool absolute_split(const NodeData& node, std::size_t f, const double* position, Scratch& s,
                        Split& split) const;
    // Keeps the split of left when it respects the leaf sizes and weights and beats best.
    void consider(const NodeData& node, const double* left, double threshold, bool missing_left,
                  Scratch& s, Split& best) const;
    // consider(), at once, or for one output's squared error only when settle() scores every
    // candidate of the feature together, in vector lanes, with the same result.
    void propose(const NodeData& node, const double* left, double threshold, bool missing_left,
                 Scratch& s, Split& best) const;
    void settle(const NodeData& node, Scratch& s, Split& best) const;
    std::vector<std::int32_t> candidate_features(std::size_t& quota);
    std::mt19937& engine();
    // Partitions every feature's list of the node's rows (sorted_, [start, end) of each) as
    // the split sends each row (goes_left_).
    void partition_sorted(std::size_t start, std::size_t end);
    // The rows' own sums (side_width per row), from which every node's are gathered.
    std::vector<double> row_sums_;
    // With rows.sorted_rows: the rows grown on in the order of each feature's values, feature
    // f's at [f * sorted_stride_, (f + 1) * sorted_stride_); a node's rows of every feature
    // lie at the range its rows take in the node order.
    std::vector<int> sorted_;
    std::size_t sorted_stride_ = 0;
    std::vector<std::uint8_t> goes_left_;  // a row's side of the split being made
    std::vector<int> right_buffer_;

    const RegressionTreeSettings& settings_;
    RegressionRows rows_;
    std::size_t width_;
    double min_weight_leaf_;
    double weight_total_;
    std::int32_t leaf_count_ = 0;
    std::mt19937 seeded_;
};

}  // namespace tessark
