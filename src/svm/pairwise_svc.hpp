// One-vs-one C-SVC: for k classes, each of the k(k-1)/2 pairs of classes is trained on its
// own rows by SMO (svm/smo.hpp), the pairs in parallel, and each pair's result depends only
// on its rows and settings. Decision values of new samples take the kernel between them and
// every support vector once, then each pair's share of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "svm/pairwise_probability.hpp"
#include "svm/svc_kernel.hpp"
#include "svm/svm_data.hpp"

namespace tessark {

struct PairwiseSvcSettings {
    double C = 1.0;
    double tol = 1e-3;          // the largest violating pair at the end is within tol
    std::size_t max_steps = 0;  // pairwise steps per pair at most, 0 for no bound
    SvcKernel kernel;
    bool probability = false;  // fit each pair's sigmoid on cross-validated decision values
    std::uint32_t seed = 0;    // of the folds of that cross-validation
};

// One pair's model: rows of its first class are labelled +1, of its second -1, and the
// decision value of x is sum_l coef_l k(x_l, x) + intercept over its support vectors.
struct PairModel {
    std::vector<std::size_t> support;  // rows of X, ascending
    std::vector<double> coef;          // a_l y_l of each
    double intercept = 0.0;
    std::size_t steps = 0;  // pairwise steps taken
    bool capped = false;    // stopped by max_steps before tol
    SigmoidFit sigmoid;     // with probability
};

// X holds the n samples (with a "precomputed" kernel: the n x n kernel matrix), labels the
// class of each row in [0, k). weights (one per row, not negative, or null for all ones)
// scale each row's bound: C_i = C * weights[i], and a row of weight 0 is left out. Returns
// the pairs in the order (0, 1), (0, 2), ..., (k-2, k-1). Throws std::invalid_argument when
// a pair's kernel matrix does not fit in memory or the kernel values are not finite.
std::vector<PairModel> train_pairwise_svc(const SvmData& X, const std::vector<std::size_t>& labels,
                                          std::size_t k, const PairwiseSvcSettings& settings,
                                          const std::vector<double>* weights = nullptr);

// The fitted model as prediction reads it, in the layout of the usual one-vs-one attributes:
// support vectors grouped by class, and for each one the coefficients of its k - 1 pairs.
struct PairwiseSvcModel {
    SvcKernel kernel;
    std::size_t k = 0;
    std::size_t m = 0;                 // features (columns of the kernel values, precomputed)
    std::vector<double> support_rows;  // nsv x m, row-major (dense support vectors)
    const SvmData* sparse_support = nullptr;  // the support vectors' rows, when sparse
    std::vector<std::size_t> n_support;       // per class
    std::vector<double> dual_coef;            // (k - 1) x nsv, row-major
    std::vector<double> intercept;            // one per pair
};

// Decision values (n x k(k-1)/2, row-major) of the rows of X; with a "precomputed" kernel X
// holds the kernel values between the samples and the support vectors (n x nsv), a dense
// matrix of doubles.
std::vector<double> pairwise_decisions(const PairwiseSvcModel& model, const SvmData& X);

}  // namespace tessark
