// Depth-first growth of a DecisionTreeClassification: an explicit stack replaces recursion
// (deep trees cannot overflow a worker thread's stack) and yields the same pre-order node
// list as growing each node's left subtree before its right one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tree/binned_columns.hpp"
#include "tree/decision_tree.hpp"
#include "tree/split_search.hpp"

namespace tessark {

class TreeGrower {
  public:
    // classes[i] is the class of row i of X (-1 for none) and K the class count of the fit.
    // weights[i], when weights is not null, is the number of times row i is in the sample
    // (a bootstrap keeps each drawn row once with its multiplicity); null: once each.
    // With binned (the bins of X), a best split is searched among the bins' cut points from
    // the rows' codes; a random split still reads X.
    // sample_weights[i], when not null, is row i's weight with its multiplicity multiplied
    // in (positive for every row grown on): impurities, class fractions and node weights
    // are then sums of weights, while min_samples_split and min_samples_leaf still count the
    // multiplicities; every side of a split must weigh at least min_weight_leaf.
    TreeGrower(const DecisionTreeClassification& tree, const std::vector<double>& X, std::size_t n,
               std::size_t m, const std::vector<std::int32_t>& classes, const std::int32_t* weights,
               std::int32_t K, const BinnedColumns* binned = nullptr,
               const double* sample_weights = nullptr, double min_weight_leaf = 0.0);

    // Grows the subtree of the rows in indices (each listed once); returns its nodes in
    // pre-order.
    std::vector<TreeNode> grow(std::vector<int> indices);
    std::int32_t leaf_count() const { return leaf_count_; }

  private:
    // The entries of the node being split: their rows, classes and multiplicities.
    struct NodeEntries {
        const std::vector<int>& indices;
        const std::int32_t* classes;
        const std::int32_t* weights;       // null: each entry is one sample
        const std::int32_t* class_counts;  // K, over the entries with their multiplicities
        std::size_t N;                     // samples
        double impurity;
        bool all_counted;         // every entry's class is in [0, K)
        const double* positions;  // random splits: each candidate's threshold position
        const double* sample_weights = nullptr;  // the entries' weights; null: unweighted
        double W = 0.0;                          // their sum
    };
    // The accepted candidate with the least split impurity so far (the earliest in list
    // order among equals), with the values of its feature at the node.
    struct SplitChoice {
        std::int32_t position = -1;  // in the candidate list; -1: none accepted
        FeatureSplit split;
        std::vector<double> values;
        std::vector<std::uint8_t> codes;  // a binned search's codes, with its split
        CodeSplit code_split;
        bool binned = false;        // codes and code_split hold the split, not values
        bool missing_seen = false;  // the node held NaN of the feature
        std::size_t searched = 0;   // candidates not constant over the node
    };
    struct SearchScratch {
        std::vector<double> values;
        std::vector<std::uint8_t> codes;
        std::vector<std::uint8_t> shifted;  // the codes with NaN's bin first
        Histogram histogram;
        WeightedHistogram weighted_histogram;
    };

    // A leaf with the class fractions of counts (sample counts or weight sums) over N.
    template <typename Count>
    void make_leaf(TreeNode& node, const std::vector<Count>& counts, double N, bool counted);
    // The node's candidate features in the order they are searched, and how many of them
    // to search: all of them, or a random subset of max_features. When constant features
    // are drawn past, the list holds every feature (shuffled) and the search goes on along
    // it until that many non-constant ones have been searched.
    std::vector<std::int32_t> candidate_features(std::size_t& quota);
    // The engine of the tree's random draws: its own when seeded, the thread's otherwise.
    std::mt19937& engine();
    SplitChoice best_split(const NodeEntries& node, const std::vector<std::int32_t>& features,
                           std::size_t quota);
    // The best of candidates [first, last): on one thread for a small node, otherwise in
    // parallel over the features.
    SplitChoice search_candidates(const NodeEntries& node,
                                  const std::vector<std::int32_t>& features, std::size_t first,
                                  std::size_t last);
    // Searches candidates [first, last) in list order, updating choice and counting the
    // non-constant ones in choice.searched.
    void search_range(const NodeEntries& node, const std::vector<std::int32_t>& features,
                      std::size_t first, std::size_t last, SearchScratch& scratch,
                      SplitChoice& choice) const;
    // Copies the feature's values of the rows in indices to out; returns their range.
    ValueRange gather(std::int32_t feature, const std::vector<int>& indices, double* out) const;
    // Searches candidate j of a binned search, as search_range does; false when the node's
    // values of the feature all lie in one bin that holds more than one value, left to the
    // search over the values.
    bool search_binned(const NodeEntries& node, std::int32_t feature, std::size_t j,
                       SearchScratch& scratch, SplitChoice& choice) const;

    const DecisionTreeClassification& tree_;
    const std::vector<double>& X_;
    std::size_t n_;
    std::size_t m_;
    const std::vector<std::int32_t>& classes_;
    const std::int32_t* weights_;
    std::int32_t K_;
    const BinnedColumns* binned_;   // null: the search reads X
    const double* sample_weights_;  // null: unweighted
    double min_weight_leaf_;
    // A weighted fit's rows: weight, class and multiplicity side by side.
    struct WeightedRow {
        double weight;
        std::int32_t cls;
        std::int32_t multiplicity;
    };
    std::vector<WeightedRow> weighted_rows_;
    std::int32_t leaf_count_ = 0;
    std::mt19937 seeded_;    // feature subsets of a seeded tree
    SearchScratch scratch_;  // of the searches run on the growing thread
};

}  // namespace tessark
