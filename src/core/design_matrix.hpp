// The bias-augmented design matrix: n rows, the m feature columns followed by a column of
// 1.0, column-major with leading dimension n. Parameter vectors hold m weights, then the
// bias.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

// Writes the design matrix into out (which must hold n * (m + 1) values). The column
// copies run as a parallel loop, one column per task, when parallel is true.
void fill_design_matrix(const double* X, std::size_t n, std::size_t m, double* out, bool parallel);

// A new design matrix for X, the column copies in parallel.
std::vector<double> design_matrix(const double* X, std::size_t n, std::size_t m);

// X as a column-major operand of BLAS, read in place: X itself (n x m with leading
// dimension ld) when its columns are contiguous, or, when its rows are, its transpose
// (m x n with leading dimension ld). Other layouts have no such operand.
struct BlasOperand {
    const double* data = nullptr;
    std::size_t ld = 0;
    bool transposed = false;  // data holds X^T
    bool valid = false;
};
BlasOperand blas_operand(const MatrixView& X);

// Lower triangle of G = A^T A (d x d, d = m + 1) and r = A^T y for the design matrix A of X,
// computed from X where it lies without materialising A, in a fixed order of summation so
// that the result depends on neither scheduling nor the number of threads.
// With a shift (m values), the design matrix is that of X less shift[j] in every value of
// feature j (centred data when the shift holds the means), centred as it is read: no
// shifted copy of X is made. With a row_scale (n values), every row of [A, y] is scaled by
// it as it is read: the square roots of sample weights give the weighted equations.
void normal_equations(const MatrixView& X, const double* y, std::vector<double>& G,
                      std::vector<double>& r, const double* shift = nullptr,
                      const double* row_scale = nullptr);
// The same for column-major X.
void normal_equations(const double* X, const double* y, std::size_t n, std::size_t m,
                      std::vector<double>& G, std::vector<double>& r);

// False when the diagonal of G or any entry of r is NaN or infinite. Every squared value of
// X lands on the diagonal and every y in r's bias entry, so NaN or infinity in the input
// always shows here; a false result can also come from overflow of finite values.
bool normal_equations_finite(const std::vector<double>& G, const std::vector<double>& r);

// A * (weights, bias) for the design matrix A of X: n predictions, read in X's own layout.
std::vector<double> linear_predict(const MatrixView& X, const std::vector<double>& weights,
                                   double bias);

}  // namespace tessark
