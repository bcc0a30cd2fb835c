#include "core/design_matrix.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/blas.hpp"
#include "core/gram.hpp"
#include "core/parallel.hpp"
#include "core/row_products.hpp"

namespace tessark {

void fill_design_matrix(const double* X, std::size_t n, std::size_t m, double* out, bool parallel) {
    const auto copy_columns = [=](std::size_t first, std::size_t last) {
        if (n > 0 && last > first)
            std::memcpy(out + first * n, X + first * n, (last - first) * n * sizeof(double));
    };
    if (parallel) {
        parallel_for(0, m, 1, copy_columns);
    } else {
        for (std::size_t j = 0; j < m; ++j) copy_columns(j, j + 1);
    }
    std::fill(out + m * n, out + (m + 1) * n, 1.0);
}

std::vector<double> design_matrix(const double* X, std::size_t n, std::size_t m) {
    std::vector<double> A(n * (m + 1), 0.0);
    fill_design_matrix(X, n, m, A.data(), true);
    return A;
}

BlasOperand blas_operand(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    // BLAS takes its leading dimension as a 32-bit int: a view into a larger array can
    // stride further than that, and is then gathered instead.
    const auto fits = [](std::size_t ld) {
        return ld <= static_cast<std::size_t>(std::numeric_limits<int>::max());
    };
    // With one row or one column the stride across it is never followed: any ld that
    // keeps BLAS's argument check happy will do.
    if (X.columns_contiguous()) {
        const std::size_t ld = m <= 1 ? std::max<std::size_t>(n, 1) : std::size_t(X.col_stride());
        if (fits(ld)) return {X.data(), ld, false, true};
    } else if (X.rows_contiguous() && (n <= 1 || X.row_stride() > 0)) {
        const std::size_t ld = n <= 1 ? std::max<std::size_t>(m, 1) : std::size_t(X.row_stride());
        if (fits(ld)) return {X.data(), ld, true, true};
    }
    return {};
}

void normal_equations(const MatrixView& X, const double* y, std::vector<double>& G,
                      std::vector<double>& r, const double* shift, const double* row_scale) {
    const std::size_t m = X.m();
    const std::size_t d = m + 1;
    // The Gram matrix of [X 1 y]: its leading d x d block is A^T A and its last row A^T y.
    const std::size_t w = d + 1;
    const std::vector<double> gram = augmented_gram(X, shift, {nullptr, y}, row_scale);
    G.assign(d * d, 0.0);
    r.resize(d);
    for (std::size_t j = 0; j < d; ++j) {
        std::copy(gram.begin() + std::ptrdiff_t(j * w + j),
                  gram.begin() + std::ptrdiff_t(j * w + d), G.begin() + std::ptrdiff_t(j * d + j));
        r[j] = gram[j * w + d];
    }
}

void normal_equations(const double* X, const double* y, std::size_t n, std::size_t m,
                      std::vector<double>& G, std::vector<double>& r) {
    normal_equations(MatrixView::column_major(X, n, m), y, G, r);
}

bool normal_equations_finite(const std::vector<double>& G, const std::vector<double>& r) {
    const std::size_t d = r.size();
    double acc = 0.0;
    for (std::size_t k = 0; k < d; ++k) acc += (G[k * (d + 1)] - G[k * (d + 1)]) + (r[k] - r[k]);
    return acc == 0.0;
}

std::vector<double> linear_predict(const MatrixView& X, const std::vector<double>& weights,
                                   double bias) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    std::vector<double> out(n, bias);
    if (n == 0 || m == 0) return out;
    const BlasOperand in_place = blas_operand(X);
    if (!in_place.valid) {
        const std::vector<double> columns = to_column_major(X);
        rows_times(n, m, columns.data(), n, weights.data(), 1.0, out.data());
    } else if (!in_place.transposed) {
        rows_times(n, m, in_place.data, in_place.ld, weights.data(), 1.0, out.data());
    } else {
        // Row-major X is the column-major m x n matrix X^T; each chunk of rows is a block of
        // its columns, and each prediction one whole dot product within a chunk.
        for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
            blas::gemv_t(m, end - begin, 1.0, in_place.data + begin * in_place.ld, in_place.ld,
                         weights.data(), 1.0, out.data() + begin);
        });
    }
    return out;
}

}  // namespace tessark
