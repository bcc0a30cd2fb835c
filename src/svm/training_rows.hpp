// The training rows of an SVM (the members of one pair of classes, or every sample a
// regression trains on) in the form its kernel matrices are built from: the samples row by
// row, or their block of a precomputed kernel matrix. Members are positions in those rows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/large_buffer.hpp"
#include "svm/kernel_matrix.hpp"
#include "svm/svc_kernel.hpp"
#include "svm/svm_data.hpp"

namespace tessark {

// Queries per block of kernel values: one product against the support vectors each.
constexpr std::size_t kSvmQueryBlock = 64;

// A held kernel matrix of some members, with the storage it reads.
struct TrainingKernel {
    explicit TrainingKernel(LargeBuffer& storage) : storage(storage) {}
    std::vector<double> columns;         // linear, rbf and poly kernels: the members' samples
    LargeBuffer& storage;                // the other kernels' matrix of the members
    std::unique_ptr<LinearRows> linear;  // the linear kernel of sparse samples
    std::unique_ptr<KernelMatrix> K;
};

// Throws std::invalid_argument unless the kernel values are finite.
void require_finite_kernel(bool finite);
// Throws std::invalid_argument when the kernel matrix of q samples would not fit in memory.
void require_fits_in_memory(std::size_t q);

class TrainingRows {
  public:
    // rows: the rows of X trained on (X and rows must outlive this object). Dense samples
    // are copied (as doubles) row by row; sparse ones are read where they lie. A
    // precomputed kernel must be a dense matrix of doubles.
    TrainingRows(const SvmData& X, const std::vector<std::size_t>& rows, const SvcKernel& kernel);

    std::size_t size() const { return q_; }

    // The kernel matrix of the members listed.
    void build(const std::vector<std::size_t>& members, TrainingKernel& out) const;

    // out[s] <- sum_t coef[t] k(train[t], query[s]) + bias.
    void decide(const std::vector<std::size_t>& train, const std::vector<double>& coef, double bias,
                const std::vector<std::size_t>& query, double* out) const;

  private:
    void gather(const std::vector<std::size_t>& members, double* rows, double* sq) const;
    // The rows of X of the members listed.
    std::vector<std::size_t> rows_of(const std::vector<std::size_t>& members) const;
    // out (na x nb, column-major) <- the kernel between members a and b (sparse samples).
    void sparse_values(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b,
                       double* out) const;
    void build_sparse(const std::vector<std::size_t>& members, TrainingKernel& out) const;
    void decide_sparse(const std::vector<std::size_t>& train, const std::vector<double>& coef,
                       double bias, const std::vector<std::size_t>& query, double* out) const;

    const SvcKernel& kernel_;
    const SvmData& X_;
    const std::vector<std::size_t>& rows_;
    std::size_t q_;
    std::size_t m_;
    std::vector<double> samples_;  // q x m, row-major (dense samples, not precomputed)
    std::vector<double> sq_;       // their squared norms (any samples, not precomputed)
};

}  // namespace tessark
