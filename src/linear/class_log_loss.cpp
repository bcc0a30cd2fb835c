#include "linear/class_log_loss.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/ordered_sum.hpp"
#include "core/sparse_products.hpp"
#include "core/sparse_row_groups.hpp"
#include "core/vector_math.hpp"
#include "linear/class_scores.hpp"

namespace tessark {
namespace {

// Scratch per chunk: gathered rows (when X must be gathered), scores, residuals.
struct ChunkScratch {
    std::vector<double> rows;
    std::vector<double> z;
    std::vector<double> r;
};

ClassCoefficients coefficients(const std::vector<double>& theta, std::size_t ld, std::size_t K,
                               bool intercept) {
    return ClassCoefficients{theta.data(), ld, K, intercept};
}

// Sums width values over fixed chunks of X's rows in parallel: body(begin, count, block,
// work, partial) adds a chunk's share to partial, with work.z and work.r holding room for
// z_width and r_width values per row. One single-threaded BLAS call per chunk, so that the
// sums do not depend on the number of threads. Sparse rows are made dense a chunk at a
// time: meant for models of few features.
template <typename Body>
std::vector<double> chunk_sums(const ClassInput& X, std::size_t chunk_rows, std::size_t width,
                               std::size_t z_width, std::size_t r_width, Body&& body) {
    return std::visit(
        [&](const auto& view) {
            GroupedSum sum(view.n(), chunk_rows, width);
            std::vector<ChunkScratch> scratch(sum.groups());
            const bool gathered = SampleBlock::gathers(view);
            const blas::SingleThreaded single_threaded_blas;
            sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
                const std::size_t count = end - begin;
                if (count == 0) return;
                ChunkScratch& work = scratch[group];
                if (gathered) work.rows.resize(chunk_rows * view.m());
                work.z.resize(chunk_rows * z_width);
                work.r.resize(chunk_rows * r_width);
                const SampleBlock block(view, begin, count, work.rows.data());
                body(begin, count, block, work, sum.partial(group));
            });
            return sum.total();
        },
        X);
}

// Calls body(begin, count) for fixed chunks of the n samples in parallel and returns the
// sum of what it returns, in chunk order whatever the number of threads.
template <typename Body>
double chunk_total(std::size_t n, std::size_t chunk_rows, Body&& body) {
    GroupedSum sum(n, chunk_rows, 1);
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        if (end > begin) *sum.partial(group) += body(begin, end - begin);
    });
    return sum.total()[0];
}

}  // namespace

ClassLogLoss::ClassLogLoss(const ClassInput& X, const std::vector<double>& labels,
                           ClassLossShape shape, double l2, double scale,
                           const double* sample_weight)
    : X_(X),
      n_(input_rows(X)),
      weights_(sample_weight),
      shape_(shape),
      m_(input_features(X)),
      ld_(m_ + (shape.fit_intercept ? 1 : 0)),
      l2_(l2),
      scale_(scale),
      // A sparse chunk's work is its scores only: a few rows of K values.
      chunk_rows_(input_is_sparse(X) ? class_chunk_rows(shape.n_scores, shape.n_scores)
                                     : class_chunk_rows(m_, shape.n_scores)) {
    if (shape.n_scores == 0) throw std::invalid_argument("the model needs at least one score");
    if (labels.size() != n_) throw std::invalid_argument("y size does not match n");
    const double top = shape.n_scores == 1 ? 1.0 : static_cast<double>(shape.n_scores - 1);
    labels_.resize(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const double v = labels[i];
        if (!(v >= 0.0 && v <= top && v == std::floor(v))) {
            throw std::invalid_argument("labels must be class indices of the model");
        }
        labels_[i] = static_cast<std::uint32_t>(v);
    }
}

void ClassLogLoss::check_size(const std::vector<double>& theta) const {
    if (theta.size() != size()) {
        throw std::invalid_argument("theta size does not match the model's coefficients");
    }
}

double ClassLogLoss::chunk_terms(std::size_t begin, std::size_t count, double* z, double* r,
                                 double* p) const {
    const std::size_t K = shape_.n_scores;
    const std::uint32_t* y = labels_.data() + begin;
    double terms = 0.0;
    if (K == 1) {
        // log(1 + exp(z)) - y z = log1p(exp(-|z|)) + max(z, 0) - y z, stable for any z.
        std::vector<double> e(count);
        for (std::size_t s = 0; s < count; ++s) e[s] = -std::fabs(z[s]);
        exp_inplace(e.data(), count);
        for (std::size_t s = 0; s < count; ++s) {
            const double ys = y[s];
            const double ws = weight(begin + s);
            terms += ws * (std::log1p(e[s]) + std::max(z[s], 0.0) - ys * z[s]);
            if (r != nullptr) {
                const double prob = z[s] >= 0.0 ? 1.0 / (1.0 + e[s]) : e[s] / (1.0 + e[s]);
                r[s] = ws * (prob - ys);
                if (p != nullptr) p[s] = prob;
            }
        }
        return terms;
    }
    // log sum_k exp(z_k) - z_y, shifted by the row's largest score.
    std::vector<double> label_score(count);
    for (std::size_t s = 0; s < count; ++s) {
        double* row = z + s * K;
        const double top = *std::max_element(row, row + K);
        for (std::size_t k = 0; k < K; ++k) row[k] -= top;
        label_score[s] = row[y[s]];
    }
    exp_inplace(z, count * K);
    for (std::size_t s = 0; s < count; ++s) {
        const double* row = z + s * K;
        double total = 0.0;
        for (std::size_t k = 0; k < K; ++k) total += row[k];
        const double ws = weight(begin + s);
        terms += ws * (std::log(total) - label_score[s]);
        if (r != nullptr) {
            const double inverse = 1.0 / total;
            double* rs = r + s * K;
            for (std::size_t k = 0; k < K; ++k) rs[k] = row[k] * inverse;
            if (p != nullptr) std::copy(rs, rs + K, p + s * K);
            rs[y[s]] -= 1.0;
            if (weights_ != nullptr)
                for (std::size_t k = 0; k < K; ++k) rs[k] *= ws;
        }
    }
    return terms;
}

double ClassLogLoss::penalty(const std::vector<double>& theta) const {
    if (l2_ == 0.0) return 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < shape_.n_scores; ++k) {
        const double* w = theta.data() + k * ld_;
        for (std::size_t j = 0; j < m_; ++j) sum += w[j] * w[j];
    }
    return 0.5 * l2_ * sum;
}

double ClassLogLoss::value_and_gradient(const std::vector<double>& theta,
                                        std::vector<double>& grad) {
    check_size(theta);
    const std::size_t d = size();
    const std::size_t K = shape_.n_scores;
    const std::size_t n = n_;
    const ClassCoefficients coef = coefficients(theta, ld_, K, shape_.fit_intercept);
    probabilities_.resize(n * K);
    probabilities_at_.clear();
    if (input_is_sparse(X_)) {
        // The scores of a line-search trial valued at this point are taken as they are.
        if (scores_at_ != theta) {
            scores_.resize(n * K);
            all_scores(theta, scores_.data());
        }
        scores_at_.clear();  // chunk_terms leaves shifted scores behind
        residuals_.resize(n * K);
        const double terms = chunk_total(n, chunk_rows_, [&](std::size_t begin, std::size_t count) {
            return chunk_terms(begin, count, scores_.data() + begin * K,
                               residuals_.data() + begin * K, probabilities_.data() + begin * K);
        });
        grad.assign(d, 0.0);
        add_all_products(residuals_.data(), grad.data());
        for (std::size_t i = 0; i < d; ++i) {
            grad[i] = scale_ * grad[i] + (is_weight(i) ? l2_ * theta[i] : 0.0);
        }
        probabilities_at_ = theta;
        return scale_ * terms + penalty(theta);
    }
    const std::vector<double> total =
        chunk_sums(X_, chunk_rows_, d + 1, K, K,
                   [&](std::size_t begin, std::size_t count, const SampleBlock& block,
                       ChunkScratch& work, double* partial) {
                       block_scores(block, count, m_, coef, work.z.data());
                       partial[d] += chunk_terms(begin, count, work.z.data(), work.r.data(),
                                                 probabilities_.data() + begin * K);
                       add_block_products(block, count, m_, work.r.data(), K, ld_,
                                          shape_.fit_intercept, partial);
                   });
    grad.assign(d, 0.0);
    for (std::size_t i = 0; i < d; ++i) {
        grad[i] = scale_ * total[i] + (is_weight(i) ? l2_ * theta[i] : 0.0);
    }
    probabilities_at_ = theta;
    return scale_ * total[d] + penalty(theta);
}

double ClassLogLoss::value(const std::vector<double>& theta) const {
    check_size(theta);
    const std::size_t K = shape_.n_scores;
    if (input_is_sparse(X_)) {
        // The scores are kept for a gradient asked at the same point next (an accepted
        // line-search trial); each chunk's terms are taken from a copy.
        scores_.resize(n_ * K);
        all_scores(theta, scores_.data());
        scores_at_ = theta;
        const double terms =
            chunk_total(n_, chunk_rows_, [&](std::size_t begin, std::size_t count) {
                const double* first = scores_.data() + begin * K;
                std::vector<double> z(first, first + count * K);
                return chunk_terms(begin, count, z.data(), nullptr, nullptr);
            });
        return scale_ * terms + penalty(theta);
    }
    const ClassCoefficients coef = coefficients(theta, ld_, K, shape_.fit_intercept);
    const std::vector<double> total =
        chunk_sums(X_, chunk_rows_, 1, K, 0,
                   [&](std::size_t begin, std::size_t count, const SampleBlock& block,
                       ChunkScratch& work, double* partial) {
                       block_scores(block, count, m_, coef, work.z.data());
                       *partial += chunk_terms(begin, count, work.z.data(), nullptr, nullptr);
                   });
    return scale_ * total[0] + penalty(theta);
}

void ClassLogLoss::hessian_vector_product(const std::vector<double>& theta,
                                          const std::vector<double>& v, std::vector<double>& Hv) {
    check_size(theta);
    check_size(v);
    if (probabilities_at_ != theta) {
        std::vector<double> grad;
        value_and_gradient(theta, grad);
    }
    const std::size_t d = size();
    const std::size_t K = shape_.n_scores;
    std::vector<double> total;
    if (input_is_sparse(X_)) {
        std::vector<double> u(n_ * K);
        all_scores(v, u.data());
        parallel_for(0, n_, chunk_rows_, [&](std::size_t first, std::size_t last) {
            hessian_in_scores(first, last - first, u.data() + first * K);
        });
        total.assign(d, 0.0);
        add_all_products(u.data(), total.data());
    } else {
        const ClassCoefficients direction = coefficients(v, ld_, K, shape_.fit_intercept);
        total = chunk_sums(X_, chunk_rows_, d, K, 0,
                           [&](std::size_t begin, std::size_t count, const SampleBlock& block,
                               ChunkScratch& work, double* partial) {
                               double* u = work.z.data();
                               block_scores(block, count, m_, direction, u);
                               hessian_in_scores(begin, count, u);
                               add_block_products(block, count, m_, u, K, ld_, shape_.fit_intercept,
                                                  partial);
                           });
    }
    Hv.assign(d, 0.0);
    for (std::size_t i = 0; i < d; ++i) {
        Hv[i] = scale_ * total[i] + (is_weight(i) ? l2_ * v[i] : 0.0);
    }
}

void ClassLogLoss::hessian_in_scores(std::size_t begin, std::size_t count, double* u) const {
    const std::size_t K = shape_.n_scores;
    const double* p = probabilities_.data() + begin * K;
    // The Hessian of the loss in the scores: diag(p) - p p^T per sample (p (1 - p) for the
    // binomial model), times the sample's weight.
    for (std::size_t s = 0; s < count; ++s) {
        const double* ps = p + s * K;
        double* us = u + s * K;
        const double ws = weight(begin + s);
        if (K == 1) {
            us[0] *= ws * (ps[0] * (1.0 - ps[0]));
            continue;
        }
        double mean = 0.0;
        for (std::size_t k = 0; k < K; ++k) mean += ps[k] * us[k];
        for (std::size_t k = 0; k < K; ++k) us[k] = ws * (ps[k] * (us[k] - mean));
    }
}

void ClassLogLoss::all_scores(const std::vector<double>& theta, double* z) const {
    const std::size_t K = shape_.n_scores;
    const ClassCoefficients coef = coefficients(theta, ld_, K, shape_.fit_intercept);
    const std::vector<double> B = weights_by_feature(coef, m_);
    std::visit(
        [&](const auto& view) {
            using View = std::decay_t<decltype(view)>;
            if constexpr (std::is_same_v<View, SparseView<double>> ||
                          std::is_same_v<View, SparseView<float>>) {
                sparse_times(view, B.data(), K, K, z, K);
            }
        },
        X_);
    if (!shape_.fit_intercept) return;
    for (std::size_t i = 0; i < n_; ++i) {
        for (std::size_t k = 0; k < K; ++k) z[i * K + k] += theta[k * ld_ + m_];
    }
}

void ClassLogLoss::add_all_products(const double* r, double* grad) const {
    const std::size_t K = shape_.n_scores;
    std::vector<double> G(m_ * K);
    std::visit(
        [&](const auto& view) {
            using View = std::decay_t<decltype(view)>;
            if constexpr (std::is_same_v<View, SparseView<double>> ||
                          std::is_same_v<View, SparseView<float>>) {
                // Compressed rows: one pass over X in storage order, scattered into
                // partials of fixed groups of rows.
                if (view.compressed_rows()) {
                    sparse_rows_transpose_times(view, r, K, K, G.data(), K);
                } else {
                    sparse_transpose_times(view, r, K, K, G.data(), K);
                }
            }
        },
        X_);
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t j = 0; j < m_; ++j) grad[k * ld_ + j] += G[j * K + k];
    }
    if (!shape_.fit_intercept) return;
    for (std::size_t k = 0; k < K; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n_; ++i) sum += r[i * K + k];
        grad[k * ld_ + m_] += sum;
    }
}

void ClassLogLoss::dense_hessian(const std::vector<double>& theta, std::vector<double>& H) {
    check_size(theta);
    if (probabilities_at_ != theta) {
        std::vector<double> grad;
        value_and_gradient(theta, grad);
    }
    const std::size_t d = size();
    const std::size_t K = shape_.n_scores;
    // In z the chunk's rows [x_s, 1] (ld values each), and in r the same rows weighted.
    // Chunks sized for dense rows, also where sparse rows are made dense for it.
    const std::vector<double> total = chunk_sums(
        X_, class_chunk_rows(m_, K), d * d, ld_, ld_,
        [&](std::size_t begin, std::size_t count, const SampleBlock& block, ChunkScratch& work,
            double* partial) {
            const double* data = block.data();
            const std::size_t ld = block.ld();
            for (std::size_t s = 0; s < count; ++s) {
                double* row = work.z.data() + s * ld_;
                for (std::size_t j = 0; j < m_; ++j) {
                    row[j] = block.row_major() ? data[s * ld + j] : data[j * ld + s];
                }
                if (shape_.fit_intercept) row[m_] = 1.0;
            }
            const double* p = probabilities_.data() + begin * K;
            // The Hessian of the loss in the scores is diag(p) - p p^T per sample: block (k, l)
            // of the Hessian in theta sums (p_k [k = l] - p_k p_l) x_s x_s^T. A diagonal block's
            // weights p_k (1 - p_k) are not negative: its lower triangle is the Gram matrix of
            // the rows scaled by their roots. Each block below the diagonal is a product of
            // the rows with the weighted rows.
            for (std::size_t k = 0; k < K; ++k) {
                for (std::size_t l = 0; l <= k; ++l) {
                    for (std::size_t s = 0; s < count; ++s) {
                        const double pk = p[s * K + k];
                        const double ws = weight(begin + s);
                        const double factor =
                            l == k ? std::sqrt(ws * (pk * (1.0 - pk))) : -ws * (pk * p[s * K + l]);
                        const double* row = work.z.data() + s * ld_;
                        double* out = work.r.data() + s * ld_;
                        for (std::size_t j = 0; j < ld_; ++j) out[j] = factor * row[j];
                    }
                    double* target = partial + (l * ld_) * d + k * ld_;
                    if (l == k) {
                        blas::syrk_lower_n(count, ld_, 1.0, work.r.data(), ld_, 1.0, target, d);
                    } else {
                        blas::gemm(false, true, ld_, ld_, count, 1.0, work.z.data(), ld_,
                                   work.r.data(), ld_, 1.0, target, d);
                    }
                }
            }
        });
    H.assign(d * d, 0.0);
    // total holds the lower triangle column-major: entry (i, j), i >= j, at j * d + i.
    for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t i = j; i < d; ++i) {
            const double v = scale_ * total[j * d + i];
            H[i * d + j] = v;
            H[j * d + i] = v;
        }
        if (is_weight(j)) H[j * d + j] += l2_;
    }
}

}  // namespace tessark
