// The kernel matrix of the training samples as the SMO solver sees it. "poly" and "rbf"
// keep the full n x n matrix (row k contiguous, symmetric); "linear" computes rows from the
// training matrix when they are needed and keeps the recently used ones in a cache of
// bounded size.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/large_buffer.hpp"
#include "svm/column_cache.hpp"

namespace tessark {

enum class KernelKind { Linear, Poly, Rbf, Unsupported };

// "linear", "poly" or "rbf"; any other text is Unsupported.
KernelKind kernel_kind(const std::string& name);

struct KernelParams {
    KernelKind kind = KernelKind::Linear;
    double gamma = 0.0;
    double coef0 = 0.0;
    double degree = 3.0;
};

class KernelMatrix {
  public:
    // X is column-major, n x m, and must outlive this object. Throws
    // std::invalid_argument "Unsupported kernel type" for an unsupported kind.
    KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                 const KernelParams& params);
    // The same, with the n x n cache built in storage (kept for the next build, so a
    // refit of the same size does not allocate and fault in the matrix again).
    KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                 const KernelParams& params, LargeBuffer& storage);

    // Bytes of rows the linear kernel keeps at most.
    static constexpr std::size_t kRowCacheBytes = std::size_t{200} << 20;

    std::size_t size() const { return n_; }
    double operator()(std::size_t i, std::size_t j) const;
    double diagonal(std::size_t i) const { return diagonal_[i]; }
    // Row i (n values), valid until the next call of row or rows.
    const double* row(std::size_t i) const;
    // Rows i and j, both valid until the next call of row or rows.
    std::pair<const double*, const double*> rows(std::size_t i, std::size_t j) const;

    // out <- K c (n values).
    void multiply(const double* c, double* out) const;

  private:
    const std::vector<double>& X_;
    std::size_t n_;
    std::size_t m_;
    KernelParams params_;
    LargeBuffer own_cache_;         // storage when the caller gives none
    double* cache_ = nullptr;       // n x n for poly and rbf, none for linear
    std::vector<double> diagonal_;  // K(i, i)
    // Linear kernel: recently used rows, and scratch for computing them.
    mutable ColumnCache row_cache_;
    mutable std::vector<double> sample_;  // m values
    mutable std::vector<double> pair_;    // two samples, m values each

    void compute_row(std::size_t i, double* out) const;
};

}  // namespace tessark
