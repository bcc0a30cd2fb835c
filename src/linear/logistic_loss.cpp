#include "linear/logistic_loss.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Samples are processed in fixed blocks of rows. Within a block, X_b theta and X_b^T r run
// back to back, so the block is read from memory once and from cache the second time. Each
// block writes its own partial sums, added in block order afterwards: results do not depend
// on scheduling.
constexpr std::size_t kBlock = 2048;

std::size_t block_count(std::size_t n) {
    return (n + kBlock - 1) / kBlock;
}

// Calls body(block, begin, end) for every block of [0, n), in parallel when there are
// several. BLAS runs single-threaded, also for a single block: its own threads would split
// the block's sums by their number, and the rounding with it.
template <typename Body>
void for_blocks(std::size_t n, Body&& body) {
    const std::size_t blocks = block_count(n);
    const blas::SingleThreaded single_threaded_blas;
    if (blocks == 1) {
        body(std::size_t(0), std::size_t(0), n);
        return;
    }
    if (blocks == 0) return;
    parallel_for(0, blocks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            body(c, c * kBlock, std::min(n, (c + 1) * kBlock));
        }
    });
}

// out[0 .. d) = sum over blocks of partial[block * d .. block * d + d), in block order.
void add_blocks(const std::vector<double>& partial, std::size_t d, double* out) {
    std::fill(out, out + d, 0.0);
    for (std::size_t k = 0; k < partial.size(); k += d) {
        for (std::size_t j = 0; j < d; ++j) out[j] += partial[k + j];
    }
}

// z[0 .. rows) = X_b w + bias for the block of rows starting at row begin.
void block_scores(const double* X, std::size_t n, std::size_t m, std::size_t begin,
                  std::size_t rows, const double* w, double bias, double* z) {
    std::fill(z, z + rows, bias);
    if (m > 0) blas::gemv(rows, m, 1.0, X + begin, n, w, 1.0, z);
}

// out[0 .. m) = X_b^T r, out[m] = sum of r, for the block of rows starting at row begin.
void block_transpose(const double* X, std::size_t n, std::size_t m, std::size_t begin,
                     std::size_t rows, const double* r, double* out) {
    if (m > 0) blas::gemv_t(rows, m, 1.0, X + begin, n, r, 0.0, out);
    double sum = 0.0;
    for (std::size_t i = 0; i < rows; ++i) sum += r[i];
    out[m] = sum;
}

}  // namespace

LogisticLoss::LogisticLoss(const std::vector<double>& X, const std::vector<double>& y,
                           std::int32_t n, std::int32_t d, double lambda)
    : X_(X),
      y_(y),
      lambda_(lambda),
      n_(static_cast<std::uint64_t>(n)),
      d_(static_cast<std::uint64_t>(d)) {
    if (n < 0 || d < 1 || X.size() != n_ * (d_ - 1)) {
        throw std::runtime_error("X_config size does not match n * m");
    }
    if (y.size() != n_) throw std::runtime_error("y size does not match n");
}

double LogisticLoss::loss_and_gradient(const std::vector<double>& theta,
                                       std::vector<double>& grad) {
    if (theta.size() != d_) {
        throw std::runtime_error("theta size does not match number of features");
    }
    const std::size_t n = n_;
    const std::size_t d = d_;
    const std::size_t m = d - 1;
    const std::size_t blocks = block_count(n);
    std::vector<double> partial_grad(blocks * d);
    std::vector<double> partial_loss(blocks);
    curvature_.resize(n);
    curvature_theta_.clear();  // invalid until every block has filled its part

    const double* X = X_.data();
    const double* y = y_.data();
    double* curvature = curvature_.data();
    for_blocks(n, [&](std::size_t c, std::size_t begin, std::size_t end) {
        const std::size_t rows = end - begin;
        std::vector<double> r(rows);
        block_scores(X, n, m, begin, rows, theta.data(), theta[m], r.data());
        double sum = 0.0;
        for (std::size_t k = 0; k < rows; ++k) {
            const std::size_t i = begin + k;
            const double p = 1.0 / (std::exp(-r[k]) + 1.0);
            // The 1e-15 terms keep the loss finite where p is exactly 0 or 1.
            sum += -y[i] * std::log(p + 1e-15) + (y[i] - 1.0) * std::log(1.000000000000001 - p);
            r[k] = p - y[i];
            curvature[i] = p * (1.0 - p);
        }
        partial_loss[c] = sum;
        block_transpose(X, n, m, begin, rows, r.data(), partial_grad.data() + c * d);
    });
    double loss = 0.0;
    for (const double s : partial_loss) loss += s;
    curvature_theta_ = theta;

    grad.resize(d);
    add_blocks(partial_grad, d, grad.data());
    blas::axpy(d, lambda_, theta.data(), grad.data());
    const double norm = blas::nrm2(d, theta.data());
    return loss + 0.5 * lambda_ * norm * norm;
}

void LogisticLoss::update_curvature(const std::vector<double>& theta) {
    if (curvature_.size() == n_ && curvature_theta_ == theta) return;
    const std::size_t n = n_;
    const std::size_t m = d_ - 1;
    curvature_.resize(n);
    curvature_theta_.clear();
    const double* X = X_.data();
    double* c = curvature_.data();
    for_blocks(n, [&](std::size_t, std::size_t begin, std::size_t end) {
        block_scores(X, n, m, begin, end - begin, theta.data(), theta[m], c + begin);
        for (std::size_t i = begin; i < end; ++i) {
            const double p = 1.0 / (std::exp(-c[i]) + 1.0);
            c[i] = p * (1.0 - p);
        }
    });
    curvature_theta_ = theta;
}

void LogisticLoss::hessian_vector_product(const std::vector<double>& theta,
                                          const std::vector<double>& v, std::vector<double>& Hv) {
    if (theta.size() != d_ || v.size() != d_) {
        throw std::runtime_error("theta or v size does not match number of features");
    }
    const std::size_t n = n_;
    const std::size_t d = d_;
    const std::size_t m = d - 1;
    update_curvature(theta);
    std::vector<double> partial(block_count(n) * d);
    const double* X = X_.data();
    const double* c = curvature_.data();
    for_blocks(n, [&](std::size_t block, std::size_t begin, std::size_t end) {
        const std::size_t rows = end - begin;
        std::vector<double> u(rows);
        block_scores(X, n, m, begin, rows, v.data(), v[m], u.data());
        for (std::size_t k = 0; k < rows; ++k) u[k] *= c[begin + k];
        block_transpose(X, n, m, begin, rows, u.data(), partial.data() + block * d);
    });
    Hv.resize(d);
    add_blocks(partial, d, Hv.data());
    blas::axpy(d, lambda_, v.data(), Hv.data());
}

}  // namespace tessark
