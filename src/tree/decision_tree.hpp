// Classification tree for class labels 0 .. K-1, grown depth-first (left subtree first) with a
// histogram split search at every node. Leaves keep the class fractions of the training
// samples that reached them; prediction returns the leaf's majority class.
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"
#include "tree/impurity.hpp"
#include "tree/input_checks.hpp"
#include "tree/tree_routing.hpp"

namespace tessark {

struct PruningStep;
struct BinnedColumns;

// Accepted and kept; both values grow the same tree with the same histogram search.
enum class SplitAlgorithm : std::int32_t { Standard = 0, Histogram = 1 };

struct TreeNode {
    std::int32_t feature = 0;
    double threshold = 0.0;  // value <= threshold goes left, NaN as missing_left says
    std::int32_t left = 0;   // children by index into the node list
    std::int32_t right = 0;
    bool is_leaf = false;
    std::int32_t predicted_class = 0;
    std::vector<double> class_probabilities;  // K fractions in a leaf, empty otherwise
    std::int32_t n_samples = 0;               // with a bootstrap's multiplicities
    std::int32_t n_rows = 0;                  // distinct training rows
    double impurity = 0.0;
    bool missing_left = false;          // a split's NaN goes left
    double weighted_n_samples = 0.0;    // a weighted fit's weight; n_samples otherwise
    std::vector<double> weight_counts;  // a weighted fit's leaf: K class weight sums
};

// The nodes each sample of X passes from the root to its leaf in the pre-order tree nodes,
// as the rows of a sparse matrix (indptr, indices), root to leaf.
void node_paths(const std::vector<TreeNode>& nodes, const MatrixView& X,
                std::vector<std::int64_t>& indptr, std::vector<std::int64_t>& indices);
// Impurity decrease credited to each of m features by the splits of nodes, weighted by node
// size (weight) and normalised to sum 1 (zeros when no split decreased the impurity).
std::vector<double> impurity_importances(const std::vector<TreeNode>& nodes, std::size_t m);

class DecisionTreeClassification : public PredictsFromView<ClassificationBase>,
                                   public PredictsProbaInPlace {
  public:
    DecisionTreeClassification(std::int32_t max_depth, std::int32_t min_samples_split,
                               std::int32_t max_bins, Criterion criterion = Criterion::Gini,
                               SplitAlgorithm split_algorithm = SplitAlgorithm::Standard,
                               std::int32_t min_samples_leaf = 1, std::int32_t max_leaf_nodes = 10,
                               double min_impurity_decrease = 0.0, std::int32_t max_features = 5);
    ~DecisionTreeClassification() override = default;

    // Grows a new tree; on failure the previous tree is kept.
    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // Grows the tree fit would grow on the rows of X drawn with replacement, row i drawn
    // draws[i] times, in any order, without copying the drawn rows out. On failure the
    // previous tree is kept.
    void fit_sample(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                    std::size_t m, const std::vector<std::int32_t>& draws);
    // fit and fit_sample with X's bins made beforehand (bin_columns with this tree's
    // max_bins), for a tree with the binned search: a forest bins X once for all its trees.
    void fit_binned(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                    std::size_t m, const BinnedColumns& binned);
    void fit_sample_binned(const std::vector<double>& X, const std::vector<double>& y,
                           std::size_t n, std::size_t m, const std::vector<std::int32_t>& draws,
                           const BinnedColumns& binned);
    // fit on weighted rows: row i weighs weights[i] (finite, not negative), times draws[i]
    // when draws is given (a bootstrap's multiplicities). Rows of weight 0 are left out;
    // impurities, class fractions, importances and pruning use the sums of the weights,
    // min_samples_split and min_samples_leaf still count samples, and every leaf weighs at
    // least min_weight_fraction_leaf of the total. binned, when given, holds X's bins (cut
    // with the same weights); otherwise they are cut here. With integer weights, the tree
    // of the rows repeated that many times. When every drawn row weighs 0, every row is
    // grown on with its weight, as without draws. On failure the previous tree is kept.
    void fit_weighted(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                      std::size_t m, const std::vector<double>& weights,
                      const std::vector<std::int32_t>* draws = nullptr,
                      const BinnedColumns* binned = nullptr);
    // The least fraction of the total weight in every leaf of the weighted fits that follow
    // (in [0, 0.5]; fits without weights read it from min_samples_leaf instead).
    void set_min_weight_fraction_leaf(double fraction);
    // True when the fitted tree was grown on weights.
    bool weighted() const { return weighted_; }
    // Class labels (read from X in place whatever its layout), and n * K class fractions
    // sample by sample. Throw std::invalid_argument before the first successful fit or when
    // m is not the trained feature count.
    using PredictsFromView<ClassificationBase>::predict;
    std::vector<double> predict(const MatrixView& X) override;
    std::vector<double> predict_proba(const std::vector<double>& X, std::size_t n,
                                      std::size_t m) override;
    // The same, read from X in place whatever its layout.
    std::vector<double> predict_proba(const MatrixView& X) override;
    // Impurity decrease per feature, weighted by node size and normalised to sum 1 (zeros
    // when no split decreased the impurity; empty before the first fit).
    std::vector<double> feature_importances() const;

    // Impurity of the samples in indices (classes outside [0, K) are not counted).
    double node_impurity(const std::vector<int>& indices, const std::vector<double>& y,
                         std::int32_t K) const;
    // The split search of one feature at one node: outputs the threshold, the split's
    // impurity and the partition of indices (both lists given empty).
    void find_best_threshold(const std::vector<double>& X, std::size_t n, std::size_t m,
                             const std::vector<double>& y, const std::vector<int>& indices,
                             std::int32_t feature, std::int32_t K, double& threshold,
                             double& impurity, std::vector<int>& left,
                             std::vector<int>& right) const;

    // Node indices of the leaves reached by count samples stored row by row (m values per
    // row). Fitted trees only.
    void route_rows(const double* rows, std::size_t count, std::size_t m,
                    std::int32_t* leaves) const;

    // Seeds the per-node feature subsets: a seed in [0, 2^32) makes them repeat from fit to
    // fit, -1 (the default) draws them from the random device. Throws
    // std::invalid_argument for any other value.
    void set_random_seed(std::int64_t seed);
    std::int64_t random_seed() const { return random_seed_; }
    // With true, a feature drawn for a node's random subset that is constant over the
    // node does not count against max_features: the draw goes on until max_features
    // non-constant features have been searched or every feature has been tried. With false
    // (the default) exactly the drawn max_features are searched.
    void set_draw_past_constants(bool on) { draw_past_constants_ = on; }
    bool draw_past_constants() const { return draw_past_constants_; }
    // With true, a node whose counted samples are all of one class becomes a leaf: no split
    // can lower its impurity. With false (the default) such a node is searched like any
    // other, and a split that keeps the impurity at 0 is accepted when
    // min_impurity_decrease <= 0.
    void set_leaf_when_pure(bool on) { leaf_when_pure_ = on; }
    // Several outputs grown as one: the rows of X are stacked `outputs` times, copy j's
    // labels being output j's classes moved past the classes of outputs 0 .. j-1. Every
    // split sends a row's copies together, so a side's class counts hold each output's
    // counts side by side, and the impurity of the stacked counts is, up to a constant, the
    // mean of the outputs' impurities. A node is pure when each output has one class left,
    // that is at most `outputs` classes. Throws std::invalid_argument below 1.
    void set_outputs(std::int32_t outputs);
    std::int32_t outputs() const { return outputs_; }
    // With true, each candidate feature is split at a threshold drawn uniformly between its
    // smallest and largest value at the node, instead of at the best histogram boundary;
    // the best of the candidates' random splits wins.
    void set_random_splits(bool on) { random_splits_ = on; }
    // With true, and max_bins in [2, 256], fit cuts every feature into at most max_bins bins
    // once (tree/binned_columns.hpp) and every node searches the cuts between those bins,
    // instead of max_bins equal-width bins between the node's own smallest and largest
    // value. Random splits are not affected.
    void set_binned_search(bool on) { binned_search_ = on; }
    // True when fits search the bins of bin_columns.
    bool searches_bins() const;
    bool leaf_when_pure() const { return leaf_when_pure_; }

    // Index of the leaf each sample of X reaches. Fitted trees only (std::invalid_argument
    // otherwise, or when m is not the trained feature count).
    std::vector<std::int64_t> apply(const MatrixView& X) const;
    // The nodes each sample of X passes from the root to its leaf, as the rows of a sparse
    // matrix: sample i's nodes are indices[indptr[i] .. indptr[i + 1]), in root-to-leaf
    // order. Fitted trees only.
    void decision_paths(const MatrixView& X, std::vector<std::int64_t>& indptr,
                        std::vector<std::int64_t>& indices) const;
    // n_classes() class fractions of every node, node after node: a leaf's own, and for a
    // split those of the training samples that reached it.
    std::vector<double> node_fractions() const;
    // The class sums behind node_fractions, node after node: sample counts, or weight sums
    // in a weighted tree.
    std::vector<double> node_class_sums() const;
    // Minimal cost-complexity pruning (tree/cost_complexity.hpp): turns the weakest links
    // into leaves while their effective alpha is at most alpha. Fitted trees only.
    void prune(double alpha);
    // Every step of pruning down to the root. Fitted trees only.
    std::vector<PruningStep> pruning_path() const;
    // Depth of the deepest leaf (the root has depth 0).
    std::int32_t depth() const { return route_depth_; }

    const std::vector<TreeNode>& nodes() const { return nodes_; }
    // The n_classes() class fractions of leaf node (a node index), side by side with every
    // other leaf's: the forest sums them for each sample, tree after tree, without reaching
    // into each node's own vector. Fitted trees only.
    const double* leaf_fractions(std::int32_t node) const {
        return fractions_.data() +
               static_cast<std::size_t>(node) * static_cast<std::size_t>(n_classes_);
    }
    std::int32_t n_classes() const { return n_classes_; }
    std::int32_t n_features() const { return n_features_; }
    std::int32_t leaf_count() const { return leaf_count_; }

  protected:
    const char* short_input_message() const override { return kPredictInput.size_mismatch; }

  private:
    friend struct StateAccess<DecisionTreeClassification>;

    friend class TreeGrower;

    // Takes a complete pre-order node list (every split's left child directly after it, its
    // right child further on) as the fitted tree.
    void adopt(std::vector<TreeNode> nodes, std::int32_t leaf_count, std::int32_t n_features,
               std::int32_t n_classes, bool weighted = false);

    // Grows the tree of the rows with draws[i] > 0 (draws null: every row once), from
    // binned when not null; replaces the fitted tree once grown.
    // With sample_weights, rows weigh sample_weights[i] (times draws[i]).
    void grow_on(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                 std::size_t m, const std::vector<std::int32_t>* draws, const BinnedColumns* binned,
                 const std::vector<double>* sample_weights = nullptr);

    // Leaf of every sample of X, in parallel over blocks of samples.
    std::vector<std::int32_t> route_all(const MatrixView& X) const;

    std::int32_t max_depth_;
    std::int32_t min_samples_split_;
    std::int32_t max_bins_;
    Criterion criterion_;
    SplitAlgorithm split_algorithm_;
    std::int32_t min_samples_leaf_;
    std::int32_t max_leaf_nodes_;
    double min_impurity_decrease_;
    std::int32_t leaf_count_ = 0;
    std::int32_t max_features_;
    std::int32_t n_features_ = 0;
    std::vector<TreeNode> nodes_;    // pre-order, node 0 is the root; empty before a fit
    std::int32_t n_classes_ = 0;     // K of the last fit
    std::vector<RouteStep> route_;   // one per node, from nodes_
    std::vector<double> fractions_;  // n_classes_ per node: a leaf's class fractions, else 0
    std::int32_t route_depth_ = 0;   // depth of the deepest leaf
    std::int64_t random_seed_ = -1;
    bool draw_past_constants_ = false;
    bool leaf_when_pure_ = false;
    std::int32_t outputs_ = 1;
    bool random_splits_ = false;
    bool binned_search_ = false;
    double min_weight_fraction_leaf_ = 0.0;
    bool weighted_ = false;  // the fitted tree's sizes are weight sums
};

}  // namespace tessark
