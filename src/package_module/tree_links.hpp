// The links of a saved tree, checked as they are read back: routing follows them for as
// many steps as the tree is deep, so only a tree whose every split has its left child
// right after it and its right child further on, and whose every node but the root has
// exactly one parent, routes every sample to a leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package_module/state.hpp"
#include "tree/decision_tree.hpp"

namespace tessark::package_module {

struct SavedLinks {
    const std::vector<std::int64_t>& feature;
    const std::vector<std::int64_t>& left;
    const std::vector<std::int64_t>& right;
    const std::vector<std::int64_t>& missing_left;  // 0 or 1 per node
};

// Split node k's links, feature (one of m) and missing side, checked and set on node;
// parents counts each node's parents so far.
inline void read_split_links(const StateReader& in, const SavedLinks& links, std::size_t k,
                             std::int64_t m, std::vector<std::uint8_t>& parents, TreeNode& node) {
    const std::size_t count = links.left.size();
    const auto first = static_cast<std::int64_t>(k) + 1;
    if (links.left[k] != first || links.right[k] <= first ||
        links.right[k] >= static_cast<std::int64_t>(count)) {
        in.fail("the node links do not form a pre-order tree");
    }
    if (links.feature[k] < 0 || links.feature[k] >= m) in.fail("a split's feature is out of range");
    if (++parents[k + 1] > 1 || ++parents[static_cast<std::size_t>(links.right[k])] > 1) {
        in.fail("the node links do not form a pre-order tree");
    }
    const std::int64_t missing = links.missing_left[k];
    if (missing != 0 && missing != 1) in.fail("'missing_left' must hold 0 or 1");
    node.missing_left = missing == 1;
    node.feature = static_cast<std::int32_t>(links.feature[k]);
    node.left = static_cast<std::int32_t>(links.left[k]);
    node.right = static_cast<std::int32_t>(links.right[k]);
}

// Fails unless every node but the root has exactly one parent.
inline void require_single_parents(const StateReader& in,
                                   const std::vector<std::uint8_t>& parents) {
    for (std::size_t k = 1; k < parents.size(); ++k) {
        if (parents[k] != 1) in.fail("the node links do not form a pre-order tree");
    }
}

}  // namespace tessark::package_module
