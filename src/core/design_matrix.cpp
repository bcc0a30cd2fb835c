#include "core/design_matrix.hpp"

#include <algorithm>
#include <cstring>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {

void fill_design_matrix(const double* X, std::size_t n, std::size_t m, double* out,
                        bool parallel) {
    const auto copy_columns = [=](std::size_t first, std::size_t last) {
        if (n > 0 && last > first) std::memcpy(out + first * n, X + first * n, (last - first) * n * sizeof(double));
    };
    if (parallel) {
        parallel_for(0, m, 1, copy_columns);
    } else {
        for (std::size_t j = 0; j < m; ++j) copy_columns(j, j + 1);
    }
    std::fill(out + m * n, out + (m + 1) * n, 1.0);
}

void normal_equations(const double* X, const double* y, std::size_t n, std::size_t m,
                      std::vector<double>& G, std::vector<double>& r) {
    const std::size_t d = m + 1;
    G.assign(d * d, 0.0);
    r.assign(d, 0.0);
    // Feature block X^T X.
    blas::syrk_lower_t(n, m, 1.0, X, n, 0.0, G.data(), d);
    // Bias row of the lower triangle: column sums of X, then n itself.
    const std::vector<double> ones(n, 1.0);
    std::vector<double> column_sums(m, 0.0);
    blas::gemv_t(n, m, 1.0, X, n, ones.data(), 0.0, column_sums.data());
    for (std::size_t j = 0; j < m; ++j) G[j * d + m] = column_sums[j];
    G[m * d + m] = static_cast<double>(n);
    blas::gemv_t(n, m, 1.0, X, n, y, 0.0, r.data());
    r[m] = blas::dot(n, ones.data(), y);
}

std::vector<double> linear_predict(const double* X, std::size_t n, std::size_t m,
                                   const std::vector<double>& weights, double bias) {
    std::vector<double> out(n, bias);
    blas::gemv(n, m, 1.0, X, n, weights.data(), 1.0, out.data());
    return out;
}

}  // namespace tessark
