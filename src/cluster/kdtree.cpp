#include "cluster/kdtree.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessark {
namespace {

bool has_nan(const double* values, std::size_t count) {
    bool nan = false;
    for (std::size_t t = 0; t < count; ++t) nan |= std::isnan(values[t]);
    return nan;
}

}  // namespace

KDTree::KDTree(const std::vector<double>& points, std::size_t count, std::size_t dim) {
    build(points, count, dim);
}

void KDTree::build(const std::vector<double>& points, std::size_t count, std::size_t dim) {
    if (count > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument("KDTree: too many points for 32-bit indices");
    }
    if (dim != 0 && (count > points.size() / dim || count * dim > points.size())) {
        throw std::invalid_argument("KDTree: points holds fewer than count * dim values");
    }
    root_.reset();
    dim_ = dim;
    points_have_nan_ = has_nan(points.data(), count * dim);
    // Both sums of dim non-negative terms are within about dim * 2^-53 of the exact one.
    margin_ = 1.0 + 8.0 * (static_cast<double>(dim) + 2.0) * 0x1p-53;
    if (count == 0) return;
    std::vector<Item> items(count);
    for (std::size_t p = 0; p < count; ++p) {
        items[p] = Item(static_cast<int>(p), points.data() + p * dim);
    }
    root_ = subtree(items, 0, count, 0);
}

// Each subtree works on its own slice of one item vector. The selection leaves the two
// halves in place, so a slice holds exactly what a copy of that half would.
std::unique_ptr<KDTree::KDNode> KDTree::subtree(std::vector<Item>& items, std::size_t first,
                                                std::size_t last, std::size_t depth) const {
    if (first == last) return nullptr;
    // Without coordinates there is nothing to split on: axis 0, order kept.
    const std::size_t axis = dim_ == 0 ? 0 : depth % dim_;
    const std::size_t mid = first + (last - first) / 2;
    const auto base = items.begin();
    if (dim_ != 0) {
        std::nth_element(
            base + static_cast<std::ptrdiff_t>(first), base + static_cast<std::ptrdiff_t>(mid),
            base + static_cast<std::ptrdiff_t>(last),
            [axis](const Item& a, const Item& b) { return a.second[axis] < b.second[axis]; });
    }
    auto node = std::make_unique<KDNode>();
    node->point = items[mid].second;
    node->index = items[mid].first;
    node->axis = static_cast<std::int32_t>(axis);
    node->left = subtree(items, first, mid, depth + 1);
    node->right = subtree(items, mid + 1, last, depth + 1);
    return node;
}

// Four interleaved partial sums shorten the chain of dependent additions that dominates
// a query. They round differently from the in-order sum, so the test keeps a margin that
// covers both roundings: it answers true only when the in-order sum is certainly not
// below best_sq, and the in-order sum alone decides every closer point.
bool KDTree::surely_not_closer(const double* point, const double* query, double best_sq) const {
    const double bound = best_sq * margin_;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t t = 0;
    while (t + 4 <= dim_) {
        const double d0 = point[t] - query[t];
        const double d1 = point[t + 1] - query[t + 1];
        const double d2 = point[t + 2] - query[t + 2];
        const double d3 = point[t + 3] - query[t + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
        t += 4;
        // Long points stop early; for short ones the test would cost more than it saves.
        if ((t & 31) == 0 && (s0 + s1) + (s2 + s3) > bound) return true;
    }
    for (; t < dim_; ++t) {
        const double diff = point[t] - query[t];
        s0 += diff * diff;
    }
    return (s0 + s1) + (s2 + s3) > bound;
}

std::int32_t KDTree::nearest(const double* query, double& best_sq) const {
    best_sq = std::numeric_limits<double>::max();
    std::int32_t best_index = -1;
    const bool stop_early = !points_have_nan_ && !has_nan(query, dim_);
    visit(root_.get(), query, stop_early, best_sq, best_index);
    return best_index;
}

void KDTree::visit(const KDNode* node, const double* query, bool stop_early, double& best_sq,
                   std::int32_t& best_index) const {
    if (node == nullptr) return;
    if (stop_early && surely_not_closer(node->point, query, best_sq)) {
        descend(node, query, stop_early, best_sq, best_index);
        return;
    }
    double d = 0.0;
    for (std::size_t t = 0; t < dim_; ++t) {
        const double diff = node->point[t] - query[t];
        d += diff * diff;
    }
    // A NaN distance replaces the best; an equal one does not.
    if (!(d >= best_sq)) {
        best_sq = d;
        best_index = node->index;
    }
    descend(node, query, stop_early, best_sq, best_index);
}

void KDTree::descend(const KDNode* node, const double* query, bool stop_early, double& best_sq,
                     std::int32_t& best_index) const {
    double gap = 0.0;
    const KDNode* near = node->right.get();
    const KDNode* far = node->left.get();
    if (dim_ != 0) {
        const auto axis = static_cast<std::size_t>(node->axis);
        gap = query[axis] - node->point[axis];
        if (!(node->point[axis] <= query[axis])) std::swap(near, far);
    }
    visit(near, query, stop_early, best_sq, best_index);
    if (gap * gap >= best_sq) return;
    visit(far, query, stop_early, best_sq, best_index);
}

}  // namespace tessark
