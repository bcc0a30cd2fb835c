// The log-loss of a linear classifier with K score columns (see class_scores.hpp): the
// binomial model for K = 1 (labels 0 and 1), the multinomial (softmax) model for K >= 2
// (labels the class indices 0 ... K - 1), with or without an intercept per score:
//
//   f(theta) = scale * sum_i s_i loss_i(theta) + l2 / 2 * |W|^2,
//
// with s_i the sample weights (all one when none are given).
// where W holds the weights only: the intercepts are never penalised. theta lies as the
// coefficient rows of class_scores.hpp (K rows of m weights and, with intercepts, the
// intercept). With scale = 1 / sum_i s_i this is scikit-learn's objective divided by C sum_i s_i.
//
// Samples are read where they lie, in fixed chunks of rows whose partial sums are added in
// a fixed order, so that results do not depend on the number of threads: dense rows in
// BLAS products over each chunk (floats widened a chunk at a time), sparse ones through
// the products of sparse_products.hpp over all samples at once, their zeros never visited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "linear/class_input.hpp"

namespace tessark {

struct ClassLossShape {
    std::size_t n_scores = 1;   // K
    bool fit_intercept = true;  // an intercept per score
};

class ClassLogLoss {
  public:
    // Borrows X, which must outlive the loss. labels holds X.n() class indices (0 or 1 for
    // K = 1, 0 ... K - 1 otherwise). Throws std::invalid_argument when labels has another
    // length or holds another value, or when K is 0. sample_weight, when not null, holds
    // X.n() weights and must outlive the loss too.
    ClassLogLoss(const ClassInput& X, const std::vector<double>& labels, ClassLossShape shape,
                 double l2, double scale, const double* sample_weight = nullptr);

    std::size_t size() const { return shape_.n_scores * ld_; }
    std::size_t row_stride() const { return ld_; }
    // Whether position i of theta is a weight (penalised), not an intercept.
    bool is_weight(std::size_t i) const { return i % ld_ < m_; }

    // f(theta), and grad (size() values) its gradient.
    double value_and_gradient(const std::vector<double>& theta, std::vector<double>& grad);
    // f(theta) alone.
    double value(const std::vector<double>& theta) const;
    // Hv <- the Hessian of f at theta times v.
    void hessian_vector_product(const std::vector<double>& theta, const std::vector<double>& v,
                                std::vector<double>& Hv);
    // H <- the Hessian of f at theta as a dense size() x size() row-major matrix. Costs
    // about n size()^2 operations: meant for few coefficients.
    void dense_hessian(const std::vector<double>& theta, std::vector<double>& H);

  private:
    void check_size(const std::vector<double>& theta) const;
    // Sum of the chunk's loss terms from its scores z; when r is given, r receives the
    // residuals (probabilities less the one-hot labels) and p, when given, the probabilities.
    double chunk_terms(std::size_t begin, std::size_t count, double* z, double* r, double* p) const;
    // The sparse path: z (n x K) <- every sample's scores under coef; grad rows += r^T X
    // and the intercepts += the column sums of r (n x K), each sum in sample order.
    void all_scores(const std::vector<double>& theta, double* z) const;
    void add_all_products(const double* r, double* grad) const;
    // u (count x K, samples from begin on) <- the Hessian of the loss in the scores times u.
    void hessian_in_scores(std::size_t begin, std::size_t count, double* u) const;
    // Sample i's weight (1 without weights).
    double weight(std::size_t i) const { return weights_ != nullptr ? weights_[i] : 1.0; }
    double penalty(const std::vector<double>& theta) const;

    ClassInput X_;
    std::size_t n_;
    std::vector<std::uint32_t> labels_;
    const double* weights_;
    ClassLossShape shape_;
    std::size_t m_;
    std::size_t ld_;
    double l2_;
    double scale_;
    std::size_t chunk_rows_;
    // Probabilities at the point of the last gradient, for the Hessian products there.
    std::vector<double> probabilities_;
    std::vector<double> probabilities_at_;
    // The sparse path's scores and residuals of every sample; the scores are those of
    // scores_at_ when it is not empty (kept by value for the gradient there).
    mutable std::vector<double> scores_;
    mutable std::vector<double> scores_at_;
    std::vector<double> residuals_;
};

}  // namespace tessark
