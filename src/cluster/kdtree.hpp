// Exact nearest-neighbour search over a small set of points (KMeans uses it over its
// centroids): one point per node, median split on an axis that cycles with depth,
// depth-first search pruned on the splitting plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tessark {

class KDTree {
  public:
    KDTree() = default;
    // Builds at once; see build.
    KDTree(const std::vector<double>& points, std::size_t count, std::size_t dim);

    // Replaces the content with count points of dim coordinates each, row p at
    // points[p * dim, (p + 1) * dim). Nodes point into `points`, which must outlive the
    // tree. Throws std::invalid_argument when points holds fewer than count * dim values
    // or count does not fit a 32-bit index.
    void build(const std::vector<double>& points, std::size_t count, std::size_t dim);

    // Index of the stored point nearest to query (dim coordinates) by squared Euclidean
    // distance, which is left in best_sq; -1 and the largest finite double when empty.
    // Among equal distances the point met first wins. With dim = 0 every distance is 0
    // and the root's point is returned.
    std::int32_t nearest(const double* query, double& best_sq) const;

    bool empty() const { return root_ == nullptr; }

  private:
    struct KDNode {
        const double* point;
        std::int32_t index;
        std::int32_t axis;
        std::unique_ptr<KDNode> left;
        std::unique_ptr<KDNode> right;
    };
    using Item = std::pair<int, const double*>;

    std::unique_ptr<KDNode> subtree(std::vector<Item>& items, std::size_t first, std::size_t last,
                                    std::size_t depth) const;
    void visit(const KDNode* node, const double* query, bool stop_early, double& best_sq,
               std::int32_t& best_index) const;
    // The near side, then the far side unless the splitting plane is too far away.
    void descend(const KDNode* node, const double* query, bool stop_early, double& best_sq,
                 std::int32_t& best_index) const;
    bool surely_not_closer(const double* point, const double* query, double best_sq) const;

    std::unique_ptr<KDNode> root_;
    std::size_t dim_ = 0;
    bool points_have_nan_ = false;  // then the quick rejection test is not used
    double margin_ = 1.0;
};

}  // namespace tessark
