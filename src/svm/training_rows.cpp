#include "svm/training_rows.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/blas.hpp"
#include "core/checks.hpp"

namespace tessark {
namespace {

KernelParams held_params(const SvcKernel& kernel) {
    KernelParams params;
    params.kind = kernel.kind == SvcKernelKind::Rbf ? KernelKind::Rbf : KernelKind::Poly;
    params.gamma = kernel.gamma;
    params.coef0 = kernel.coef0;
    params.degree = kernel.degree;
    return params;
}
double held_scale(const SvcKernel& kernel) {
    return kernel.kind == SvcKernelKind::Poly ? std::sqrt(kernel.gamma) : 1.0;
}

}  // namespace

void require_finite_kernel(bool finite) {
    require(finite,
            "fit: the kernel values of X overflowed or are not finite (X's values are too "
            "large for this kernel, or a precomputed kernel holds NaN or infinity); rescale X");
}

void require_fits_in_memory(std::size_t q) {
    const double bytes = 8.0 * static_cast<double>(q) * static_cast<double>(q);
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (physical > 0.0 && bytes > 0.5 * physical) {
        throw std::invalid_argument("fit: the kernel matrix of " + std::to_string(q) +
                                    " training samples does not fit in memory; use the "
                                    "\"linear\" kernel");
    }
}

TrainingRows::TrainingRows(const MatrixView& X, const std::vector<std::size_t>& rows,
                           const SvcKernel& kernel)
    : kernel_(kernel), X_(X), rows_(rows), q_(rows.size()), m_(X.m()) {
    if (kernel.kind == SvcKernelKind::Precomputed) return;
    samples_.resize(q_ * m_);
    for (std::size_t a = 0; a < q_; ++a) {
        for (std::size_t j = 0; j < m_; ++j) samples_[a * m_ + j] = X(rows[a], j);
    }
    sq_ = row_square_norms(samples_.data(), q_, m_);
}

void TrainingRows::build(const std::vector<std::size_t>& members, TrainingKernel& out) const {
    const std::size_t q = members.size();
    if (kernel_.kind == SvcKernelKind::Linear) {
        out.columns.resize(q * m_);
        for (std::size_t a = 0; a < q; ++a) {
            for (std::size_t j = 0; j < m_; ++j) {
                out.columns[a + j * q] = samples_[members[a] * m_ + j];
            }
        }
        KernelParams params;
        params.kind = KernelKind::Linear;
        out.K = std::make_unique<KernelMatrix>(out.columns, q, m_, params);
        return;
    }
    require_fits_in_memory(q);
    if (kernel_.kind == SvcKernelKind::Rbf || kernel_.kind == SvcKernelKind::Poly) {
        out.columns.resize(q * m_);
        const double scale = held_scale(kernel_);
        for (std::size_t a = 0; a < q; ++a) {
            for (std::size_t j = 0; j < m_; ++j) {
                out.columns[a + j * q] = scale * samples_[members[a] * m_ + j];
            }
        }
        out.K =
            std::make_unique<KernelMatrix>(out.columns, q, m_, held_params(kernel_), out.storage);
        return;
    }
    out.storage.resize(q * q);
    double* G = out.storage.data();
    if (kernel_.kind == SvcKernelKind::Precomputed) {
        for (std::size_t a = 0; a < q; ++a) {
            const std::size_t r = rows_[members[a]];
            for (std::size_t b = 0; b < q; ++b) G[b + a * q] = X_(r, rows_[members[b]]);
        }
    } else {
        std::vector<double> rows(q * m_);
        std::vector<double> sq(q);
        gather(members, rows.data(), sq.data());
        kernel_values(kernel_, rows.data(), sq.data(), q, rows.data(), sq.data(), q, m_, G);
        // Exactly symmetric, from the lower triangle.
        for (std::size_t b = 0; b < q; ++b) {
            for (std::size_t a = b + 1; a < q; ++a) G[b + a * q] = G[a + b * q];
        }
    }
    require_finite_kernel(all_finite(G, q * q));
    out.K = std::make_unique<KernelMatrix>(G, q);
}

void TrainingRows::decide(const std::vector<std::size_t>& train, const std::vector<double>& coef,
                          double bias, const std::vector<std::size_t>& query, double* out) const {
    const std::size_t nt = train.size();
    const std::size_t nq = query.size();
    if (kernel_.kind == SvcKernelKind::Precomputed) {
        for (std::size_t s = 0; s < nq; ++s) {
            double sum = 0.0;
            const std::size_t r = rows_[query[s]];
            for (std::size_t t = 0; t < nt; ++t) sum += coef[t] * X_(r, rows_[train[t]]);
            out[s] = sum + bias;
        }
        return;
    }
    if (kernel_.kind == SvcKernelKind::Linear) {
        std::vector<double> w(m_, 0.0);
        for (std::size_t t = 0; t < nt; ++t) {
            blas::axpy(m_, coef[t], samples_.data() + train[t] * m_, w.data());
        }
        for (std::size_t s = 0; s < nq; ++s) {
            out[s] = blas::dot(m_, samples_.data() + query[s] * m_, w.data()) + bias;
        }
        return;
    }
    std::vector<double> train_rows(nt * m_);
    std::vector<double> train_sq(nt);
    gather(train, train_rows.data(), train_sq.data());
    std::vector<double> block(kSvmQueryBlock * nt);
    std::vector<double> rows(kSvmQueryBlock * m_);
    std::vector<double> sq(kSvmQueryBlock);
    std::vector<std::size_t> part;
    for (std::size_t s0 = 0; s0 < nq; s0 += kSvmQueryBlock) {
        const std::size_t B = std::min(kSvmQueryBlock, nq - s0);
        part.assign(query.begin() + static_cast<std::ptrdiff_t>(s0),
                    query.begin() + static_cast<std::ptrdiff_t>(s0 + B));
        gather(part, rows.data(), sq.data());
        kernel_values(kernel_, rows.data(), sq.data(), B, train_rows.data(), train_sq.data(), nt,
                      m_, block.data());
        for (std::size_t b = 0; b < B; ++b) out[s0 + b] = bias;
        if (nt > 0) blas::gemv(B, nt, 1.0, block.data(), B, coef.data(), 1.0, out + s0);
    }
}

void TrainingRows::gather(const std::vector<std::size_t>& members, double* rows, double* sq) const {
    for (std::size_t a = 0; a < members.size(); ++a) {
        std::copy(samples_.data() + members[a] * m_, samples_.data() + (members[a] + 1) * m_,
                  rows + a * m_);
        sq[a] = sq_[members[a]];
    }
}

}  // namespace tessark
