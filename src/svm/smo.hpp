// Simplified sequential minimal optimisation of the two-class SVM dual
//   max sum a - 1/2 sum a_i a_j y_i y_j K(i, j),  0 <= a <= C,  sum a_i y_i = 0.
// Samples are visited in order; a sample that violates the KKT conditions is paired with
// the active sample of largest error difference and the pair is optimised analytically.
// When that pair cannot move, the other samples are tried as partners in turn.
#pragma once

#include <vector>

#include "svm/kernel_matrix.hpp"

namespace tessark {

struct SmoSettings {
    double C = 1.0;
    double tol = 1e-3;
    int max_passes = 100;  // the effective limit is max(max_passes, 100)
};

struct SmoState {
    std::vector<double> alphas;
    double bias = 0.0;
    std::vector<double> error_cache;  // stale errors, used only to pick the second sample
    std::vector<double> active;       // 1.0 active, 0.0 inactive
    // Decision values sum_l a_l y_l K(l, i) + bias of the training samples, kept up to date
    // after every step and recomputed in full at the end of a sweep once many steps have
    // passed since the last recompute, and after the last sweep.
    std::vector<double> decision;
};

// Trains from a = 0, bias = 0. Ends after the sweep in which max(max_passes, 100)
// consecutive completed sample visits made no change; a sweep in which no visit could be
// completed counts as one such visit. At most 10 * max(max_passes, 100) sweeps are run, so
// training always ends. The result depends only on the inputs. state.decision is exact on
// return.
SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings);

}  // namespace tessark
