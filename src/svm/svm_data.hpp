// The samples an SVM reads, as the caller holds them: a dense matrix of doubles or of
// floats, or a sparse matrix in compressed rows (of doubles or floats). Dense samples are
// gathered into rows of doubles where a kernel product needs them; sparse ones are read in
// place, their kernel values computed from the rows' entries (core/sparse_row_products.hpp),
// never from a dense copy of the matrix.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"
#include "svm/svc_kernel.hpp"

namespace tessark {

class SvmData {
  public:
    explicit SvmData(const MatrixView& X) : view_(X) {}
    explicit SvmData(const FloatMatrixView& X) : view_(X) {}
    // Throws std::invalid_argument unless X is in compressed rows.
    explicit SvmData(const SparseView<double>& X);
    explicit SvmData(const SparseView<float>& X);

    std::size_t n() const;
    std::size_t m() const;
    bool sparse() const { return view_.index() >= 2; }
    // The dense matrix of doubles, or null (what a precomputed kernel is read from).
    const MatrixView* doubles() const { return std::get_if<MatrixView>(&view_); }

    // rows[s * m + j] <- X(list[s], j) for s < count. Dense samples only.
    void gather(const std::size_t* list, std::size_t count, double* rows) const;
    // rows[s * m + j] <- X(first + s, j) for s < count, zeros included: a block of samples
    // made dense, whatever the kind.
    void gather_block(std::size_t first, std::size_t count, double* rows) const;
    // The squared norms of the rows listed.
    std::vector<double> square_norms(const std::size_t* list, std::size_t count) const;

    // Sparse samples only, rows listed by their index in X:
    // out (na x nb, column-major) <- <X row a[s], B row b[t]> (B sparse too).
    void gram(const std::size_t* a, std::size_t na, const SvmData& B, const std::size_t* b,
              std::size_t nb, double* out) const;
    // out (na x nb, column-major) <- <dense row s, X row b[t]>, dense rows of m values.
    void dense_products(const double* dense, std::size_t na, const std::size_t* b, std::size_t nb,
                        double* out) const;
    // out[s] = beta * out[s] + <X row rows[s], w>.
    void times(const std::size_t* rows, std::size_t count, const double* w, double beta,
               double* out) const;
    // w += sum_s coef[s] X row rows[s].
    void combine(const std::size_t* rows, std::size_t count, const double* coef, double* w) const;
    double dot(std::size_t i, std::size_t j) const;

  private:
    std::variant<MatrixView, FloatMatrixView, SparseView<double>, SparseView<float>> view_;
};

// out (na x nb, column-major) <- k(A row a[s], B row b[t]) for sparse A and B, given the rows'
// squared norms (read by "rbf" only). Not for "precomputed".
void sparse_kernel_values(const SvcKernel& kernel, const SvmData& A, const std::size_t* a,
                          const double* a_sq, std::size_t na, const SvmData& B,
                          const std::size_t* b, const double* b_sq, std::size_t nb, double* out);

}  // namespace tessark
