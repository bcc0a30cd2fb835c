// The kernel matrix of the training samples as the SMO solver sees it. "poly" and "rbf"
// keep the full n x n matrix (row k contiguous, symmetric); "linear" keeps no matrix and
// works from the training matrix itself: a block of the kernel is a small product of the
// samples' rows, and a combination of kernel columns is two matrix-vector products.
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

// x <- (x + shift)^degree over n values, the polynomial kernel from dot products. A whole
// degree of modest size is a few multiplications by squaring, agreeing with pow to a few
// units of rounding at a small part of its cost.
void shifted_power_inplace(double* x, std::size_t n, double shift, double degree);

// The linear kernel of samples held elsewhere (sparse rows), as a KernelMatrix reads it when
// it holds no samples of its own.
class LinearRows {
  public:
    virtual ~LinearRows() = default;
    virtual std::size_t size() const = 0;
    virtual double dot(std::size_t i, std::size_t j) const = 0;
    // out (q x q, column-major, exactly symmetric) <- the kernel between the samples listed.
    virtual void block(const std::vector<std::size_t>& B, double* out) const = 0;
    // out (size() values) += sum_b coef[b] K(:, B[b]).
    virtual void add_columns(const std::vector<std::size_t>& B, const double* coef,
                             double* out) const = 0;
    // out <- K c.
    virtual void multiply(const double* c, double* out) const = 0;
};

class KernelMatrix {
  public:
    // The linear kernel of the samples rows reads (which must outlive this object).
    explicit KernelMatrix(const LinearRows& rows);
    // X is column-major, n x m, and must outlive this object. Throws
    // std::invalid_argument "Unsupported kernel type" for an unsupported kind.
    KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                 const KernelParams& params);
    // The same, with the n x n cache built in storage (kept for the next build, so a
    // refit of the same size does not allocate and fault in the matrix again).
    KernelMatrix(const std::vector<double>& X, std::size_t n, std::size_t m,
                 const KernelParams& params, LargeBuffer& storage);
    // A held kernel whose n x n values the caller has written into gram (row k contiguous,
    // symmetric, finite: not checked here), for kernels computed elsewhere; gram must
    // outlive this object.
    KernelMatrix(double* gram, std::size_t n);

    std::size_t size() const { return n_; }
    // Whether the whole matrix is held ("poly" and "rbf").
    bool cached() const { return cache_ != nullptr; }
    // The held matrix (n x n, row k contiguous), when cached().
    const double* held() const { return cache_; }
    double operator()(std::size_t i, std::size_t j) const;
    double diagonal(std::size_t i) const { return diagonal_[i]; }

    // out (q x q, column-major, symmetric) <- K(B[a], B[b]) for the q samples listed in B.
    void block(const std::vector<std::size_t>& B, double* out) const;
    // out (n values) += sum_b coef[b] K(:, B[b]).
    void add_columns(const std::vector<std::size_t>& B, const double* coef, double* out) const;
    // out <- K c (n values).
    void multiply(const double* c, double* out) const;

  private:
    // Rows of the output per task when combining cached kernel rows.
    static constexpr std::size_t kColumnChunk = 512;

    // rows_ (m x q) <- the samples listed in B, one per column.
    void gather_rows(const std::vector<std::size_t>& B) const;

    const std::vector<double>& X_;
    const LinearRows* linear_ = nullptr;  // samples held elsewhere, or null
    std::size_t n_;
    std::size_t m_;
    LargeBuffer own_cache_;         // storage when the caller gives none
    double* cache_ = nullptr;       // n x n for poly and rbf, none for linear
    std::vector<double> diagonal_;  // K(i, i)
    // Linear kernel: the training matrix sample by sample (m x n), and scratch for the
    // samples of a working set and their combination.
    std::vector<double> samples_;
    mutable std::vector<double> rows_;
    mutable std::vector<double> weights_;
};

}  // namespace tessark
