/*
 * Checks products and sums over compressed sparse matrices against plain loops over the same
 * matrix held dense. A seeded generator fills a row-major array, Compressed turns it into value,
 * index and offset arrays along rows or columns, and its view hands these to the functions under
 * test. The first test repeats this for both axes, two index widths and two value types on whole
 * numbers. The second compares a one-thread run with a default one on real values, and the last
 * covers a matrix that stores nothing.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/sparse_products.hpp"

namespace tessark {
namespace {

// A random n x m matrix with about a fifth of its entries stored, dense (row-major) and
// compressed along either axis with either index width. Values are small integers, so that
// every sum below is exact in any order and the products must match plain loops exactly.
template <typename T, typename Index>
struct Compressed {
    std::vector<T> values;
    std::vector<Index> indices;
    // Holds one entry more than there are lines: line l owns positions offsets[l] up to, but not
    // including, offsets[l + 1], so an empty line repeats the previous offset. The 2 x 2 matrix
    // {0, 5, 0, 0} by rows gives values {5}, indices {1} and offsets {0, 1, 1}.
    std::vector<Index> offsets;

    Compressed(const std::vector<double>& dense, std::size_t n, std::size_t m, bool rows) {
        const std::size_t lines = rows ? n : m;
        const std::size_t across = rows ? m : n;
        offsets.push_back(0);
        for (std::size_t l = 0; l < lines; ++l) {
            for (std::size_t c = 0; c < across; ++c) {
                // The dense array is row-major for either axis, so only the roles of l and c swap:
                // by columns with m = 300, l = 2 and c = 5 read dense[5 * 300 + 2]. The inner loop
                // ascends, which leaves the indices within a line sorted.
                const double v = rows ? dense[l * m + c] : dense[c * m + l];
                if (v != 0.0) {
                    values.push_back(T(v));
                    indices.push_back(Index(c));
                }
            }
            offsets.push_back(Index(values.size()));
        }
    }
    // Passes pointers into this object's vectors, so the object must stay alive and unchanged
    // while the view is in use. The last field is true for 64-bit indices.
    SparseView<T> view(std::size_t n, std::size_t m, bool rows) const {
        return {n,
                m,
                rows ? CompressedAxis::rows : CompressedAxis::columns,
                values.data(),
                indices.data(),
                offsets.data(),
                sizeof(Index) == 8};
    }
};

std::vector<double> random_dense(std::size_t n, std::size_t m, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> keep(0, 4);
    std::uniform_int_distribution<int> value(-6, 6);
    std::vector<double> dense(n * m, 0.0);
    // A kept entry may itself draw 0 and is then not stored, so the stored share is nearer 0.2 *
    // 12 / 13.
    for (double& v : dense) v = keep(rng) == 0 ? double(value(rng)) : 0.0;
    return dense;
}

template <typename T, typename Index>
void check_against_dense(bool rows) {
    // Wide enough that the positions across split between several tasks.
    const std::size_t n = 700, m = 300, K = 3;
    const std::vector<double> dense = random_dense(n, m, 7);
    const Compressed<T, Index> stored(dense, n, m, rows);
    const SparseView<T> X = stored.view(n, m, rows);
    // A fatal failure returns from this helper only; the calling test goes on with its next
    // combination.
    ASSERT_EQ(X.stored(), stored.values.size());

    std::vector<double> B(m * K), A(n * K);
    // The cast comes before the subtraction because i % 7 is unsigned and would wrap below 3.
    // Entries run from -3 to 3 and matrix values reach 6, so a product entry stays within 300 * 6
    // * 3 = 5400.
    for (std::size_t i = 0; i < B.size(); ++i) B[i] = double(int(i % 7) - 3);
    for (std::size_t i = 0; i < A.size(); ++i) A[i] = double(int(i % 5) - 2);
    std::vector<double> weights(n);
    for (std::size_t i = 0; i < n; ++i) weights[i] = double(i % 4);

    const std::size_t ld = K + 2;  // padding columns stay untouched
    std::vector<double> XB(n * ld, 99.0), XtA(m * ld, 99.0);
    sparse_times(X, B.data(), K, K, XB.data(), ld);
    sparse_transpose_times(X, A.data(), K, K, XtA.data(), ld);
    const std::vector<double> row_squares = sparse_row_sums(X, true);
    const std::vector<double> column_sums = sparse_column_sums(X, weights.data(), false);
    const std::vector<double> column_squares = sparse_column_sums(X, nullptr, true);

    for (std::size_t i = 0; i < n; ++i) {
        double squares = 0.0;
        for (std::size_t j = 0; j < m; ++j) squares += dense[i * m + j] * dense[i * m + j];
        EXPECT_EQ(row_squares[i], squares);
        for (std::size_t k = 0; k < K; ++k) {
            double expected = 0.0;
            for (std::size_t j = 0; j < m; ++j) expected += dense[i * m + j] * B[j * K + k];
            EXPECT_EQ(XB[i * ld + k], expected) << i << "," << k;
        }
        EXPECT_EQ(XB[i * ld + K], 99.0);
    }
    for (std::size_t j = 0; j < m; ++j) {
        double sum = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += dense[i * m + j] * weights[i];
            squares += dense[i * m + j] * dense[i * m + j];
        }
        EXPECT_EQ(column_sums[j], sum);
        EXPECT_EQ(column_squares[j], squares);
        for (std::size_t k = 0; k < K; ++k) {
            double expected = 0.0;
            for (std::size_t i = 0; i < n; ++i) expected += dense[i * m + j] * A[i * K + k];
            EXPECT_EQ(XtA[j * ld + k], expected) << j << "," << k;
        }
    }

    // A block of rows made dense, starting and ending inside the matrix.
    const std::size_t first = 123, count = 77, row_ld = m + 1;
    std::vector<double> block(count * row_ld, 99.0);
    sparse_dense_rows(X, first, count, block.data(), row_ld);
    for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t j = 0; j < m; ++j)
            EXPECT_EQ(block[s * row_ld + j], dense[(first + s) * m + j]);
        EXPECT_EQ(block[s * row_ld + m], 99.0);
    }
}

TEST(SparseProducts, MatchDenseLoopsForEveryCompressionIndexWidthAndValueType) {
    for (const bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "compressed rows" : "compressed columns");
        check_against_dense<double, std::int32_t>(rows);
        check_against_dense<double, std::int64_t>(rows);
        check_against_dense<float, std::int32_t>(rows);
        check_against_dense<float, std::int64_t>(rows);
    }
}

TEST(SparseProducts, AreTheSameOnOneThreadAsOnMany) {
    // Real values, so that a changed order of summation would show in the last bits.
    const std::size_t n = 900, m = 400;
    std::vector<double> dense = random_dense(n, m, 11);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    // Zeros stay zero, so the noise changes the stored values but not the zero positions.
    for (double& v : dense) v = v == 0.0 ? 0.0 : v + noise(rng);
    std::vector<double> A(n), B(m);
    for (double& a : A) a = noise(rng);
    for (double& b : B) b = noise(rng);
    for (const bool rows : {true, false}) {
        const Compressed<double, std::int32_t> stored(dense, n, m, rows);
        const SparseView<double> X = stored.view(n, m, rows);
        const auto products = [&] {
            // One buffer holds both results, the n = 900 row entries first and the m = 400 column
            // entries after them, so a single comparison covers both products.
            std::vector<double> out(n + m);
            sparse_times(X, B.data(), 1, 1, out.data(), 1);
            sparse_transpose_times(X, A.data(), 1, 1, out.data() + n, 1);
            return out;
        };
        std::vector<double> single;
        // An arena of one slot keeps the parallel work on a single thread, while the call below
        // runs with the default concurrency.
        tbb::task_arena(1).execute([&] { single = products(); });
        EXPECT_EQ(single, products());
    }
}

TEST(SparseProducts, EmptyMatrixAndEmptyLines) {
    const std::vector<double> values;
    // Five rows need six offsets; all are 0, so each row spans no entries.
    const std::vector<std::int32_t> indices, offsets(6, 0);
    const SparseView<double> X(5, 3, CompressedAxis::rows, values.data(), indices.data(),
                               offsets.data(), false);
    // The outputs start at 1.0, so the expected zeros must be written by the products; adding onto
    // old contents would leave ones.
    std::vector<double> out(5, 1.0), B(3, 1.0), Xt(3, 1.0);
    sparse_times(X, B.data(), 1, 1, out.data(), 1);
    sparse_transpose_times(X, out.data(), 1, 1, Xt.data(), 1);
    EXPECT_EQ(out, std::vector<double>(5, 0.0));
    EXPECT_EQ(Xt, std::vector<double>(3, 0.0));
    EXPECT_EQ(sparse_row_sums(X, false), std::vector<double>(5, 0.0));
}

}  // namespace
}  // namespace tessark
