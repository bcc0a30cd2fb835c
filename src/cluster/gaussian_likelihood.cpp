#include "cluster/gaussian_likelihood.hpp"

#include <cmath>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Samples per block: their centred rows and products with P stay in cache.
constexpr std::size_t kRows = 256;

}  // namespace

std::vector<double> gaussian_log_likelihood(const MatrixView& X, const std::vector<double>& mean,
                                            const std::vector<double>& precision, double log_det) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    if (mean.size() != m || precision.size() != m * m)
        throw std::invalid_argument("the mean and precision must match the features of X");
    const double constant = -0.5 * (static_cast<double>(m) * std::log(2.0 * M_PI) - log_det);
    std::vector<double> out(n);
    if (n == 0 || m == 0) {
        for (double& v : out) v = constant;
        return out;
    }
    // Each block's product is one small BLAS call inside a parallel loop.
    const blas::SingleThreaded single_threaded_blas;
    parallel_for(0, (n + kRows - 1) / kRows, 1, [&](std::size_t first, std::size_t last) {
        std::vector<double> rows(kRows * m);
        std::vector<double> product(kRows * m);
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t begin = b * kRows;
            const std::size_t count = std::min(kRows, n - begin);
            // Row s of the block (centred) at rows[s * m]: column s of an m x count matrix.
            gather_row_block(X, mean.data(), begin, count, m, rows.data());
            blas::gemm(false, false, m, count, m, 1.0, precision.data(), m, rows.data(), m, 0.0,
                       product.data(), m);
            for (std::size_t s = 0; s < count; ++s) {
                const double* r = rows.data() + s * m;
                const double* p = product.data() + s * m;
                double quadratic = 0.0;
                for (std::size_t j = 0; j < m; ++j) quadratic += r[j] * p[j];
                out[begin + s] = constant - 0.5 * quadratic;
            }
        }
    });
    return out;
}

}  // namespace tessark
