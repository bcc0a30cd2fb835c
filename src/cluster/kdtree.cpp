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
    // Once d reaches the best, the remaining terms cannot bring it back below. Only a NaN
    // could still change the outcome, and early stops are off when NaN is anywhere. The
    // test runs every few coordinates; the sum itself is the same either way.
    constexpr std::size_t kStep = 4;
    double d = 0.0;
    for (std::size_t t = 0; t < dim_;) {
        const std::size_t stop = std::min(dim_, t + kStep);
        for (; t < stop; ++t) {
            const double diff = node->point[t] - query[t];
            d += diff * diff;
        }
        if (stop_early && d >= best_sq) break;
    }
    // A NaN distance replaces the best; an equal one does not.
    if (!(d >= best_sq)) {
        best_sq = d;
        best_index = node->index;
    }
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
