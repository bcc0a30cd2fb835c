#include "linear/logistic_loss.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Samples are processed in fixed chunks whose partial sums are added in chunk order, so the
// loss does not depend on how the chunks were scheduled.
constexpr std::size_t kChunk = 4096;

// Calls body(begin, end) for every chunk of [0, n), in parallel when there are several.
template <typename Body>
void for_chunks(std::size_t n, Body&& body) {
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    if (chunks <= 1) {
        body(std::size_t(0), n);
        return;
    }
    parallel_for(0, chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) body(c * kChunk, std::min(n, (c + 1) * kChunk));
    });
}

}  // namespace

LogisticLoss::LogisticLoss(const std::vector<double>& A, const std::vector<double>& y,
                           std::int32_t n, std::int32_t d, double lambda)
    : A_(A),
      y_(y),
      lambda_(lambda),
      n_(static_cast<std::uint64_t>(n)),
      d_(static_cast<std::uint64_t>(d)) {
    if (n < 0 || d < 0 || A.size() != n_ * d_) {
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
    const std::size_t lda = std::max<std::size_t>(1, n);
    grad.assign(d, 0.0);
    scratch_.resize(n);
    curvature_.resize(n);
    // z = A theta, then in place r = p - y.
    if (n > 0) blas::gemv(n, d, 1.0, A_.data(), lda, theta.data(), 0.0, scratch_.data());

    std::vector<double> partial((n + kChunk - 1) / kChunk, 0.0);
    curvature_theta_.clear();  // invalid until the loop below has filled curvature_
    double* r = scratch_.data();
    double* curvature = curvature_.data();
    const double* y = y_.data();
    for_chunks(n, [&](std::size_t begin, std::size_t end) {
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            const double p = 1.0 / (std::exp(-r[i]) + 1.0);
            // The 1e-15 terms keep the loss finite where p is exactly 0 or 1.
            sum += -y[i] * std::log(p + 1e-15) + (y[i] - 1.0) * std::log(1.000000000000001 - p);
            r[i] = p - y[i];
            curvature[i] = p * (1.0 - p);
        }
        partial[begin / kChunk] = sum;
    });
    double loss = 0.0;
    for (const double s : partial) loss += s;
    curvature_theta_ = theta;

    if (n > 0) blas::gemv_t(n, d, 1.0, A_.data(), lda, r, 0.0, grad.data());
    blas::axpy(d, lambda_, theta.data(), grad.data());
    const double norm = blas::nrm2(d, theta.data());
    return loss + 0.5 * lambda_ * norm * norm;
}

void LogisticLoss::update_curvature(const std::vector<double>& theta) {
    if (curvature_.size() == n_ && curvature_theta_ == theta) return;
    const std::size_t n = n_;
    curvature_.resize(n);
    curvature_theta_.clear();  // invalid until filled
    if (n > 0) {
        blas::gemv(n, d_, 1.0, A_.data(), n, theta.data(), 0.0, curvature_.data());
    }
    double* c = curvature_.data();
    for_chunks(n, [c](std::size_t begin, std::size_t end) {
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
    update_curvature(theta);
    Hv.assign(d, 0.0);
    scratch_.resize(n);
    if (n > 0) {
        blas::gemv(n, d, 1.0, A_.data(), n, v.data(), 0.0, scratch_.data());
        double* u = scratch_.data();
        const double* c = curvature_.data();
        for_chunks(n, [u, c](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) u[i] *= c[i];
        });
        blas::gemv_t(n, d, 1.0, A_.data(), n, u, 0.0, Hv.data());
    }
    blas::axpy(d, lambda_, v.data(), Hv.data());
}

}  // namespace tessark
