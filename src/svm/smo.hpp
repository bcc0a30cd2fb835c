// Sequential minimal optimisation of the two-class SVM dual
//   min 1/2 sum a_i a_j y_i y_j K(i, j) - sum a,  0 <= a <= C,  sum a_i y_i = 0,
// by decomposition: each round picks a working set of the most violating samples, solves
// the dual restricted to it by pairwise steps (the second sample of each pair chosen by
// second-order gain) on its small kernel block, and then updates every sample's gradient
// from the working set's change in one product. Every so many pairwise steps, with a held
// kernel, a Newton step on the free coefficients (svm/free_set_step.hpp) jumps to where the
// pairwise steps converge slowly on a badly conditioned kernel. Training ends when the largest
// violating pair is within tol, so the result is the dual optimum to tol whatever path led there.
#pragma once

#include <cstddef>
#include <vector>

#include "svm/kernel_matrix.hpp"

namespace tessark {

struct SmoSettings {
    double C = 1.0;
    double tol = 1e-3;
    int max_passes = 100;  // bounds the rounds at 100 * max(max_passes, 100)
    // Pairwise steps at most (0: no bound beyond the rounds').
    std::size_t max_steps = 0;
    // Training stops once the largest violating pair is within gap_fraction * tol. At tol
    // itself, the linear kernel's ill-conditioned problems stop with decision values up to
    // 2e-3 of their range away from the exact optimum; a fifth of it stays within 5e-4 for
    // every kernel tried, at less than twice the steps.
    double gap_fraction = 0.2;
    // Whether a working set that holds every sample is solved to tol at once: it is the
    // whole problem, so no later round undoes its steps.
    bool whole_set_to_tol = false;
};

struct SmoState {
    std::vector<double> alphas;
    double bias = 0.0;
    std::vector<double> error_cache;  // decision - y of every training sample
    std::vector<double> active;       // 1.0 for every sample: no sample is left out at the end
    // Decision values sum_l a_l y_l K(l, i) + bias of the training samples, recomputed in
    // full from the final coefficients.
    std::vector<double> decision;
    std::size_t rounds = 0;  // working sets solved
    std::size_t steps = 0;   // pairwise steps taken
    double gap = 0.0;        // largest violating pair at the end (<= tol unless capped)
    bool capped = false;     // stopped by a bound on the rounds or steps before tol
};

// Trains from a = 0. Deterministic: the result depends only on the inputs.
SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings);

}  // namespace tessark
