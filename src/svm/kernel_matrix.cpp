#include "svm/kernel_matrix.hpp"

#include <cblas.h>

#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {

KernelKind kernel_kind(const std::string& name) {
    if (name == "linear") return KernelKind::Linear;
    if (name == "poly") return KernelKind::Poly;
    if (name == "rbf") return KernelKind::Rbf;
    return KernelKind::Unsupported;
}

KernelMatrix::KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                           const KernelParams& params)
    : X_(X), n_(n), m_(m), params_(params), diagonal_(n) {
    if (params.kind == KernelKind::Unsupported) {
        throw std::invalid_argument("Unsupported kernel type");
    }
    if (params.kind == KernelKind::Linear) {
        for (std::size_t i = 0; i < n; ++i) diagonal_[i] = (*this)(i, i);
        step_.resize(m);
        return;
    }
    // Gram matrix G = X X^T through a symmetric rank-k update on the row-major copy of X
    // (lower triangle), then the kernel applied to each entry and mirrored, so the cache is
    // exactly symmetric.
    std::vector<double> rows(n * m);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < n; ++i) rows[j + i * m] = X[i + j * n];
    }
    cache_.assign(n * n, 0.0);
    if (m > 0) blas::syrk_lower_t(m, n, 1.0, rows.data(), m, 0.0, cache_.data(), n);
    rows = std::vector<double>();

    std::vector<double> sq(n);
    for (std::size_t i = 0; i < n; ++i) sq[i] = cache_[i + i * n];
    const double gamma = params.gamma;
    const double coef0 = params.coef0;
    const double degree = params.degree;
    const bool rbf = params.kind == KernelKind::Rbf;
    double* K = cache_.data();
    // Task i owns column i from the diagonal down and row i right of the diagonal.
    parallel_for(0, n, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            for (std::size_t r = i; r < n; ++r) {
                const double g = K[r + i * n];
                const double v =
                    rbf ? std::exp((2.0 * g - sq[i] - sq[r]) * gamma) : std::pow(g + coef0, degree);
                K[r + i * n] = v;
                K[i + r * n] = v;
            }
        }
    });
    for (std::size_t i = 0; i < n; ++i) diagonal_[i] = K[i + i * n];
}

double KernelMatrix::operator()(std::size_t i, std::size_t j) const {
    if (!cache_.empty()) return cache_[j + i * n_];
    return cblas_ddot(blas::to_int(m_), X_.data() + i, blas::to_int(n_), X_.data() + j,
                      blas::to_int(n_));
}

void KernelMatrix::add_rows(double ci, std::size_t i, double cj, std::size_t j, double* f) const {
    if (!cache_.empty()) {
        blas::axpy(n_, ci, cache_.data() + i * n_, f);
        blas::axpy(n_, cj, cache_.data() + j * n_, f);
        return;
    }
    if (m_ == 0) return;
    // K(i, .) = X x_i, so both rows together are one product of X with ci x_i + cj x_j.
    for (std::size_t d = 0; d < m_; ++d) step_[d] = ci * X_[i + d * n_] + cj * X_[j + d * n_];
    blas::gemv(n_, m_, 1.0, X_.data(), n_, step_.data(), 1.0, f);
}

void KernelMatrix::multiply(const double* c, double* out) const {
    if (n_ == 0) return;
    if (!cache_.empty()) {
        blas::gemv(n_, n_, 1.0, cache_.data(), n_, c, 0.0, out);
        return;
    }
    if (m_ == 0) {
        for (std::size_t i = 0; i < n_; ++i) out[i] = 0.0;
        return;
    }
    std::vector<double> w(m_);
    blas::gemv_t(n_, m_, 1.0, X_.data(), n_, c, 0.0, w.data());
    blas::gemv(n_, m_, 1.0, X_.data(), n_, w.data(), 0.0, out);
}

}  // namespace tessark
