#include "svm/kernel_matrix.hpp"

#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/parallel.hpp"
#include "core/simd.hpp"
#include "core/vector_math.hpp"

namespace tessark {
namespace {

// out_u <- X u and out_v <- X v for column-major X (n x m) in one pass over X: each block of
// rows is read once for both products, with the two partial results kept in cache.
TESSARK_CLONES("avx2", "default")
void two_products(const double* X, std::size_t n, std::size_t m, const double* u, const double* v,
                  double* out_u, double* out_v) {
    constexpr std::size_t kBlock = 512;
    for (std::size_t r0 = 0; r0 < n; r0 += kBlock) {
        const std::size_t r1 = std::min(n, r0 + kBlock);
        std::fill(out_u + r0, out_u + r1, 0.0);
        std::fill(out_v + r0, out_v + r1, 0.0);
        for (std::size_t d = 0; d < m; ++d) {
            const double* x = X + d * n;
            const double ud = u[d];
            const double vd = v[d];
            for (std::size_t r = r0; r < r1; ++r) {
                out_u[r] += x[r] * ud;
                out_v[r] += x[r] * vd;
            }
        }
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
    : X_(X), n_(n), m_(m), params_(params), diagonal_(n) {
    if (params.kind == KernelKind::Unsupported) {
        throw std::invalid_argument("Unsupported kernel type");
    }
    if (params.kind == KernelKind::Linear) {
        row_cache_ = ColumnCache(n, kRowCacheBytes);
        sample_.resize(m);
        for (std::size_t i = 0; i < n; ++i) diagonal_[i] = (*this)(i, i);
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
    // the transposed writes stay within a few cache lines.
    parallel_for(0, n, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            double* col = K + i * n;
            if (rbf) {
                for (std::size_t r = i; r < n; ++r) col[r] = (2.0 * col[r] - sq[i] - sq[r]) * gamma;
                exp_inplace(col + i, n - i);
            } else {
                for (std::size_t r = i; r < n; ++r) col[r] = std::pow(col[r] + coef0, degree);
            }
        }
    });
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

double KernelMatrix::operator()(std::size_t i, std::size_t j) const {
    if (cache_ != nullptr) return cache_[j + i * n_];
    if (const double* row = row_cache_.peek(i)) return row[j];
    if (const double* row = row_cache_.peek(j)) return row[i];
    return cblas_ddot(blas::to_int(m_), X_.data() + i, blas::to_int(n_), X_.data() + j,
                      blas::to_int(n_));
}

// Row i of the linear kernel: X x_i.
void KernelMatrix::compute_row(std::size_t i, double* out) const {
    if (m_ == 0) {
        std::fill(out, out + n_, 0.0);
        return;
    }
    for (std::size_t d = 0; d < m_; ++d) sample_[d] = X_[i + d * n_];
    blas::gemv(n_, m_, 1.0, X_.data(), n_, sample_.data(), 0.0, out);
}

const double* KernelMatrix::row(std::size_t i) const {
    if (cache_ != nullptr) return cache_ + i * n_;
    if (const double* row = row_cache_.find(i)) return row;
    double* row = row_cache_.insert(i, i);
    compute_row(i, row);
    return row;
}

std::pair<const double*, const double*> KernelMatrix::rows(std::size_t i, std::size_t j) const {
    if (cache_ != nullptr) return {cache_ + i * n_, cache_ + j * n_};
    if (i == j) {
        const double* r = row(i);
        return {r, r};
    }
    const double* ri = row_cache_.find(i);
    const double* rj = row_cache_.find(j);
    if (ri == nullptr && rj == nullptr) {
        // Both rows in one pass over X, which is what one row costs.
        pair_.resize(2 * m_);
        for (std::size_t d = 0; d < m_; ++d) {
            pair_[d] = X_[i + d * n_];
            pair_[m_ + d] = X_[j + d * n_];
        }
        double* slot_i = row_cache_.insert(i, j);
        double* slot_j = row_cache_.insert(j, i);
        two_products(X_.data(), n_, m_, pair_.data(), pair_.data() + m_, slot_i, slot_j);
        return {slot_i, slot_j};
    }
    if (ri == nullptr) {
        double* slot = row_cache_.insert(i, j);
        compute_row(i, slot);
        ri = slot;
    }
    if (rj == nullptr) {
        double* slot = row_cache_.insert(j, i);
        compute_row(j, slot);
        rj = slot;
    }
    return {ri, rj};
}

void KernelMatrix::multiply(const double* c, double* out) const {
    if (n_ == 0) return;
    if (cache_ != nullptr) {
        // Only the rows of non-zero coefficients contribute; they are usually a minority.
        std::fill(out, out + n_, 0.0);
        for (std::size_t l = 0; l < n_; ++l) {
            if (c[l] != 0.0) blas::axpy(n_, c[l], cache_ + l * n_, out);
        }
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
