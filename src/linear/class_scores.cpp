/*
 * Turns the samples of X and a set of linear coefficients into scores or class probabilities, and
 * accumulates the matching gradient products. Dense input is walked in chunks of rows: each
 * becomes a SampleBlock, is checked for finite values, goes through one BLAS product, and is then
 * turned into probabilities where asked. Sparse input instead takes one product over all its rows,
 * with intercepts and probabilities added chunk by chunk afterwards. Where an output row is as
 * wide as a score row, scores are computed directly in the caller's buffer; otherwise they need
 * separate room. The gradient product reads the same blocks and the same coefficient layout as the
 * score product.
 */
#include "linear/class_scores.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
#include <variant>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/sparse_products.hpp"
#include "core/vector_math.hpp"

namespace tessark {
namespace {

constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
constexpr std::size_t kMinChunkRows = 64;

}  // namespace

// Divides the byte budget by the bytes of one sample plus its scores, then applies the row floor.
// With m = 20 and 3 scores, 262144 / (8 * 23) gives 1424 rows; with m = 1000 and 10 scores the
// quotient is 32, so the floor of 64 wins. The inner max keeps the divisor above zero when both
// arguments are 0.
std::size_t class_chunk_rows(std::size_t m, std::size_t n_scores) {
    return std::max(kMinChunkRows,
                    kChunkBytes / (sizeof(double) * std::max<std::size_t>(1, m + n_scores)));
}

SampleBlock::SampleBlock(const MatrixView& X, std::size_t begin, std::size_t count,
                         double* scratch) {
    const std::size_t m = X.m();
    if (X.columns_contiguous()) {
        // The block points into the caller's matrix and owns nothing, so the view's memory must
        // outlive it. Moving from column to column still takes the whole matrix's stride, whatever
        // the block's count.
        data_ = X.at(begin, 0);
        // BLAS asks for a leading dimension of at least the rows it reads, even where a
        // single column makes it meaningless.
        ld_ = m <= 1 ? std::max<std::size_t>(1, X.n()) : static_cast<std::size_t>(X.col_stride());
        row_major_ = false;
    } else if (X.rows_contiguous()) {
        data_ = X.at(begin, 0);
        // With at most one row the stride is never used to reach another, so the row length stands
        // in to satisfy the BLAS minimum.
        ld_ = X.n() <= 1 ? std::max<std::size_t>(1, m) : static_cast<std::size_t>(X.row_stride());
        row_major_ = true;
    } else {
        gather_rows(X, begin, count, scratch);
        data_ = scratch;
        ld_ = std::max<std::size_t>(1, m);
        row_major_ = true;
    }
}

SampleBlock::SampleBlock(const FloatMatrixView& X, std::size_t begin, std::size_t count,
                         double* scratch)
    : SampleBlock(scratch, X.m()) {
    // The delegated constructor has already set the pointer, the leading dimension and the
    // row-major flag; only the values are left to fill in.
    gather_rows(X, begin, count, scratch);
}

SampleBlock::SampleBlock(const SparseView<double>& X, std::size_t begin, std::size_t count,
                         double* scratch)
    : SampleBlock(scratch, X.m()) {
    // ld_ is set by the delegated constructor before this runs, so the rows are spaced exactly as
    // the BLAS calls will later read them.
    sparse_dense_rows(X, begin, count, scratch, ld_);
}

SampleBlock::SampleBlock(const SparseView<float>& X, std::size_t begin, std::size_t count,
                         double* scratch)
    : SampleBlock(scratch, X.m()) {
    sparse_dense_rows(X, begin, count, scratch, ld_);
}

bool SampleBlock::all_finite(std::size_t count, std::size_t m) const {
    // Rows (row-major) or columns of the block, each contiguous, ld_ apart.
    const std::size_t lines = row_major_ ? count : m;
    const std::size_t length = row_major_ ? m : count;
    // Without gaps between lines one scan covers the block. Otherwise each line is scanned alone,
    // so that values outside the block are not read: 64 rows of a column-major matrix with stride
    // 1000 take m scans of 64 values.
    if (ld_ == length) return all_finite_here(data_, lines * length);
    for (std::size_t line = 0; line < lines; ++line) {
        if (!all_finite_here(data_ + line * ld_, length)) return false;
    }
    return true;
}

void block_scores(const SampleBlock& block, std::size_t count, std::size_t m,
                  const ClassCoefficients& coef, double* z) {
    const std::size_t K = coef.n_scores;
    for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t k = 0; k < K; ++k) {
            // This overwrites whatever z held, which the products below rely on: they add to z
            // with a factor of 1. With no features the intercepts, or zeros, are the final scores.
            z[s * K + k] = coef.has_intercept ? coef.rows[k * coef.ld + m] : 0.0;
        }
    }
    if (m == 0 || count == 0) return;
    if (K == 1) {
        // One score: a matrix-vector product, which BLAS does faster than a thin gemm.
        if (block.row_major()) {
            // BLAS sees row-major samples as the columns of an m x count matrix, hence the
            // transposed product here and the plain one for column-major blocks.
            blas::gemv_t(m, count, 1.0, block.data(), block.ld(), coef.rows, 1.0, z);
        } else {
            blas::gemv(count, m, 1.0, block.data(), block.ld(), coef.rows, 1.0, z);
        }
        return;
    }
    // Z^T (K x count) += W (K x m, rows of stride ld) times the block's samples as columns.
    blas::gemm(true, !block.row_major(), K, count, m, 1.0, coef.rows, coef.ld, block.data(),
               block.ld(), 1.0, z, K);
}

// The transpose of block_scores: residuals go in, gradient rows come out. Everything is added to
// grad, so the caller sets its starting value and can accumulate several blocks.
void add_block_products(const SampleBlock& block, std::size_t count, std::size_t m, const double* r,
                        std::size_t n_scores, std::size_t ld, bool has_intercept, double* grad) {
    const std::size_t K = n_scores;
    if (has_intercept) {
        for (std::size_t k = 0; k < K; ++k) {
            double sum = 0.0;
            for (std::size_t s = 0; s < count; ++s) sum += r[s * K + k];
            // The intercept sits just past the m weights of its row, where the products below do
            // not write.
            grad[k * ld + m] += sum;
        }
    }
    if (m == 0 || count == 0) return;
    if (K == 1) {
        if (block.row_major()) {
            blas::gemv(m, count, 1.0, block.data(), block.ld(), r, 1.0, grad);
        } else {
            blas::gemv_t(count, m, 1.0, block.data(), block.ld(), r, 1.0, grad);
        }
        return;
    }
    // The rows' gradient, as columns of length m (ld apart), += X_block^T R.
    blas::gemm(!block.row_major(), true, m, K, count, 1.0, block.data(), block.ld(), r, K, 1.0,
               grad, ld);
}

void probabilities_from_scores(double* z, std::size_t count, std::size_t n_scores) {
    const std::size_t K = n_scores;
    if (K == 1) {
        // Computes 1 / (1 + exp(-z)) in three passes so that the exponential runs over the whole
        // array at once; a score of 0 gives 0.5.
        for (std::size_t s = 0; s < count; ++s) z[s] = -z[s];
        exp_inplace(z, count);
        for (std::size_t s = 0; s < count; ++s) z[s] = 1.0 / (1.0 + z[s]);
        return;
    }
    for (std::size_t s = 0; s < count; ++s) {
        double* row = z + s * K;
        // Subtracting the row's largest score leaves the softmax unchanged and makes the largest
        // exponent 0, so finite scores cannot overflow. Scores 1000 and 999 become 0 and -1, then
        // 1 and 0.368, and finally 0.731 and 0.269.
        const double top = *std::max_element(row, row + K);
        // A row holding +inf or NaN scores keeps them: its probabilities come out NaN.
        if (std::isfinite(top)) {
            for (std::size_t k = 0; k < K; ++k) row[k] -= top;
        }
    }
    exp_inplace(z, count * K);
    for (std::size_t s = 0; s < count; ++s) {
        double* row = z + s * K;
        double total = 0.0;
        for (std::size_t k = 0; k < K; ++k) total += row[k];
        // For a row with a finite maximum the total is at least about 1, since the largest score
        // contributes exp(0), so the division is well defined.
        const double scale = 1.0 / total;
        for (std::size_t k = 0; k < K; ++k) row[k] *= scale;
    }
}

// Intercepts are left out, because the sparse product has no column of ones to meet them;
// sparse_class_outputs adds them itself. With K = 3, the weight of feature 2 for score 1 lands at
// index 7.
std::vector<double> weights_by_feature(const ClassCoefficients& coef, std::size_t m) {
    const std::size_t K = coef.n_scores;
    std::vector<double> B(m * K);
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t j = 0; j < m; ++j) B[j * K + k] = coef.rows[k * coef.ld + j];
    }
    return B;
}

namespace {

// Writes the outputs of a chunk whose K scores per row are in z: kept as they are, or made
// probabilities (for K = 1, two columns into o).
void finish_outputs(double* z, double* o, std::size_t count, std::size_t K, bool probabilities) {
    // Plain scores were already computed in the output buffer, so nothing has to be copied.
    if (!probabilities) return;
    probabilities_from_scores(z, count, K);
    if (K == 1) {
        for (std::size_t s = 0; s < count; ++s) {
            // z and o must not overlap here: writing o[1] for the first sample would destroy the
            // second sample's score. For K >= 2 the two are the same memory and the in-place
            // softmax is already the output.
            o[2 * s] = 1.0 - z[s];
            o[2 * s + 1] = z[s];
        }
    }
}

template <typename T>
bool dense_class_outputs(const BasicMatrixView<T>& X, const ClassCoefficients& coef,
                         bool probabilities, double* out) {
    const std::size_t m = X.m();
    const std::size_t K = coef.n_scores;
    const std::size_t width = probabilities ? std::max<std::size_t>(K, 2) : K;
    const std::size_t rows = class_chunk_rows(m, K);
    const bool gathered = SampleBlock::gathers(X);
    // A chunk's scores go straight into out where its rows have the scores' layout; the
    // binomial probabilities need room of their own for the one score per row.
    const bool in_out = width == K;
    // Shared by all chunks. Relaxed order is enough while they run, because the flag guards no
    // other data and only lets later chunks skip their work.
    std::atomic<bool> finite{true};
    // Each chunk is one single-threaded BLAS call, so that a sample's scores do not depend
    // on how many threads share the work.
    const blas::SingleThreaded single_threaded_blas;
    // Scratch is counted in doubles for a full chunk: gathered samples first, then separate scores
    // if needed. With m = 20, K = 1, gathering and probabilities, 1560 rows need 31200 + 1560
    // doubles.
    for_each_sample_range(X.n(), rows, (gathered ? rows * m : 0) + (in_out ? 0 : rows * K),
                          [&](std::size_t first, std::size_t count, double* scratch) {
                              if (!finite.load(std::memory_order_relaxed)) return;
                              const SampleBlock block(X, first, count, scratch);
                              if (!block.all_finite(count, m)) {
                                  finite.store(false, std::memory_order_relaxed);
                                  return;
                              }
                              double* o = out + first * width;
                              // The offset uses the full chunk's rows rather than count, so the
                              // scores stay clear of the samples in a shorter chunk too.
                              double* z = in_out ? o : scratch + (gathered ? rows * m : 0);
                              block_scores(block, count, m, coef, z);
                              finish_outputs(z, o, count, K, probabilities);
                          });
    return finite.load();
}

template <typename T>
bool sparse_class_outputs(const SparseView<T>& X, const ClassCoefficients& coef, bool probabilities,
                          double* out) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t K = coef.n_scores;
    const std::size_t width = probabilities ? std::max<std::size_t>(K, 2) : K;
    // Only binomial probabilities need this buffer, and it holds all n scores because the sparse
    // product is not chunked here.
    std::vector<double> scores(width == K ? 0 : n * K);
    double* const z = width == K ? out : scores.data();
    const std::vector<double> B = weights_by_feature(coef, m);
    sparse_times(X, B.data(), K, K, z, K);
    // The features are no longer read at this stage, so the chunk is sized by scores alone: K = 1
    // gives 16384 rows. No scratch is requested.
    for_each_sample_range(n, class_chunk_rows(K, K), 0,
                          [&](std::size_t first, std::size_t count, double*) {
                              double* zc = z + first * K;
                              if (coef.has_intercept) {
                                  for (std::size_t s = 0; s < count; ++s) {
                                      for (std::size_t k = 0; k < K; ++k) {
                                          zc[s * K + k] += coef.rows[k * coef.ld + m];
                                      }
                                  }
                              }
                              finish_outputs(zc, out + first * width, count, K, probabilities);
                          });
    return true;
}

}  // namespace

bool class_outputs(const ClassInput& X, const ClassCoefficients& coef, bool probabilities,
                   double* out) {
    return std::visit(
        [&](const auto& view) {
            using View = std::decay_t<decltype(view)>;
            // Chosen at compile time for each alternative of the variant, so each view type
            // instantiates only the path that accepts it.
            if constexpr (std::is_same_v<View, MatrixView> ||
                          std::is_same_v<View, FloatMatrixView>) {
                return dense_class_outputs(view, coef, probabilities, out);
            } else {
                return sparse_class_outputs(view, coef, probabilities, out);
            }
        },
        X);
}

}  // namespace tessark
