#include "core/design_matrix.hpp"

#include <algorithm>
#include <cstring>

#include "core/blas.hpp"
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

void normal_equations(const double* X, const double* y, std::size_t n, std::size_t m,
                      std::vector<double>& G, std::vector<double>& r) {
    const std::size_t d = m + 1;
    // Rows are cut into fixed chunks, each reduced on its own and the partial sums added
    // in chunk order, so that both cores work and the result never depends on scheduling.
    constexpr std::size_t kChunkRows = std::size_t(1) << 15;
    const std::size_t chunks = std::max<std::size_t>(1, (n + kChunkRows - 1) / kChunkRows);
    const std::size_t stride = d * d + d;
    std::vector<double> partial(chunks * stride, 0.0);
    const blas::SingleThreaded single_threaded_blas;
    parallel_for(0, chunks, 1, [&](std::size_t first, std::size_t last) {
        // [1 y] for the chunk, so one pass over X gives both column sums and X^T y.
        std::vector<double> ones_y(2 * std::min(n, kChunkRows), 1.0);
        std::vector<double> sums(2 * m);
        for (std::size_t c = first; c < last; ++c) {
            const std::size_t b = c * kChunkRows;
            const std::size_t rows = std::min(n, b + kChunkRows) - b;
            double* g = partial.data() + c * stride;
            double* rhs = g + d * d;
            if (rows == 0) continue;
            std::fill(ones_y.begin(), ones_y.begin() + static_cast<std::ptrdiff_t>(rows), 1.0);
            std::copy(y + b, y + b + rows, ones_y.begin() + static_cast<std::ptrdiff_t>(rows));
            // Feature block X^T X, then the bias row of the lower triangle and X^T y.
            blas::syrk_lower_t(rows, m, 1.0, X + b, n, 0.0, g, d);
            blas::gemm(true, false, m, 2, rows, 1.0, X + b, n, ones_y.data(), rows, 0.0,
                       sums.data(), m);
            for (std::size_t j = 0; j < m; ++j) {
                g[j * d + m] = sums[j];
                rhs[j] = sums[m + j];
            }
            g[m * d + m] = static_cast<double>(rows);
            double y_sum = 0.0;
            for (std::size_t i = 0; i < rows; ++i) y_sum += y[b + i];
            rhs[m] = y_sum;
        }
    });
    G.assign(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(d * d));
    r.assign(partial.begin() + static_cast<std::ptrdiff_t>(d * d),
             partial.begin() + static_cast<std::ptrdiff_t>(stride));
    for (std::size_t c = 1; c < chunks; ++c) {
        const double* g = partial.data() + c * stride;
        for (std::size_t k = 0; k < d * d; ++k) G[k] += g[k];
        for (std::size_t k = 0; k < d; ++k) r[k] += g[d * d + k];
    }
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
    if (X.columns_contiguous()) {
        const std::size_t lda = m == 1 ? n : static_cast<std::size_t>(X.col_stride());
        rows_times(n, m, X.data(), lda, weights.data(), 1.0, out.data());
    } else if (X.rows_contiguous() && (n == 1 || X.row_stride() > 0)) {
        // Row-major X is the column-major m x n matrix X^T; each chunk of rows is a block of
        // its columns, and each prediction one whole dot product within a chunk.
        const std::size_t lda = n == 1 ? m : static_cast<std::size_t>(X.row_stride());
        for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
            blas::gemv_t(m, end - begin, 1.0, X.data() + begin * lda, lda, weights.data(), 1.0,
                         out.data() + begin);
        });
    } else {
        const std::vector<double> columns = to_column_major(X);
        rows_times(n, m, columns.data(), n, weights.data(), 1.0, out.data());
    }
    return out;
}

}  // namespace tessark
