// Scores and probabilities of a linear classifier with K score columns, shared by the
// class log-loss and by prediction. K = 1 is the binomial model (one score, the sigmoid
// gives the positive class); K >= 2 the multinomial one (one score per class, softmax).
//
// Coefficients lie as K rows of stride ld: row k holds the m weights of score k and, when
// the model has intercepts, its intercept at position m (ld = m + 1, else ld = m).
// Scores and residuals are row-major: sample s's K values at s * K.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"
#include "linear/class_input.hpp"

namespace tessark {

struct ClassCoefficients {
    const double* rows;    // K rows of stride ld
    std::size_t ld;        // m or m + 1
    std::size_t n_scores;  // K
    bool has_intercept;    // the intercept at position m of each row
};

// The samples of X in [begin, begin + count) as one matrix a BLAS product can read:
// where X holds doubles whose columns or rows are contiguous, the view itself; otherwise
// the rows gathered into scratch (count * m doubles): floats widened, sparse rows made
// dense with their zeros (for models of few features only).
class SampleBlock {
  public:
    SampleBlock(const MatrixView& X, std::size_t begin, std::size_t count, double* scratch);
    SampleBlock(const FloatMatrixView& X, std::size_t begin, std::size_t count, double* scratch);
    SampleBlock(const SparseView<double>& X, std::size_t begin, std::size_t count, double* scratch);
    SampleBlock(const SparseView<float>& X, std::size_t begin, std::size_t count, double* scratch);
    // Whether a block of X needs the scratch.
    static bool gathers(const MatrixView& X) {
        return !X.columns_contiguous() && !X.rows_contiguous();
    }
    template <typename View>
    static bool gathers(const View&) {
        return true;
    }
    const double* data() const { return data_; }
    std::size_t ld() const { return ld_; }
    bool row_major() const { return row_major_; }
    // True when the block's count x m values are all finite; read on the calling thread,
    // while the block is in cache.
    bool all_finite(std::size_t count, std::size_t m) const;

  private:
    // Rows already in scratch, m values each.
    SampleBlock(const double* scratch, std::size_t m)
        : data_(scratch), ld_(m > 0 ? m : 1), row_major_(true) {}

    const double* data_;
    std::size_t ld_;
    bool row_major_;
};

// z (count x K, row-major) <- the block's scores: x_s . w_k + b_k.
void block_scores(const SampleBlock& block, std::size_t count, std::size_t m,
                  const ClassCoefficients& coef, double* z);

// grad rows (K rows of stride ld, the coefficient layout) += r^T x over the block, and the
// intercept entries += the column sums of r (count x K, row-major), in row order.
void add_block_products(const SampleBlock& block, std::size_t count, std::size_t m, const double* r,
                        std::size_t n_scores, std::size_t ld, bool has_intercept, double* grad);

// Probabilities from scores in place: the sigmoid of each score for K = 1, the softmax of
// each row of K scores otherwise. Stable for scores of any size.
void probabilities_from_scores(double* z, std::size_t count, std::size_t n_scores);

// What a linear classifier answers for every sample of X, written into out row by row:
// with probabilities, n rows of max(K, 2) probabilities (for K = 1 the negative class
// first); otherwise n rows of K scores. One pass over X in fixed chunks of rows, in
// parallel, each chunk checked for finite values while it is in cache. Returns false when
// X holds NaN or infinity, out then partly written. Sparse X is taken as finite (its
// stored values are checked by the caller) and is read by the products of
// sparse_products.hpp, its zeros never visited.
bool class_outputs(const ClassInput& X, const ClassCoefficients& coef, bool probabilities,
                   double* out);

// The coefficients of the K scores as an m x K row-major matrix (the weights of score k in
// column k), the right-hand side of a sparse product.
std::vector<double> weights_by_feature(const ClassCoefficients& coef, std::size_t m);

// Rows per chunk for m features and K scores: a chunk's samples and scores fit the core's
// cache. Depends on the shape only.
std::size_t class_chunk_rows(std::size_t m, std::size_t n_scores);

}  // namespace tessark
