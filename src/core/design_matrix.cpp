#include "core/design_matrix.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/blas.hpp"
#include "core/ordered_sum.hpp"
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

namespace {

// Rows per chunk of the normal equations: a chunk of X stays in a core's cache between
// the rank-k update and the product with [1 y] that reads it again. At 256 KB it stays
// in the second-level cache beside the rank-k update's own packed copy of it; chunks of
// 1 MB and more measured 15-30% slower.
std::size_t normal_chunk_rows(std::size_t m) {
    constexpr std::size_t kChunkBytes = std::size_t(1) << 18;
    return std::max<std::size_t>(64, std::min<std::size_t>(8192, kChunkBytes / (8 * m)));
}

// Adds rows [b, b + rows) of A^T A and A^T y to g (d x d, lower triangle) and rhs (d). The
// chunk's feature values are `chunk` as a BLAS operand: rows x m, or m x rows when
// transposed. ones_y holds rows ones followed by the chunk's rows targets; sums takes
// 2 m values.
void add_chunk(const double* chunk, std::size_t ld, bool transposed, std::size_t rows,
               std::size_t m, const double* ones_y, double* sums, double* g, double* rhs) {
    const std::size_t d = m + 1;
    if (m > 0 && transposed) {
        blas::syrk_lower_n(rows, m, 1.0, chunk, ld, 1.0, g, d);
        blas::gemm(false, false, m, 2, rows, 1.0, chunk, ld, ones_y, rows, 0.0, sums, m);
    } else if (m > 0) {
        blas::syrk_lower_t(rows, m, 1.0, chunk, ld, 1.0, g, d);
        blas::gemm(true, false, m, 2, rows, 1.0, chunk, ld, ones_y, rows, 0.0, sums, m);
    }
    // The bias row of the lower triangle, then X^T y, the bias entries last.
    for (std::size_t j = 0; j < m; ++j) {
        g[j * d + m] += sums[j];
        rhs[j] += sums[m + j];
    }
    g[m * d + m] += static_cast<double>(rows);
    double y_sum = 0.0;
    for (std::size_t i = 0; i < rows; ++i) y_sum += ones_y[rows + i];
    rhs[m] += y_sum;
}

}  // namespace

void normal_equations(const MatrixView& X, const double* y, std::vector<double>& G,
                      std::vector<double>& r, const double* shift) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const std::size_t d = m + 1;
    const std::size_t chunk_rows = normal_chunk_rows(std::max<std::size_t>(m, 1));
    const BlasOperand in_place = shift == nullptr ? blas_operand(X) : BlasOperand{};
    GroupedSum sum(n, chunk_rows, d * d + d);
    const blas::SingleThreaded single_threaded_blas;
    // Scratch of one group, made by the task that runs it: [1 y], the chunk's column sums
    // and X^T y, and for layouts BLAS cannot read, the chunk gathered column by column.
    struct Scratch {
        std::vector<double> ones_y, sums, gathered;
    };
    std::vector<Scratch> scratch(sum.groups());
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        const std::size_t rows = end - begin;
        if (rows == 0) return;
        Scratch& s = scratch[group];
        s.ones_y.resize(2 * std::min(n, chunk_rows));
        s.sums.resize(2 * m);
        std::fill(s.ones_y.begin(), s.ones_y.begin() + std::ptrdiff_t(rows), 1.0);
        std::copy(y + begin, y + end, s.ones_y.begin() + std::ptrdiff_t(rows));
        double* g = sum.partial(group);
        if (in_place.valid) {
            const std::size_t offset = in_place.transposed ? begin * in_place.ld : begin;
            add_chunk(in_place.data + offset, in_place.ld, in_place.transposed, rows, m,
                      s.ones_y.data(), s.sums.data(), g, g + d * d);
        } else if (shift != nullptr) {
            s.gathered.resize(std::min(n, chunk_rows) * m);
            const bool by_rows = gather_centred_block(X, shift, begin, rows, s.gathered.data());
            add_chunk(s.gathered.data(), by_rows ? m : rows, by_rows, rows, m, s.ones_y.data(),
                      s.sums.data(), g, g + d * d);
        } else {
            s.gathered.resize(std::min(n, chunk_rows) * m);
            for (std::size_t j = 0; j < m; ++j) {
                for (std::size_t i = 0; i < rows; ++i) s.gathered[j * rows + i] = X(begin + i, j);
            }
            add_chunk(s.gathered.data(), rows, false, rows, m, s.ones_y.data(), s.sums.data(), g,
                      g + d * d);
        }
    });
    std::vector<double> total = sum.total();
    r.assign(total.begin() + std::ptrdiff_t(d * d), total.end());
    total.resize(d * d);
    G = std::move(total);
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
