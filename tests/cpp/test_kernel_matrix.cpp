/*
 * Checks KernelMatrix against kernel values computed straight from the formulas. For each kernel
 * kind, one matrix is built from column-major samples, then its entries, its diagonal, blocks of
 * chosen samples, sums of columns and a full product are compared in turn. Further tests cover
 * kernel names, the error for an unsupported kind, and building into storage that an earlier
 * matrix has used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/large_buffer.hpp"
#include "svm/kernel_matrix.hpp"

namespace tessark {
namespace {

// Computes both the dot product and the squared distance of samples i and j, then uses the one the
// kind needs. Any kind other than Rbf and Poly falls through to the plain dot product.
double direct_kernel(const KernelParams& p, const std::vector<double>& X, std::size_t n,
                     std::size_t m, std::size_t i, std::size_t j) {
    double dot = 0.0;
    double dist = 0.0;
    for (std::size_t d = 0; d < m; ++d) {
        dot += X[i + d * n] * X[j + d * n];
        const double diff = X[i + d * n] - X[j + d * n];
        dist += diff * diff;
    }
    if (p.kind == KernelKind::Rbf) return std::exp(-p.gamma * dist);
    if (p.kind == KernelKind::Poly) return std::pow(dot + p.coef0, p.degree);
    return dot;
}

// n = 150 spans several mirror tiles, including a partial one.
TEST(KernelMatrix, EntriesRowsAndProductsMatchTheDirectFormulas) {
    const std::size_t n = 150;
    const std::size_t m = 4;
    std::mt19937 engine(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> X(n * m);
    for (double& v : X) v = normal(engine);
    std::vector<double> c(n);
    // Every third coefficient is exactly 0, so the product is tested with zero and nonzero entries
    // mixed.
    for (std::size_t i = 0; i < n; ++i) c[i] = i % 3 == 0 ? 0.0 : normal(engine);

    for (const KernelKind kind : {KernelKind::Linear, KernelKind::Poly, KernelKind::Rbf}) {
        KernelParams p;
        p.kind = kind;
        p.gamma = 0.3;
        p.coef0 = 0.5;
        p.degree = 3.0;
        const KernelMatrix K(X, n, m, p);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(K.diagonal(i), direct_kernel(p, X, n, m, i, i), 1e-11);
            for (std::size_t j = 0; j < n; ++j) {
                ASSERT_NEAR(K(i, j), direct_kernel(p, X, n, m, i, j), 1e-11) << i << " " << j;
                // Symmetry must hold to the last bit, a stricter demand than the tolerance against
                // the formula.
                ASSERT_EQ(K(i, j), K(j, i));
            }
        }
        // A block of listed samples (repeats and any order) and a combination of columns.
        const std::vector<std::size_t> B = {7, 120, 0, 149, 7, 63};
        const std::size_t q = B.size();
        std::vector<double> block(q * q);
        K.block(B, block.data());
        // Sample 7 is listed twice, so its coefficients 0.5 and 0.25 must add up to 0.75; sample 0
        // gets coefficient 0.
        std::vector<double> coef = {0.5, -1.0, 0.0, 2.0, 0.25, -0.75};
        // Starting from 1.0 and not 0 shows that add_columns adds to what is there and does not
        // overwrite it.
        std::vector<double> combined(n, 1.0);
        K.add_columns(B, coef.data(), combined.data());
        for (std::size_t a = 0; a < q; ++a) {
            for (std::size_t b = 0; b < q; ++b) {
                EXPECT_NEAR(block[a + b * q], direct_kernel(p, X, n, m, B[a], B[b]), 1e-11);
                EXPECT_EQ(block[a + b * q], block[b + a * q]);
            }
        }
        for (std::size_t l = 0; l < n; ++l) {
            double expected = 1.0;
            for (std::size_t b = 0; b < q; ++b) {
                expected += coef[b] * direct_kernel(p, X, n, m, B[b], l);
            }
            EXPECT_NEAR(combined[l], expected, 1e-10);
        }
        std::vector<double> Kc(n);
        K.multiply(c.data(), Kc.data());
        for (std::size_t l = 0; l < n; ++l) {
            double expected = 0.0;
            // The expected product uses the matrix's own entries, already checked above, so a
            // failure here points to multiply itself.
            for (std::size_t i = 0; i < n; ++i) expected += c[i] * K(i, l);
            EXPECT_NEAR(Kc[l], expected, 1e-9);
        }
    }
}

TEST(KernelMatrix, KernelNamesAndUnsupportedText) {
    EXPECT_EQ(kernel_kind("linear"), KernelKind::Linear);
    EXPECT_EQ(kernel_kind("poly"), KernelKind::Poly);
    EXPECT_EQ(kernel_kind("rbf"), KernelKind::Rbf);
    // Names are matched with their case: the upper-case form is not accepted.
    EXPECT_EQ(kernel_kind("RBF"), KernelKind::Unsupported);
    const std::vector<double> X(6, 1.0);
    KernelParams p;
    p.kind = KernelKind::Unsupported;
    // A try block and not EXPECT_THROW, because the message text is checked too.
    try {
        const KernelMatrix K(X, 3, 2, p);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported kernel type");
    }
}

// A cache built into storage left over from a larger build equals a fresh one.
TEST(KernelMatrix, ReusedStorageGivesTheSameCache) {
    std::mt19937 engine(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    KernelParams p;
    p.kind = KernelKind::Rbf;
    p.gamma = 0.2;
    LargeBuffer storage;
    // Going from 90 to 40 and back to 90 makes the small matrix use storage still holding the
    // larger one's data, then grows it again. New samples are drawn each time, so stale values
    // would not match.
    for (const std::size_t n : {std::size_t{90}, std::size_t{40}, std::size_t{90}}) {
        const std::size_t m = 3;
        std::vector<double> X(n * m);
        for (double& v : X) v = normal(engine);
        // storage is declared outside the loop and outlives each matrix built in it. This one is
        // destroyed before the next pass uses the storage again.
        const KernelMatrix reused(X, n, m, p, storage);
        const KernelMatrix fresh(X, n, m, p);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(reused(i, j), fresh(i, j));
        }
    }
}

}  // namespace
}  // namespace tessark
