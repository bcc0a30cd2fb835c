/*
 * Checks the sparse products and solvers against dense arithmetic on the same matrix. A seeded
 * fixture keeps each matrix both dense and compressed; the code under test gets the compressed
 * view, while the expected values come from plain loops or from a dense solver on explicitly
 * centred columns. The sparse solvers receive the column means separately, so the comparisons also
 * cover centring that is never written into the stored values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/sparse_vector_products.hpp"
#include "linear/coordinate_descent.hpp"
#include "linear/least_squares_solve.hpp"
#include "linear/ridge_conjugate_gradient.hpp"

namespace tessark {
namespace {

// An n x m matrix with about a quarter of its entries stored, row-major when dense, and
// its compressed form along either axis (32-bit indices).
struct Sparse {
    std::size_t n;
    std::size_t m;
    std::vector<double> dense;
    std::vector<double> values;
    std::vector<std::int32_t> indices;
    // Line l, a row or a column depending on the axis, occupies values[offsets[l]] up to but not
    // including values[offsets[l + 1]]. There is one more offset than there are lines.
    std::vector<std::int32_t> offsets;
    bool rows;

    Sparse(std::size_t n_, std::size_t m_, bool rows_, unsigned seed)
        : n(n_), m(m_), dense(n_ * m_, 0.0), rows(rows_) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> keep(0, 3);
        std::normal_distribution<double> value(1.0, 2.0);
        // The dense matrix is filled before the axis is looked at, so one seed and size give the
        // same matrix in either compression.
        for (double& v : dense) v = keep(rng) == 0 ? value(rng) : 0.0;
        const std::size_t lines = rows ? n : m;
        const std::size_t across = rows ? m : n;
        offsets.push_back(0);
        for (std::size_t l = 0; l < lines; ++l) {
            for (std::size_t c = 0; c < across; ++c) {
                // The dense form is row-major in both cases, so compressing by columns reads it
                // with a stride of m.
                const double v = rows ? dense[l * m + c] : dense[c * m + l];
                if (v != 0.0) {
                    values.push_back(v);
                    indices.push_back(std::int32_t(c));
                }
            }
            // A line with nothing stored repeats the previous offset: lines with 2, 0 and 1
            // entries give 0, 2, 2, 3.
            offsets.push_back(std::int32_t(values.size()));
        }
    }

    // The view is built from pointers into this object's vectors, so the object must outlive its
    // use and the vectors must not grow meanwhile.
    SparseView<double> view() const {
        return {n,
                m,
                rows ? CompressedAxis::rows : CompressedAxis::columns,
                values.data(),
                indices.data(),
                offsets.data(),
                false};
    }

    std::vector<double> means() const {
        std::vector<double> mu(m, 0.0);
        // The unstored zeros count too: the divisor is n, not the number of stored entries.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < m; ++j) mu[j] += dense[i * m + j] / double(n);
        return mu;
    }

    // (X - 1 mu^T) scaled by row_scale, column-major.
    std::vector<double> centred_columns(const std::vector<double>& mu,
                                        const std::vector<double>& row_scale) const {
        // Centring turns each zero into -mu[j], scaled by its row, so the result has to be dense.
        std::vector<double> columns(n * m);
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i < n; ++i)
                columns[j * n + i] = (dense[i * m + j] - mu[j]) * row_scale[i];
        return columns;
    }
};

std::vector<double> random_vector(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> value(0.0, 1.0);
    std::vector<double> v(size);
    for (double& x : v) x = value(rng);
    return v;
}

TEST(SparseVectorProducts, MatchDenseProductsForBothCompressions) {
    // The two compressions walk the entries differently: one line of compressed rows gives a whole
    // entry of Xv, while compressed columns spread each entry of v over many rows. The transposed
    // product reverses these roles.
    for (const bool rows : {true, false}) {
        const Sparse X(300, 70, rows, 1);
        const std::vector<double> v = random_vector(X.m, 2);
        const std::vector<double> u = random_vector(X.n, 3);
        std::vector<double> Xv(X.n);
        std::vector<double> Xtu(X.m);
        sparse_times_vector(X.view(), v.data(), Xv.data());
        sparse_transpose_times_vector(X.view(), u.data(), Xtu.data());
        for (std::size_t i = 0; i < X.n; ++i) {
            double expected = 0.0;
            for (std::size_t j = 0; j < X.m; ++j) expected += X.dense[i * X.m + j] * v[j];
            EXPECT_NEAR(Xv[i], expected, 1e-12);
        }
        for (std::size_t j = 0; j < X.m; ++j) {
            double expected = 0.0;
            for (std::size_t i = 0; i < X.n; ++i) expected += X.dense[i * X.m + j] * u[i];
            EXPECT_NEAR(Xtu[j], expected, 1e-12);
        }
    }
}

TEST(SparseCoordinateDescent, IsTheDescentOnTheCentredWeightedColumns) {
    const Sparse X(200, 25, false, 4);
    const std::vector<double> mu = X.means();
    std::vector<double> y = random_vector(X.n, 5);
    std::vector<double> weights(X.n);
    std::vector<double> scale(X.n);
    for (std::size_t i = 0; i < X.n; ++i) {
        weights[i] = double(1 + i % 3);
        // Multiplying a row and its target by the square root of the weight multiplies its squared
        // residual by the weight, so the dense solver needs no weights of its own.
        scale[i] = std::sqrt(weights[i]);
    }
    cd::Settings settings;
    settings.l1 = 3.0;
    // A positive l2 makes the minimum unique, which lets the two coefficient vectors be compared
    // directly.
    settings.l2 = 0.5;
    settings.max_iter = 10000;
    // The stopping tolerances are far below the 1e-9 allowed in the comparison, so the result does
    // not hinge on where each descent stops.
    settings.step_tol = 1e-12;
    settings.gap_tol = 1e-12;
    const cd::Result sparse = cd::descend_sparse_columns(
        X.view(), mu.data(), weights.data(), y.data(), std::vector<double>(X.m, 0.0), settings);
    const std::vector<double> columns = X.centred_columns(mu, scale);
    std::vector<double> scaled_y(X.n);
    for (std::size_t i = 0; i < X.n; ++i) scaled_y[i] = y[i] * scale[i];
    const cd::Result dense = cd::descend_columns(columns.data(), X.n, X.m, scaled_y.data(),
                                                 std::vector<double>(X.m, 0.0), settings);
    // Convergence is asserted first, since a run cut off by max_iter would say nothing about the
    // minimum.
    ASSERT_TRUE(sparse.converged);
    ASSERT_TRUE(dense.converged);
    for (std::size_t j = 0; j < X.m; ++j) EXPECT_NEAR(sparse.w[j], dense.w[j], 1e-9);
}

TEST(SparseCoordinateDescent, RefusesCompressedRows) {
    const Sparse X(10, 4, true, 6);
    const std::vector<double> y(X.n, 1.0);
    EXPECT_THROW(cd::descend_sparse_columns(X.view(), nullptr, nullptr, y.data(),
                                            std::vector<double>(X.m, 0.0), cd::Settings{}),
                 std::invalid_argument);
}

TEST(RidgeConjugateGradient, ReachesTheDirectRidgeAndMinimumNormSolutions) {
    // Wide: alpha = 0 has many solutions, of which conjugate gradients from zero reach
    // the minimum-norm one.
    for (const bool rows : {true, false}) {
        const Sparse X(40, 90, rows, 7);
        const std::vector<double> mu = X.means();
        // The targets are not centred. That does not matter, because each centred column sums to
        // zero up to rounding, so a constant added to y leaves X^T y unchanged.
        const std::vector<double> y = random_vector(X.n, 8);
        for (const double alpha : {0.0, 2.5}) {
            // The null weights correspond to the unit row scale used for the dense columns below.
            const ConjugateGradientResult cg = ridge_conjugate_gradient(
                X.view(), mu.data(), nullptr, y.data(), alpha, 1e-13, 5000);
            const std::vector<double> columns =
                X.centred_columns(mu, std::vector<double>(X.n, 1.0));
            // The direct solver sees ordinary dense columns that are already centred, so it serves
            // as a reference for both values of alpha. With alpha = 2.5 the solution is unique;
            // with alpha = 0 the match requires both solvers to pick the minimum-norm one.
            const std::vector<double> direct = ridge_coefficients(
                MatrixView::column_major(columns.data(), X.n, X.m), nullptr, y, {alpha});
            ASSERT_TRUE(cg.converged);
            for (std::size_t j = 0; j < X.m; ++j) EXPECT_NEAR(cg.w[j], direct[j], 1e-8);
        }
    }
}

}  // namespace
}  // namespace tessark
