/*
 * Builds the kernel matrix an SVM solver works on from chosen training rows, and evaluates
 * decision values from the coefficients found. The constructor prepares what the kernel needs: a
 * row-major copy of dense samples with their squared norms, the norms alone for sparse samples,
 * nothing for a precomputed matrix. build and decide then branch on the storage and the kernel
 * kind, handing sparse samples to their own variants. Member lists index samples_ and sq_
 * directly, but must go through rows_ to reach X_. Linear kernels work from the samples and skip
 * the q x q matrix with its memory check.
 */
#include "svm/training_rows.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/blas.hpp"
#include "core/checks.hpp"

namespace tessark {
namespace {

// Meant for Rbf and Poly alone: any other kind would come out as Poly.
KernelParams held_params(const SvcKernel& kernel) {
    KernelParams params;
    params.kind = kernel.kind == SvcKernelKind::Rbf ? KernelKind::Rbf : KernelKind::Poly;
    params.gamma = kernel.gamma;
    params.coef0 = kernel.coef0;
    params.degree = kernel.degree;
    return params;
}
double held_scale(const SvcKernel& kernel) {
    // Scaling both samples by sqrt(gamma) multiplies their dot product by gamma: with gamma 4 each
    // sample is doubled and x.y becomes 4 x.y.
    return kernel.kind == SvcKernelKind::Poly ? std::sqrt(kernel.gamma) : 1.0;
}

}  // namespace

void require_finite_kernel(bool finite) {
    require(finite,
            "fit: the kernel values of X overflowed or are not finite (X's values are too "
            "large for this kernel, or a precomputed kernel holds NaN or infinity); rescale X");
}

void require_fits_in_memory(std::size_t q) {
    // Eight bytes per entry, computed in double so that q * q cannot wrap around. For q = 50000
    // this is 20 GB, refused on a machine with less than 40 GB of physical memory.
    const double bytes = 8.0 * static_cast<double>(q) * static_cast<double>(q);
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    // A reported size that is not positive turns the check off.
    if (physical > 0.0 && bytes > 0.5 * physical) {
        throw std::invalid_argument("fit: the kernel matrix of " + std::to_string(q) +
                                    " training samples does not fit in memory; use the "
                                    "\"linear\" kernel");
    }
}

// kernel is held by reference, like X and rows, and must outlive this object too.
TrainingRows::TrainingRows(const SvmData& X, const std::vector<std::size_t>& rows,
                           const SvcKernel& kernel)
    : kernel_(kernel), X_(X), rows_(rows), q_(rows.size()), m_(X.m()) {
    if (kernel.kind == SvcKernelKind::Precomputed) {
        if (X.doubles() == nullptr) {
            throw std::invalid_argument("a precomputed kernel must be a dense array of float64");
        }
        // samples_ and sq_ stay empty here, so no path for a precomputed kernel may read them;
        // build and decide take the entries from X itself.
        return;
    }
    if (X.sparse()) {
        // One norm per entry of rows: sq_ is indexed by position in rows, not by row of X.
        sq_ = X.square_norms(rows.data(), q_);
        return;
    }
    samples_.resize(q_ * m_);
    X.gather(rows.data(), q_, samples_.data());
    sq_ = row_square_norms(samples_.data(), q_, m_);
}

// With rows_ = {2, 5, 9}, the members {0, 2} are rows 2 and 9 of X.
std::vector<std::size_t> TrainingRows::rows_of(const std::vector<std::size_t>& members) const {
    std::vector<std::size_t> out(members.size());
    for (std::size_t a = 0; a < members.size(); ++a) out[a] = rows_[members[a]];
    return out;
}

void TrainingRows::sparse_values(const std::vector<std::size_t>& a,
                                 const std::vector<std::size_t>& b, double* out) const {
    const std::vector<std::size_t> ra = rows_of(a);
    const std::vector<std::size_t> rb = rows_of(b);
    std::vector<double> a_sq(a.size());
    std::vector<double> b_sq(b.size());
    // Norms are looked up by position, while ra and rb hold rows of X: indexing sq_ with ra[s]
    // would read another row's norm or run past the end.
    for (std::size_t s = 0; s < a.size(); ++s) a_sq[s] = sq_[a[s]];
    for (std::size_t t = 0; t < b.size(); ++t) b_sq[t] = sq_[b[t]];
    sparse_kernel_values(kernel_, X_, ra.data(), a_sq.data(), ra.size(), X_, rb.data(), b_sq.data(),
                         rb.size(), out);
}

namespace {

// The linear kernel of rows of sparse samples: blocks from the rows' own products, and a
// combination of kernel columns as X (X^T c) over the rows.
class SparseLinearRows final : public LinearRows {
  public:
    SparseLinearRows(const SvmData& X, std::vector<std::size_t> rows)
        : X_(X), rows_(std::move(rows)), w_(X.m()) {}

    std::size_t size() const override { return rows_.size(); }
    double dot(std::size_t i, std::size_t j) const override { return X_.dot(rows_[i], rows_[j]); }
    void block(const std::vector<std::size_t>& B, double* out) const override {
        const std::size_t q = B.size();
        std::vector<std::size_t> r(q);
        for (std::size_t b = 0; b < q; ++b) r[b] = rows_[B[b]];
        X_.gram(r.data(), q, X_, r.data(), q, out);
        // Exactly symmetric, from the lower triangle.
        for (std::size_t b = 0; b < q; ++b) {
            for (std::size_t a = 0; a < b; ++a) out[a + b * q] = out[b + a * q];
        }
    }
    // Adds the kernel columns of B, weighted by coef, without forming them: the rows in B are
    // combined into one vector of m values, and its product with each held row is added to out.
    void add_columns(const std::vector<std::size_t>& B, const double* coef,
                     double* out) const override {
        std::vector<std::size_t> r(B.size());
        for (std::size_t b = 0; b < B.size(); ++b) r[b] = rows_[B[b]];
        // w_ still holds the combination of the previous call.
        std::fill(w_.begin(), w_.end(), 0.0);
        X_.combine(r.data(), r.size(), coef, w_.data());
        X_.times(rows_.data(), rows_.size(), w_.data(), 1.0, out);
    }
    void multiply(const double* c, double* out) const override {
        std::fill(w_.begin(), w_.end(), 0.0);
        X_.combine(rows_.data(), rows_.size(), c, w_.data());
        // The factor 0.0 replaces what out holds, where add_columns passes 1.0 to add to it.
        X_.times(rows_.data(), rows_.size(), w_.data(), 0.0, out);
    }

  private:
    const SvmData& X_;
    std::vector<std::size_t> rows_;  // of X, one per member
    // The const methods write to this scratch vector, so two calls on one object must not run at
    // the same time.
    mutable std::vector<double> w_;  // m values: a combination of rows
};

}  // namespace

void TrainingRows::build_sparse(const std::vector<std::size_t>& members,
                                TrainingKernel& out) const {
    const std::size_t q = members.size();
    if (kernel_.kind == SvcKernelKind::Linear) {
        // Set before K, which is built on the object it owns. TrainingKernel declares linear ahead
        // of K, so K is also destroyed first.
        out.linear = std::make_unique<SparseLinearRows>(X_, rows_of(members));
        out.K = std::make_unique<KernelMatrix>(*out.linear);
        return;
    }
    // Checked before the resize, so that too many samples end in a message that names the way out,
    // not in a failed allocation.
    require_fits_in_memory(q);
    out.storage.resize(q * q);
    double* G = out.storage.data();
    sparse_values(members, members, G);
    // Exactly symmetric, from the lower triangle.
    for (std::size_t b = 0; b < q; ++b) {
        for (std::size_t a = b + 1; a < q; ++a) G[b + a * q] = G[a + b * q];
    }
    require_finite_kernel(all_finite(G, q * q));
    out.K = std::make_unique<KernelMatrix>(G, q);
}

void TrainingRows::decide_sparse(const std::vector<std::size_t>& train,
                                 const std::vector<double>& coef, double bias,
                                 const std::vector<std::size_t>& query, double* out) const {
    const std::size_t nq = query.size();
    if (kernel_.kind == SvcKernelKind::Linear) {
        // The training rows are folded into one weight vector, so a query costs a single product
        // with w instead of one kernel value per training row.
        std::vector<double> w(m_, 0.0);
        const std::vector<std::size_t> rt = rows_of(train);
        X_.combine(rt.data(), rt.size(), coef.data(), w.data());
        const std::vector<std::size_t> rq = rows_of(query);
        X_.times(rq.data(), nq, w.data(), 0.0, out);
        for (std::size_t s = 0; s < nq; ++s) out[s] += bias;
        return;
    }
    const std::size_t nt = train.size();
    // Sized for a full block; the last one may be shorter: 150 queries run as 64, 64 and 22.
    std::vector<double> block(kSvmQueryBlock * nt);
    std::vector<std::size_t> part;
    for (std::size_t s0 = 0; s0 < nq; s0 += kSvmQueryBlock) {
        const std::size_t B = std::min(kSvmQueryBlock, nq - s0);
        part.assign(query.begin() + static_cast<std::ptrdiff_t>(s0),
                    query.begin() + static_cast<std::ptrdiff_t>(s0 + B));
        sparse_values(part, train, block.data());
        for (std::size_t b = 0; b < B; ++b) out[s0 + b] = bias;
        // The block is column-major with B rows, so its leading dimension is B even when the last
        // block is short. The factor 1.0 keeps the bias already in out; without training rows the
        // result is the bias alone.
        if (nt > 0) blas::gemv(B, nt, 1.0, block.data(), B, coef.data(), 1.0, out + s0);
    }
}

void TrainingRows::build(const std::vector<std::size_t>& members, TrainingKernel& out) const {
    const std::size_t q = members.size();
    if (X_.sparse() && kernel_.kind != SvcKernelKind::Precomputed) {
        build_sparse(members, out);
        return;
    }
    if (kernel_.kind == SvcKernelKind::Linear) {
        out.columns.resize(q * m_);
        for (std::size_t a = 0; a < q; ++a) {
            for (std::size_t j = 0; j < m_; ++j) {
                // Row-major samples become column-major here: with q = 3, feature 2 of member 1
                // lands in columns[1 + 2 * 3] = columns[7].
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
        // The scale goes into the copied columns only; samples_ stays unscaled for decide, which
        // passes kernel_ itself to kernel_values.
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
        const MatrixView& P = *X_.doubles();
        for (std::size_t a = 0; a < q; ++a) {
            const std::size_t r = rows_[members[a]];
            // Column a of G is filled from row r of P, entry by entry and with no mirroring, so G
            // is only as symmetric as P.
            for (std::size_t b = 0; b < q; ++b) G[b + a * q] = P(r, rows_[members[b]]);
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
    // One NaN or infinity is enough to throw, before K exists. G lies in the caller's buffer, so
    // building another kernel in the same buffer replaces these entries.
    require_finite_kernel(all_finite(G, q * q));
    out.K = std::make_unique<KernelMatrix>(G, q);
}

void TrainingRows::decide(const std::vector<std::size_t>& train, const std::vector<double>& coef,
                          double bias, const std::vector<std::size_t>& query, double* out) const {
    if (X_.sparse() && kernel_.kind != SvcKernelKind::Precomputed) {
        decide_sparse(train, coef, bias, query, out);
        return;
    }
    const std::size_t nt = train.size();
    const std::size_t nq = query.size();
    if (kernel_.kind == SvcKernelKind::Precomputed) {
        const MatrixView& P = *X_.doubles();
        for (std::size_t s = 0; s < nq; ++s) {
            double sum = 0.0;
            const std::size_t r = rows_[query[s]];
            // The query selects the row of P and the training member the column, both translated
            // to rows of X first.
            for (std::size_t t = 0; t < nt; ++t) sum += coef[t] * P(r, rows_[train[t]]);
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
    // Gathered once, outside the loop, because each block of queries is compared with the same
    // training rows.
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

// For dense samples only, since samples_ is empty otherwise. The norms are copied from sq_ rather
// than computed again, and a member listed twice is simply copied twice.
void TrainingRows::gather(const std::vector<std::size_t>& members, double* rows, double* sq) const {
    for (std::size_t a = 0; a < members.size(); ++a) {
        std::copy(samples_.data() + members[a] * m_, samples_.data() + (members[a] + 1) * m_,
                  rows + a * m_);
        sq[a] = sq_[members[a]];
    }
}

}  // namespace tessark
