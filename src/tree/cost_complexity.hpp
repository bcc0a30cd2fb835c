// Minimal cost-complexity pruning of a fitted tree: the split whose subtree lowers the
// tree's weighted leaf impurity least per leaf it adds (the weakest link) is turned into a
// leaf, again and again, for as long as that cost per leaf stays within the given alpha.
#pragma once

#include <vector>

#include "tree/decision_tree.hpp"

namespace tessark {

// One step of the pruning sequence: the effective alpha at which the step's split is
// pruned, and the tree's total leaf impurity (each leaf's impurity weighted by its share of
// the root's samples) after it. The first step is alpha 0 and the unpruned tree.
struct PruningStep {
    double alpha;
    double impurity;
};

// Prunes nodes (a complete pre-order tree) while the weakest link's effective alpha is at
// most max_alpha; collapsed[k] is set for every split turned into a leaf. Returns the steps
// taken. Ties go to the first node in pre-order.
std::vector<PruningStep> prune_weakest_links(const std::vector<TreeNode>& nodes, double max_alpha,
                                             std::vector<bool>& collapsed);

}  // namespace tessark
