// The kernel matrix of the training samples as the SMO solver sees it. "poly" and "rbf"
// keep the full n x n matrix (row k contiguous, symmetric); "linear" keeps none and works
// from the training matrix itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/large_buffer.hpp"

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

    std::size_t size() const { return n_; }
    bool cached() const { return cache_ != nullptr; }
    // True when updating by a row is a large matrix-vector product (linear kernel on a big
    // training matrix), the one case where BLAS's own threads pay for their start-up.
    bool rows_are_heavy() const { return cache_ == nullptr && n_ * m_ >= (std::size_t{1} << 20); }
    double operator()(std::size_t i, std::size_t j) const;
    double diagonal(std::size_t i) const { return diagonal_[i]; }
    // Row i of the cached matrix (n values); only when cached().
    const double* row(std::size_t i) const { return cache_ + i * n_; }

    // f <- f + ci * K(i, .) + cj * K(j, .).
    void add_rows(double ci, std::size_t i, double cj, std::size_t j, double* f) const;
    // out <- K c (n values).
    void multiply(const double* c, double* out) const;

  private:
    const std::vector<double>& X_;
    std::size_t n_;
    std::size_t m_;
    KernelParams params_;
    LargeBuffer own_cache_;             // storage when the caller gives none
    double* cache_ = nullptr;           // n x n for poly and rbf, none for linear
    std::vector<double> diagonal_;      // K(i, i)
    mutable std::vector<double> step_;  // linear: the m-vector ci * x_i + cj * x_j
};

}  // namespace tessark
