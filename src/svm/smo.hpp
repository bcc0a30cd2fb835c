// Sequential minimal optimisation of the two-class SVM dual
//   min 1/2 sum a_i a_j y_i y_j K(i, j) - sum a,  0 <= a <= C,  sum a_i y_i = 0,
// and of its general form (SmoProblem): a bound C_t of its own for each variable, a target
// r_t in place of the linear term, and variables that share kernel rows,
//   min 1/2 sum a_s a_t y_s y_t K(row_s, row_t) - sum a_t y_t r_t,  0 <= a_t <= C_t,
//   sum a_t y_t = 0,
// which with r = y is the first (epsilon-insensitive regression is the 2n-variable case
// y = (+1, -1), r = (z - epsilon, z + epsilon), both halves on the same n rows).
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

// Settings that stop at the largest violating pair within tol itself, with the rounds
// bounded by max_steps alone (0: no bound) and a working set holding every sample solved
// whole: the stopping rule of the usual SMO implementations, so that tol means theirs.
SmoSettings smo_settings_to_tol(double C, double tol, std::size_t max_steps);

// The general form's data, beside the kernel matrix of the rows. Absent parts take the
// two-class dual's values: targets y, every bound settings.C, variable t on row t.
struct SmoProblem {
    explicit SmoProblem(const std::vector<double>& signs) : y(signs) {}
    const std::vector<double>& y;                    // +1 or -1 per variable
    const std::vector<double>* targets = nullptr;    // r_t
    const std::vector<double>* upper = nullptr;      // C_t (0 keeps a_t at 0)
    const std::vector<std::size_t>* rows = nullptr;  // kernel row of each variable
};

// Trains from a = 0. Deterministic: the result depends only on the inputs. SmoState's
// decision values are r_t - v_t + bias per variable.
SmoState run_smo(const KernelMatrix& K, const SmoProblem& problem, const SmoSettings& settings);
SmoState run_smo(const KernelMatrix& K, const std::vector<double>& y, const SmoSettings& settings);

}  // namespace tessark
