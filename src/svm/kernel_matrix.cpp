#include "svm/kernel_matrix.hpp"

#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "core/row_products.hpp"
#include "core/simd.hpp"
#include "core/vector_math.hpp"

namespace tessark {

TESSARK_CLONES("avx2", "default")
void shifted_power_inplace(double* x, std::size_t n, double shift, double degree) {
    constexpr double kLargestByProducts = 64.0;
    if (degree != std::floor(degree) || std::fabs(degree) > kLargestByProducts) {
        for (std::size_t r = 0; r < n; ++r) x[r] = std::pow(x[r] + shift, degree);
        return;
    }
    // Chunks small enough for the stack, with the loop over the exponent's bits outside the
    // loops over values, so that these vectorise.
    constexpr std::size_t kChunk = 256;
    const auto exponent = static_cast<unsigned>(std::fabs(degree));
    double base[kChunk];
    for (std::size_t r0 = 0; r0 < n; r0 += kChunk) {
        const std::size_t count = std::min(kChunk, n - r0);
        double* result = x + r0;
        for (std::size_t r = 0; r < count; ++r) {
            base[r] = result[r] + shift;
            result[r] = 1.0;
        }
        for (unsigned k = exponent; k != 0; k >>= 1) {
            if (k & 1u) {
                for (std::size_t r = 0; r < count; ++r) result[r] *= base[r];
            }
            if (k > 1u) {
                for (std::size_t r = 0; r < count; ++r) base[r] *= base[r];
            }
        }
        if (degree < 0.0) {
            for (std::size_t r = 0; r < count; ++r) result[r] = 1.0 / result[r];
        }
    }
}

namespace {

// Finite X can still give kernel values beyond the range of doubles; SMO on such values
// would report a model that means nothing.
void require_finite_kernel(bool finite) {
    if (!finite) {
        throw std::invalid_argument(
            "fit: the kernel values of X overflowed (X's values are too large for this kernel); "
            "rescale X");
    }
}

}  // namespace

KernelKind kernel_kind(const std::string& name) {
    if (name == "linear") return KernelKind::Linear;
    if (name == "poly") return KernelKind::Poly;
    if (name == "rbf") return KernelKind::Rbf;
    return KernelKind::Unsupported;
}

KernelMatrix::KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                           const KernelParams& params)
    : KernelMatrix(X, n, m, params, own_cache_) {}

KernelMatrix::KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                           const KernelParams& params, LargeBuffer& storage)
    : X_(X), n_(n), m_(m), diagonal_(n) {
    if (params.kind == KernelKind::Unsupported) {
        throw std::invalid_argument("Unsupported kernel type");
    }
    if (params.kind == KernelKind::Linear) {
        // Each sample's values side by side, so that gathering a working set reads whole
        // cache lines instead of one line per value.
        samples_.resize(n * m);
        for (std::size_t d = 0; d < m; ++d) {
            for (std::size_t i = 0; i < n; ++i) samples_[d + i * m] = X[i + d * n];
        }
        for (std::size_t i = 0; i < n; ++i) diagonal_[i] = (*this)(i, i);
        require_finite_kernel(all_finite(diagonal_));
        return;
    }
    // The cache is filled in full, so a size beyond physical memory would end in the
    // system killing the process rather than in an exception.
    const double bytes = 8.0 * static_cast<double>(n) * static_cast<double>(n);
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (physical > 0.0 && bytes > 0.5 * physical) {
        throw std::invalid_argument(
            "fit: the n x n kernel cache of the \"poly\" and \"rbf\" kernels does not fit in "
            "memory; use approx_kernel=True or the \"linear\" kernel");
    }
    // Gram matrix G = X X^T through a symmetric rank-k update on the row-major copy of X
    // (lower triangle), then the kernel applied to each entry and mirrored, so the cache is
    // exactly symmetric.
    std::vector<double> rows(n * m);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < n; ++i) rows[j + i * m] = X[i + j * n];
    }
    storage.resize(n * n);
    cache_ = storage.data();
    if (m > 0) {
        // BLAS may use its own threads here: they split the output entries between them, and
        // each entry is one whole dot product, so the result does not depend on the split.
        blas::syrk_lower_t(m, n, 1.0, rows.data(), m, 0.0, cache_, n);
    } else {
        std::fill(cache_, cache_ + n * n, 0.0);
    }
    rows = std::vector<double>();

    std::vector<double> sq(n);
    for (std::size_t i = 0; i < n; ++i) sq[i] = cache_[i + i * n];
    const double gamma = params.gamma;
    const double coef0 = params.coef0;
    const double degree = params.degree;
    const bool rbf = params.kind == KernelKind::Rbf;
    double* K = cache_;
    // The lower triangle column by column (contiguous), then mirrored tile by tile so that
    // the transposed writes stay within a few cache lines. Each column is checked while it
    // is in cache: large finite X can overflow the products or the powers.
    std::atomic<bool> overflowed{false};
    parallel_for(0, n, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            double* col = K + i * n;
            if (rbf) {
                for (std::size_t r = i; r < n; ++r) col[r] = (2.0 * col[r] - sq[i] - sq[r]) * gamma;
                exp_inplace(col + i, n - i);
            } else {
                shifted_power_inplace(col + i, n - i, coef0, degree);
            }
            if (!all_finite(col + i, n - i)) overflowed.store(true, std::memory_order_relaxed);
        }
    });
    require_finite_kernel(!overflowed.load());
    constexpr std::size_t kTile = 64;
    const std::size_t tiles = (n + kTile - 1) / kTile;
    // Task t fills the upper part of column tile t from row tile t of the lower part.
    parallel_for(0, tiles, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const std::size_t c0 = t * kTile;
            const std::size_t c1 = std::min(n, c0 + kTile);
            for (std::size_t r0 = 0; r0 <= c0; r0 += kTile) {
                const std::size_t r1 = std::min(n, r0 + kTile);
                for (std::size_t c = c0; c < c1; ++c) {
                    for (std::size_t r = r0; r < std::min(r1, c); ++r) K[r + c * n] = K[c + r * n];
                }
            }
        }
    });
    for (std::size_t i = 0; i < n; ++i) diagonal_[i] = K[i + i * n];
}

KernelMatrix::KernelMatrix(const LinearRows& rows)
    : X_(samples_), linear_(&rows), n_(rows.size()), m_(0), diagonal_(n_) {
    for (std::size_t i = 0; i < n_; ++i) diagonal_[i] = rows.dot(i, i);
    require_finite_kernel(all_finite(diagonal_));
}

KernelMatrix::KernelMatrix(double* gram, std::size_t n)
    : X_(samples_), n_(n), m_(0), cache_(gram), diagonal_(n) {
    for (std::size_t i = 0; i < n; ++i) diagonal_[i] = cache_[i + i * n];
}

double KernelMatrix::operator()(std::size_t i, std::size_t j) const {
    if (cache_ != nullptr) return cache_[j + i * n_];
    if (linear_ != nullptr) return linear_->dot(i, j);
    return cblas_ddot(blas::to_int(m_), X_.data() + i, blas::to_int(n_), X_.data() + j,
                      blas::to_int(n_));
}

void KernelMatrix::block(const std::vector<std::size_t>& B, double* out) const {
    const std::size_t q = B.size();
    if (cache_ != nullptr) {
        for (std::size_t b = 0; b < q; ++b) {
            const double* row = cache_ + B[b] * n_;
            for (std::size_t a = 0; a < q; ++a) out[a + b * q] = row[B[a]];
        }
        return;
    }
    if (linear_ != nullptr) {
        linear_->block(B, out);
        return;
    }
    if (m_ == 0) {
        std::fill(out, out + q * q, 0.0);
        return;
    }
    // The set's samples as the columns of an m x q matrix R, then R^T R on the lower
    // triangle, mirrored so that the block is exactly symmetric.
    gather_rows(B);
    blas::syrk_lower_t(m_, q, 1.0, rows_.data(), m_, 0.0, out, q);
    for (std::size_t b = 0; b < q; ++b) {
        for (std::size_t a = 0; a < b; ++a) out[a + b * q] = out[b + a * q];
    }
}

void KernelMatrix::add_columns(const std::vector<std::size_t>& B, const double* coef,
                               double* out) const {
    const std::size_t q = B.size();
    if (n_ == 0 || q == 0) return;
    if (cache_ != nullptr) {
        // Each entry of out takes its terms in the order of B, whatever the split.
        parallel_for(0, n_, kColumnChunk, [&](std::size_t begin, std::size_t end) {
            for (std::size_t b = 0; b < q; ++b) {
                if (coef[b] == 0.0) continue;
                blas::axpy(end - begin, coef[b], cache_ + B[b] * n_ + begin, out + begin);
            }
        });
        return;
    }
    if (linear_ != nullptr) {
        linear_->add_columns(B, coef, out);
        return;
    }
    if (m_ == 0) return;
    // sum_b coef[b] X x_B[b] = X w with w = sum_b coef[b] x_B[b].
    weights_.assign(m_, 0.0);
    for (std::size_t b = 0; b < q; ++b) {
        if (coef[b] != 0.0) blas::axpy(m_, coef[b], samples_.data() + B[b] * m_, weights_.data());
    }
    rows_times(n_, m_, X_.data(), n_, weights_.data(), 1.0, out);
}

void KernelMatrix::gather_rows(const std::vector<std::size_t>& B) const {
    const std::size_t q = B.size();
    rows_.resize(m_ * q);
    for (std::size_t b = 0; b < q; ++b) {
        const double* from = samples_.data() + B[b] * m_;
        std::copy(from, from + m_, rows_.data() + b * m_);
    }
}

void KernelMatrix::multiply(const double* c, double* out) const {
    if (n_ == 0) return;
    if (cache_ != nullptr) {
        // Only the rows of non-zero coefficients contribute; they are usually a minority.
        std::fill(out, out + n_, 0.0);
        parallel_for(0, n_, kColumnChunk, [&](std::size_t begin, std::size_t end) {
            for (std::size_t l = 0; l < n_; ++l) {
                if (c[l] != 0.0)
                    blas::axpy(end - begin, c[l], cache_ + l * n_ + begin, out + begin);
            }
        });
        return;
    }
    if (linear_ != nullptr) {
        linear_->multiply(c, out);
        return;
    }
    if (m_ == 0) {
        std::fill(out, out + n_, 0.0);
        return;
    }
    std::vector<double> w(m_);
    transposed_times(n_, m_, X_.data(), n_, c, w.data());
    rows_times(n_, m_, X_.data(), n_, w.data(), 0.0, out);
}

}  // namespace tessark
