/*
 * Reduces a block of rows to column means and centred cross products, and solves the dense systems
 * built from such sums. Dense input is centred while it is accumulated; sparse input is multiplied
 * raw and corrected afterwards. Both solves take their matrix by value because LAPACK works in
 * place on it.
 */
#include "core/summaries.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/column_means.hpp"
#include "core/gram.hpp"
#include "core/lapack.hpp"
#include "core/sparse_products.hpp"

namespace tessark {
void symmetric_from_lower(std::vector<double>& S, std::size_t d) {
    for (std::size_t j = 0; j < d; ++j) {
        // Entry (i, j) lies at j * d + i: with d = 3, S[2] is copied to S[6].
        for (std::size_t i = j + 1; i < d; ++i) S[i * d + j] = S[j * d + i];
    }
}

ColumnMoments column_moments(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    ColumnMoments out{std::vector<double>(m, 0.0), std::vector<double>(m * m, 0.0)};
    if (n == 0 || m == 0) return out;
    out.mean = column_means(X);
    out.scatter = augmented_gram(X, out.mean.data(), {});
    symmetric_from_lower(out.scatter, m);
    return out;
}

namespace {

template <typename T>
ColumnMoments sparse_column_moments(const SparseView<T>& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    ColumnMoments out{std::vector<double>(m, 0.0), std::vector<double>(m * m, 0.0)};
    // Without rows the division by count below would turn the zero means into NaN.
    if (n == 0 || m == 0) return out;
    out.mean = sparse_column_sums(X, nullptr, false);
    const double count = static_cast<double>(n);
    for (double& v : out.mean) v /= count;
    out.scatter = sparse_gram(X);
    // For one column holding 1 and 3, the raw product is 10 and the mean 2, leaving 10 - 2 * 4 =
    // 2. The loop covers both triangles and nothing mirrors them later, so sparse_gram must fill
    // both.
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = 0; b < m; ++b)
            out.scatter[a * m + b] -= count * out.mean[a] * out.mean[b];
    }
    return out;
}

}  // namespace

ColumnMoments column_moments(const SparseView<double>& X) { return sparse_column_moments(X); }

ColumnMoments column_moments(const SparseView<float>& X) { return sparse_column_moments(X); }

std::vector<double> solve_normal_equations(std::vector<double> G, std::vector<double> r,
                                           double lambda, std::size_t penalised) {
    const std::size_t d = r.size();
    if (G.size() != d * d) throw std::invalid_argument("G must be a square matrix matching r");
    // Diagonal entries lie d + 1 apart: d = 3 and penalised = 2 shift G[0] and G[4] but leave
    // G[8]. The min keeps a larger penalised inside G.
    for (std::size_t k = 0; k < std::min(penalised, d); ++k) G[k * (d + 1)] += lambda;
    lapack::check(lapack::cholesky(d, G.data()),
                  "Cholesky factorization failed: the normal equations are singular");
    // Needs the factor that the previous call left in G; the solution replaces r.
    lapack::check(lapack::cholesky_solve(d, G.data(), r.data()),
                  "Solving the normal equations failed");
    return r;
}

EigenPairs leading_eigenpairs(std::vector<double> A, std::size_t m, std::size_t k) {
    if (A.size() != m * m) throw std::invalid_argument("V must be a square matrix");
    if (k > m) throw std::invalid_argument("n_components must not exceed m");
    std::vector<double> w(m);
    if (m > 0) {
        lapack::check(lapack::symmetric_eigenvectors(m, A.data(), w.data()),
                      "Eigen decomposition failed");
    }
    EigenPairs out{std::vector<double>(k), std::vector<double>(k * m)};
    for (std::size_t c = 0; c < k; ++c) {
        // With m = 5 and k = 2 this reads vectors 4, then 3; k <= m keeps the unsigned index from
        // wrapping.
        const std::size_t src = m - 1 - c;  // ascending order from the solver
        out.values[c] = w[src];
        std::copy(A.begin() + static_cast<std::ptrdiff_t>(src * m),
                  A.begin() + static_cast<std::ptrdiff_t>((src + 1) * m),
                  out.vectors.begin() + static_cast<std::ptrdiff_t>(c * m));
    }
    return out;
}

}  // namespace tessark
