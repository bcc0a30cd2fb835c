// Bagged classification trees: each tree is fitted on its own bootstrap sample (n indices
// drawn with replacement by the forest's seeded engine), the trees are trained in parallel,
// and the forest predicts the label most trees vote for.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"
#include "tree/decision_tree.hpp"

namespace tessark {

// Index in [0, n) from the engine: multiply-and-shift with rejection of the biased low
// products, so the sequence of indices is fixed by the engine's seed.
std::uint32_t draw_index(std::mt19937& engine, std::uint32_t n);

// The feature-subset seed of tree t of a forest seeded with seed: distinct trees draw
// distinct subsets.
std::int64_t tree_seed(std::int64_t seed, std::size_t t);

class RandomForestClassification : public PredictsFromView<ClassificationBase>,
                                   public PredictsProbaInPlace {
  public:
    // random_seed -1 seeds from the system's random device.
    RandomForestClassification(std::int32_t n_trees, std::int32_t max_depth,
                               std::int32_t min_samples_leaf, std::int32_t min_samples_split,
                               double min_impurity_decrease, std::int32_t max_leaf_nodes,
                               std::int32_t max_bins, Criterion tree_mode,
                               SplitAlgorithm tree_split_mode, std::int32_t max_features,
                               std::int32_t n_jobs = 1, std::int32_t random_seed = -1);
    ~RandomForestClassification() override = default;

    // Draws every tree's bootstrap sample, then fits the trees in parallel. On failure the
    // previous forest is kept.
    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // Fits only trees [first, last) of the forest fit() would grow with the random seed set:
    // the same bootstrap draws and feature subsets, tree for tree. The forest then holds
    // those trees alone; groups fitted apart combine, in tree order, into the whole forest.
    // Throws std::invalid_argument without a seed or for a range outside [0, n_trees].
    void fit_tree_range(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                        std::size_t m, std::size_t first, std::size_t last);
    // Keeps the trees of previous (shared, not copied) and grows trees [kept, n_trees) of
    // the forest fit() would grow with the random seed set, after them: with the same seed
    // and settings, the forest fit() grows. On failure the previous forest is kept. Throws
    // std::invalid_argument without a seed, when previous is not fitted on m features, or
    // when it holds more than n_trees trees.
    void extend(const RandomForestClassification& previous, const std::vector<double>& X,
                const std::vector<double>& y, std::size_t n, std::size_t m);
    // Majority vote (the smallest label wins ties), and the mean of the trees' class
    // fractions over K = the largest class count of any tree (a class a tree never saw
    // counts as 0). Throw std::invalid_argument before the first successful fit.
    using PredictsFromView<ClassificationBase>::predict;
    std::vector<double> predict(const MatrixView& X) override;
    std::vector<double> predict_proba(const std::vector<double>& X, std::size_t n,
                                      std::size_t m) override;
    // The same, read from X in place whatever its layout.
    std::vector<double> predict_proba(const MatrixView& X) override;
    // Soft vote: for every sample, the index of the largest entry of its predict_proba row
    // (the smallest index wins ties), without building the rows. Throws
    // std::invalid_argument before the first successful fit, when m is not the trained
    // feature count, or when X holds NaN or infinity.
    std::vector<std::int64_t> predict_mean_class(const MatrixView& X) const;
    // Leaf index of every sample of X in every tree: n rows of n_trees entries, trees in
    // order. Throws std::invalid_argument before the first successful fit or when m is not
    // the trained feature count.
    std::vector<std::int64_t> apply(const MatrixView& X) const;
    // The nodes every sample passes in every tree, as the rows of a sparse matrix whose
    // columns are the trees' nodes side by side (tree t's node k at column offsets[t] + k):
    // sample i's are indices[indptr[i] .. indptr[i + 1]), tree after tree, root to leaf.
    // offsets holds n_trees + 1 entries. Fitted forests only.
    void decision_paths(const MatrixView& X, std::vector<std::int64_t>& indptr,
                        std::vector<std::int64_t>& indices,
                        std::vector<std::int64_t>& offsets) const;
    // Mean of the trees' importances; empty before the first fit.
    std::vector<double> feature_importances() const;
    // Mean of the importances of the trees whose splits decreased the impurity: a tree
    // that is a single leaf credits no feature and is left out. Sums to 1 unless no tree split
    // (then zeros); empty before the first fit.
    std::vector<double> split_tree_importances() const;
    // Handed to every tree fitted afterwards (DecisionTreeClassification::set_draw_past_constants).
    void set_draw_past_constants(bool on) { draw_past_constants_ = on; }
    // Handed to every tree fitted afterwards (DecisionTreeClassification::set_leaf_when_pure).
    void set_leaf_when_pure(bool on) { leaf_when_pure_ = on; }
    // Handed to every tree fitted afterwards (DecisionTreeClassification::set_outputs). The
    // n rows of X are then `outputs` stacked copies of n / outputs rows: each tree's sample
    // is drawn from those rows, and every copy of a row is drawn as often as the row.
    void set_outputs(std::int32_t outputs);
    // Handed to every tree fitted afterwards (DecisionTreeClassification::set_binned_search);
    // X is then binned once per fit, and every tree searches those bins.
    void set_binned_search(bool on) { binned_search_ = on; }
    // Handed to every tree fitted afterwards (DecisionTreeClassification::set_random_splits).
    void set_random_splits(bool on) { random_splits_ = on; }
    // How later fits sample each tree's rows: with bootstrap, draws rows drawn with
    // replacement (0: n, as many as there are rows); without, every row once and the engine
    // is not used. With out_of_bag (bootstrap only), the fit also forms every row's mean
    // class fractions over the trees whose sample missed it. Throws std::invalid_argument
    // for a negative draws or out_of_bag without bootstrap.
    void set_sampling(bool bootstrap, std::int64_t draws, bool out_of_bag);
    // Every tree fitted afterwards is pruned with this alpha (0: not pruned).
    void set_ccp_alpha(double alpha) { ccp_alpha_ = alpha; }
    // Weights of the rows for the fits that follow (empty: unweighted), one per row drawn
    // from (n / outputs): each tree grows on its bootstrap counts times these weights
    // (DecisionTreeClassification::fit_weighted). With balanced_subsample, each tree's
    // weights are further multiplied, output by output, by n_drawn / (n_present * count)
    // for the class of the row, counted over the tree's draws (n_present: the classes
    // drawn). The rows' bins are cut with the weights.
    void set_sample_weights(std::vector<double> weights, bool balanced_subsample);
    // Handed to every tree of the weighted fits that follow.
    void set_min_weight_fraction_leaf(double fraction);
    // After a fit with out_of_bag: n * K mean class fractions of the trees that did not draw
    // each row (zeros for a row every tree drew), and for each row the number of those
    // trees. Empty otherwise.
    const std::vector<double>& out_of_bag_fractions() const { return oob_fractions_; }
    const std::vector<std::int32_t>& out_of_bag_counts() const { return oob_counts_; }

    // A seed in [0, 2^32) reseeds the bootstrap engine at the start of every fit and seeds
    // each tree's feature subsets, so that fits repeat; -1 (the default) keeps the engine
    // seeded from random_seed at construction and the subsets drawn from the random
    // device. Throws std::invalid_argument for any other value.
    void set_random_seed(std::int64_t seed);

    std::int32_t get_n_trees() const { return n_trees_; }
    std::int32_t get_max_depth() const { return max_depth_; }
    std::int32_t get_min_samples_leaf() const { return min_samples_leaf_; }
    std::int32_t get_min_samples_split() const { return min_samples_split_; }
    double get_min_impurity_decrease() const { return min_impurity_decrease_; }
    std::int32_t get_max_bins() const { return max_bins_; }
    std::int32_t get_max_features() const { return max_features_; }
    Criterion get_tree_mode() const { return tree_mode_; }
    SplitAlgorithm get_tree_split_mode() const { return tree_split_mode_; }
    std::int32_t get_n_jobs() const { return n_jobs_; }
    // 1 once fit has been called (also when it failed), 0 before.
    std::int32_t check_initialize() const { return initialized_ ? 1 : 0; }

    const std::vector<std::shared_ptr<DecisionTreeClassification>>& trees() const { return trees_; }

  protected:
    const char* short_input_message() const override { return kPredictInput.size_mismatch; }

  private:
    friend struct StateAccess<RandomForestClassification>;

    // Draws the bootstraps of trees [first, last) from engine_ (after skipping those of the
    // earlier trees) and fits those trees, replacing the forest's with kept (trees of the
    // earlier draws, none or first of them) followed by the new ones.
    void grow_trees(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                    std::size_t m, std::size_t first, std::size_t last,
                    std::vector<std::shared_ptr<DecisionTreeClassification>> kept);
    // Rows drawn per tree from n rows.
    std::size_t draws_per_tree(std::size_t n) const;
    // The largest class count of the trees (1 without trees).
    std::size_t class_count() const;
    // Calls per_block(first, count, rows) in parallel for blocks of samples of X, rows
    // holding the block's count samples row by row, then per_leaf(i, tree, leaf) for every
    // sample i of the block, every tree and the index of the leaf the sample reaches in it,
    // trees in order for each sample, then done(first, count). K is the class count of the
    // per-sample results, which share the cache with the block's rows.
    template <typename PerBlock, typename PerLeaf, typename Done>
    void for_each_leaf(const MatrixView& X, std::size_t K, PerBlock per_block, PerLeaf per_leaf,
                       Done done) const;
    template <typename PerLeaf>
    void for_each_leaf(const MatrixView& X, std::size_t K, PerLeaf per_leaf) const {
        for_each_leaf(
            X, K, [](std::size_t, std::size_t, const double*) {}, per_leaf,
            [](std::size_t, std::size_t) {});
    }

    std::int32_t n_trees_;
    std::int32_t max_depth_;
    std::int32_t min_samples_leaf_;
    std::int32_t min_samples_split_;
    double min_impurity_decrease_;
    std::int32_t max_leaf_nodes_;
    std::int32_t max_bins_;
    std::int32_t max_features_;
    Criterion tree_mode_;
    SplitAlgorithm tree_split_mode_;
    std::int32_t n_jobs_;  // kept and reported only
    std::int32_t n_features_ = 0;
    bool initialized_ = false;
    bool fitted_ = false;  // a fit completed
    std::int32_t random_seed_;
    std::vector<std::shared_ptr<DecisionTreeClassification>> trees_;
    std::mt19937 engine_;
    std::int64_t seed_ = -1;  // set_random_seed's seed
    bool draw_past_constants_ = false;
    bool leaf_when_pure_ = false;
    std::int32_t outputs_ = 1;
    bool binned_search_ = false;
    bool random_splits_ = false;
    bool bootstrap_ = true;
    std::int64_t draws_ = 0;  // rows drawn per tree; 0: n
    bool out_of_bag_ = false;
    double ccp_alpha_ = 0.0;
    std::vector<double> sample_weights_;  // empty: unweighted
    bool balanced_subsample_ = false;
    double min_weight_fraction_leaf_ = 0.0;
    std::vector<double> oob_fractions_;
    std::vector<std::int32_t> oob_counts_;
};

}  // namespace tessark
