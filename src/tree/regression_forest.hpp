// Bagged regression trees: each tree grows on its own bootstrap sample (rows drawn with
// replacement by the forest's seeded engine, tree after tree), the trees are grown in
// parallel, and the forest predicts the mean of the trees' predictions.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/estimator.hpp"
#include "tree/regression_tree.hpp"

namespace tessark {

class RegressionForest : public RegressionBase {
  public:
    // seed in [0, 2^32): the bootstraps and every tree's feature draws follow from it.
    RegressionForest(const RegressionTreeSettings& settings, std::int32_t n_trees,
                     std::int64_t seed);
    ~RegressionForest() override = default;

    // How later fits sample each tree's rows: with bootstrap, draws rows with replacement
    // (0: n); without, every row once. out_of_bag (bootstrap only) forms every row's mean
    // prediction over the trees that did not draw it.
    void set_sampling(bool bootstrap, std::int64_t draws, bool out_of_bag);
    // Every tree fitted afterwards is pruned with this alpha (0: not pruned).
    void set_ccp_alpha(double alpha);

    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // Grows every tree on X (n x m, feature-major) and the targets (n x outputs, row-major),
    // row i weighing weights[i] times its draws (weights empty: 1). On failure the previous
    // forest is kept.
    void fit_rows(const std::vector<double>& X, std::size_t n, std::size_t m,
                  const std::vector<double>& targets, std::size_t outputs,
                  const std::vector<double>& weights);
    // Only trees [first, last) of the forest fit_rows grows, tree for tree.
    void fit_tree_range(const std::vector<double>& X, std::size_t n, std::size_t m,
                        const std::vector<double>& targets, std::size_t outputs,
                        const std::vector<double>& weights, std::size_t first, std::size_t last);
    // Keeps previous's trees (shared) and grows the rest of the forest fit_rows grows after
    // them.
    void extend(const RegressionForest& previous, const std::vector<double>& X, std::size_t n,
                std::size_t m, const std::vector<double>& targets, std::size_t outputs,
                const std::vector<double>& weights);

    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // n x outputs mean predictions of the trees, row-major, summed in tree order.
    std::vector<double> predict_outputs(const MatrixView& X) const;
    // Leaf of every sample in every tree, sample-major.
    std::vector<std::int64_t> apply(const MatrixView& X) const;
    void decision_paths(const MatrixView& X, std::vector<std::int64_t>& indptr,
                        std::vector<std::int64_t>& indices,
                        std::vector<std::int64_t>& offsets) const;
    // Mean importances of the trees that split (zeros when none did).
    std::vector<double> split_tree_importances() const;

    // After a fit with out_of_bag: n x outputs mean predictions of the trees that did not
    // draw each row (zeros for a row every tree drew), and the number of those trees.
    const std::vector<double>& out_of_bag_predictions() const { return oob_predictions_; }
    const std::vector<std::int32_t>& out_of_bag_counts() const { return oob_counts_; }

    // Takes fitted trees as the forest (a restored or assembled one).
    void adopt(std::vector<std::shared_ptr<RegressionTree>> trees);
    const std::vector<std::shared_ptr<RegressionTree>>& trees() const { return trees_; }
    const RegressionTreeSettings& settings() const { return settings_; }
    bool fitted() const { return !trees_.empty(); }
    std::int32_t n_features() const { return trees_.empty() ? 0 : trees_[0]->n_features(); }
    std::int32_t outputs() const { return trees_.empty() ? 0 : trees_[0]->outputs(); }

  private:
    void grow_trees(const std::vector<double>& X, std::size_t n, std::size_t m,
                    const std::vector<double>& targets, std::size_t outputs,
                    const std::vector<double>& weights, std::size_t first, std::size_t last,
                    std::vector<std::shared_ptr<RegressionTree>> kept);
    void require_input(const MatrixView& X) const;

    RegressionTreeSettings settings_;
    std::int32_t n_trees_;
    std::int64_t seed_;
    bool bootstrap_ = true;
    std::int64_t draws_ = 0;
    bool out_of_bag_ = false;
    double ccp_alpha_ = 0.0;
    std::vector<std::shared_ptr<RegressionTree>> trees_;
    std::vector<double> oob_predictions_;
    std::vector<std::int32_t> oob_counts_;
};

}  // namespace tessark
