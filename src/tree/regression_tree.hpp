// Regression tree over one or several outputs, grown depth-first with the node sums of a
// regression criterion (tree/regression_growth.hpp). Leaves keep the weighted mean of each
// output of the training samples that reached them; prediction returns those means.
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "tree/cost_complexity.hpp"
#include "tree/decision_tree.hpp"
#include "tree/regression_growth.hpp"
#include "tree/tree_routing.hpp"

namespace tessark {

class RegressionTree : public RegressionBase {
  public:
    explicit RegressionTree(const RegressionTreeSettings& settings);
    ~RegressionTree() override = default;

    // One output, every row weighing 1.
    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // Grows a new tree on X (n x m, feature-major) and the targets (n x outputs, row-major).
    // weights (n, finite, not negative, not all 0) or null: 1 each; draws (n multiplicities)
    // or null: each row once; binned: X's bins cut with this tree's max_bins (and the
    // weights), or null to cut them here when max_bins is at most 256; sorted: X's
    // sorted_rows (tree/sorted_rows.hpp), or null to sort them here when a search needs
    // them. On failure the previous tree is kept.
    void fit_rows(const std::vector<double>& X, std::size_t n, std::size_t m,
                  const std::vector<double>& targets, std::size_t outputs,
                  const std::vector<double>* weights, const std::vector<std::int32_t>* draws,
                  const BinnedColumns* binned, const std::vector<std::int32_t>* sorted = nullptr);
    // True when the nodes search sorted values (and take sorted rows).
    bool searches_sorted() const;
    // The first output's prediction, from a feature-major X.
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // n x outputs predictions, row-major.
    std::vector<double> predict_outputs(const MatrixView& X) const;
    std::vector<std::int64_t> apply(const MatrixView& X) const;
    void decision_paths(const MatrixView& X, std::vector<std::int64_t>& indptr,
                        std::vector<std::int64_t>& indices) const;
    // Weighted impurity decrease per feature, normalised to sum 1 (zeros without one).
    std::vector<double> feature_importances() const;
    // Minimal cost-complexity pruning, and its whole path (tree/cost_complexity.hpp).
    void prune(double alpha);
    std::vector<PruningStep> pruning_path() const;

    // Leaves of count rows stored one after another, m values each.
    void route_rows(const double* rows, std::size_t count, std::size_t m,
                    std::int32_t* leaves) const;
    // The outputs' means at node k.
    const double* node_values(std::int32_t k) const {
        return nodes_[static_cast<std::size_t>(k)].class_probabilities.data();
    }
    // Takes a complete pre-order node list as the fitted tree.
    void adopt(std::vector<TreeNode> nodes, std::int32_t n_features, std::int32_t outputs);

    const RegressionTreeSettings& settings() const { return settings_; }
    void set_random_seed(std::int64_t seed);
    const std::vector<TreeNode>& nodes() const { return nodes_; }
    bool fitted() const { return !nodes_.empty(); }
    std::int32_t n_features() const { return n_features_; }
    std::int32_t outputs() const { return outputs_; }
    std::int32_t depth() const { return depth_; }
    std::int32_t leaf_count() const { return leaf_count_; }

  private:
    void require_input(const MatrixView& X) const;
    std::vector<std::int32_t> route_all(const MatrixView& X) const;

    RegressionTreeSettings settings_;
    std::vector<TreeNode> nodes_;
    std::vector<RouteStep> route_;
    std::int32_t n_features_ = 0;
    std::int32_t outputs_ = 0;
    std::int32_t depth_ = 0;
    std::int32_t leaf_count_ = 0;
};

// Checks a regression tree's settings and fit input (std::invalid_argument).
void check_regression_settings(const RegressionTreeSettings& settings);

}  // namespace tessark
