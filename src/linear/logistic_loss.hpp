// The L2-penalised logistic loss of a linear model with a bias, summed over samples and not
// divided by n:
//   sum_i -y_i log(p_i + 1e-15) + (y_i - 1) log(1 + 1e-15 - p_i) + lambda/2 |theta|^2,
// p_i = 1 / (1 + exp(-(w . x_i + b))), theta = (w, b). The bias is penalised like every
// weight. The bias column of the design matrix is implicit: X holds only the n x (d - 1)
// features.
//
// X is read where it lies when its columns or its rows are contiguous, and copied into
// columns otherwise. Samples are taken in fixed chunks of rows: each chunk's scores and its
// share of the gradient are computed back to back, while its rows are in cache, and the
// chunks' partial sums are added in a fixed order, so that results do not depend on
// scheduling or on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

class GroupedSum;

class LogisticLoss {
  public:
    // Borrows X (column-major) and y, which must outlive the loss. Throws
    // std::runtime_error when X does not hold n * (d - 1) values (or d < 1) and when y does
    // not hold n values.
    LogisticLoss(const std::vector<double>& X, const std::vector<double>& y, std::int32_t n,
                 std::int32_t d, double lambda);
    // Borrows the memory behind X and y, which must outlive the loss. Throws
    // std::runtime_error when y does not hold X.n() values.
    LogisticLoss(const MatrixView& X, const std::vector<double>& y, double lambda);
    // The loss of the centred samples x_i - offsets, read from X as it is: the scores are
    // x_i . w + (b - offsets . w), and the gradient's feature entries lose offsets_j times
    // the sum of the residuals. Borrows offsets, which must hold m values and outlive the
    // loss (std::invalid_argument otherwise).
    LogisticLoss(const MatrixView& X, const std::vector<double>& y, double lambda,
                 const std::vector<double>& offsets);
    // The same with the column means of X as offsets, taken in the first evaluation's pass
    // over X (at a point whose weights are all zero the scores do not depend on them), and
    // computed beforehand otherwise. column_means() gives them once known.
    struct CentreOnMeans {};
    LogisticLoss(const MatrixView& X, const std::vector<double>& y, double lambda, CentreOnMeans);

    // Has the first call to loss_and_gradient (or column_means) verify that every value
    // of X is finite, in the same pass over X; throws std::invalid_argument("Input contains
    // NaN or infinity") otherwise. A centring loss always does.
    void check_finite_in_first_pass() { scan_pending_ = true; }
    // The means subtracted from the samples (computed now if not yet known); empty when the
    // loss does not centre.
    const std::vector<double>& column_means();

    // Returns the loss at theta and overwrites grad with its gradient (d values).
    double loss_and_gradient(const std::vector<double>& theta, std::vector<double>& grad);
    // The loss at point = a + t (b - a), a and b two of the last points loss_and_gradient
    // was called at. The scores of point are those of a and b combined, so X is not read;
    // they agree with X point to rounding. Without the scores of a and b, or with t not
    // finite, the loss is computed at point in full. With labels all 0 or 1, the terms of
    // the loss are never below -1.2e-15, so a sum of some of them shows early that the loss
    // lies above reject_above: the pass then stops and returns +infinity. Whether it stops
    // can depend on scheduling, whether the loss is above the bound cannot: a margin far
    // beyond rounding makes every early stop one the full loss would confirm.
    double loss_between(const std::vector<double>& a, const std::vector<double>& b, double t,
                        const std::vector<double>& point,
                        double reject_above = std::numeric_limits<double>::infinity());

    // Overwrites Hv with the Hessian at theta times v (d values).
    void hessian_vector_product(const std::vector<double>& theta, const std::vector<double>& v,
                                std::vector<double>& Hv);

  private:
    enum class Layout { Columns, Rows };

    void check_theta(const std::vector<double>& theta) const;
    // Runs chunk(partial, begin, rows, scratch) over every chunk, scratch holding 2 chunk_rows_
    // doubles; returns the d + 1 sums of the groups' partials, each partial holding d
    // gradient entries and then the loss.
    // extra more doubles per partial follow the loss.
    template <typename Chunk>
    std::vector<double> sum_chunks(Chunk&& chunk, std::size_t extra = 0) const;
    // sums[0 .. m) += the chunk's values of each feature, rows from begin, in row order.
    void add_chunk_columns(std::size_t begin, std::size_t rows, double* sums) const;
    // After a pass that summed every feature (or took X^T r, r finite or NaN): checks that X
    // was finite and, when centring on the means, sets them.
    void take_column_sums(const double* sums);
    // z[0 .. rows) = X_b w + w[m] (less offsets . w when centred) for the chunk starting
    // at row begin.
    void chunk_scores(std::size_t begin, std::size_t rows, const double* w, double* z) const;
    // out[0 .. m) += X_b^T r, out[m] += sum of r.
    void add_chunk_transposed(std::size_t begin, std::size_t rows, const double* r,
                              double* out) const;
    // p_i from the chunk's scores z into p (which may be z), and terms plus their loss
    // terms, added in order; work holds rows doubles of scratch.
    double chunk_terms(std::size_t begin, std::size_t rows, const double* z, double* p,
                       double* work, double terms) const;
    // The intercept the scores of w take: w[m], less offsets . w when centred.
    double shifted_bias(const double* w) const;
    // Turns sums[0 .. m) of X^T r into those of the centred samples, sums[m] holding the
    // sum of r: the centred product is X^T r - offsets * sum(r).
    void centre_products(std::vector<double>& sums) const;
    // 0.5 lambda |theta|^2.
    double penalty(const std::vector<double>& theta) const;
    // The loss from the summed terms and theta's penalty.
    double penalised(double terms, const std::vector<double>& theta) const;
    // The scores of one point loss_and_gradient was called at.
    struct Evaluated {
        std::vector<double> theta;  // empty until every chunk has filled its part
        std::vector<double> scores;
    };
    // The slot kept for theta, or nullptr.
    const Evaluated* evaluated_at(const std::vector<double>& theta) const;
    // p_i at theta, computed into other_probabilities_ (from an evaluated point's scores,
    // or from X) unless it holds theta's already.
    const double* probabilities_at(const std::vector<double>& theta);

    MatrixView X_;
    std::vector<double> packed_;  // X in columns, when its own layout is neither
    Layout layout_ = Layout::Columns;
    std::size_t lda_ = 1;  // distance between the chunk matrix's columns (features or rows)
    const std::vector<double>& y_;
    const std::vector<double>* offsets_ = nullptr;  // subtracted from every sample when set
    std::vector<double> means_;                     // the offsets, when they are the column means
    bool means_pending_ = false;                    // centring on means not yet computed
    bool scan_pending_ = false;                     // the next pass over X checks it
    bool binary_labels_ = true;                     // every label exactly 0 or 1
    double lambda_;
    std::size_t n_;
    std::size_t d_;
    std::size_t chunk_rows_;
    // The last two points evaluated, the later one in evaluated_[latest_].
    Evaluated evaluated_[2];
    std::size_t latest_ = 0;
    // p_i at the point of the last Hessian product.
    std::vector<double> other_probabilities_;
    std::vector<double> other_theta_;
};

}  // namespace tessark
