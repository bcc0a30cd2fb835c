// The class log-loss and the classifier outputs give the dense float64 numbers on every
// other input: sparse rows or columns of doubles or floats, and dense floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/sparse_products.hpp"
#include "core/sparse_row_groups.hpp"
#include "linear/class_log_loss.hpp"
#include "linear/class_scores.hpp"

namespace tessark {
namespace {

using Vec = std::vector<double>;

// n x m samples, about a third of them zero, with values exact in float; labels 0 ... K - 1.
struct Data {
    std::size_t n, m;
    Vec dense;  // row-major
    std::vector<float> dense_f;
    Vec labels;
    // Compressed rows and compressed columns, of doubles and of floats.
    Vec row_values, col_values;
    std::vector<float> row_values_f, col_values_f;
    std::vector<std::int32_t> row_indices, row_offsets, col_indices, col_offsets;

    // dense is filled first because the labels, the float copy and both compressed forms are read
    // off it.
    Data(std::size_t n_, std::size_t m_, std::size_t classes) : n(n_), m(m_), labels(n_) {
        dense.assign(n * m, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                // 7i + 3j leaves the same remainder by 3 as i does, so j drops out: rows 0, 3, 6,
                // ... are entirely zero. The compressed rows thus include empty lines, and every
                // column has gaps.
                if ((i * 7 + j * 3) % 3 == 0) continue;
                // An integer of at most 64 in size, over 32, is a multiple of 1/32 no larger than
                // 2, which a float holds exactly. For i = 1, j = 1, m = 9: sin 7 = 0.657, times 64
                // rounds to 42, and 42 / 32 = 1.3125.
                dense[i * m + j] = std::round(64.0 * std::sin(0.7 * double(i * m + j))) / 32.0;
            }
            labels[i] = double((i * 5 + (dense[i * m] > 0 ? 1 : 0)) % classes);
        }
        dense_f.assign(dense.begin(), dense.end());
        row_offsets.push_back(0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                // A value that was rounded to zero is dropped here too, so the stored entries are
                // exactly the nonzeros of dense.
                if (dense[i * m + j] == 0.0) continue;
                row_values.push_back(dense[i * m + j]);
                row_indices.push_back(std::int32_t(j));
            }
            // Pushed after each row, even an empty one: row i owns the entries from row_offsets[i]
            // up to row_offsets[i + 1], and the empty row 0 gives the offsets 0, 0.
            row_offsets.push_back(std::int32_t(row_values.size()));
        }
        col_offsets.push_back(0);
        // Having the columns on the outside keeps the row indices ascending within each column.
        for (std::size_t j = 0; j < m; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                if (dense[i * m + j] == 0.0) continue;
                col_values.push_back(dense[i * m + j]);
                col_indices.push_back(std::int32_t(i));
            }
            col_offsets.push_back(std::int32_t(col_values.size()));
        }
        // The float values keep the order of the doubles, so they share the same indices and
        // offsets.
        row_values_f.assign(row_values.begin(), row_values.end());
        col_values_f.assign(col_values.begin(), col_values.end());
    }

    std::vector<ClassInput> inputs() const {
        // The views are built on pointers into this object's vectors, so the Data has to outlive
        // the inputs. Dense doubles are left out because view() supplies them as the reference.
        return {
            FloatMatrixView(dense_f.data(), n, m, std::ptrdiff_t(m), 1),
            SparseView<double>(n, m, CompressedAxis::rows, row_values.data(), row_indices.data(),
                               row_offsets.data(), false),
            SparseView<double>(n, m, CompressedAxis::columns, col_values.data(), col_indices.data(),
                               col_offsets.data(), false),
            SparseView<float>(n, m, CompressedAxis::rows, row_values_f.data(), row_indices.data(),
                              row_offsets.data(), false),
            SparseView<float>(n, m, CompressedAxis::columns, col_values_f.data(),
                              col_indices.data(), col_offsets.data(), false),
        };
    }
    MatrixView view() const { return {dense.data(), n, m, std::ptrdiff_t(m), 1}; }
};

Vec point(std::size_t d, double scale) {
    Vec theta(d);
    for (std::size_t i = 0; i < d; ++i) theta[i] = scale * std::cos(0.9 * double(i) + 0.2);
    return theta;
}

void expect_near(const Vec& a, const Vec& b) {
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

class ClassLossInputs : public ::testing::TestWithParam<std::size_t> {};

// Value, gradient, Hessian products, the dense Hessian and the outputs of every input
// against those of the dense doubles, weighted, for 2000 samples (several chunks).
TEST_P(ClassLossInputs, GiveTheDenseNumbers) {
    const std::size_t classes = GetParam();
    const Data data(2000, 9, classes);
    const ClassLossShape shape{classes == 2 ? 1 : classes, true};
    Vec weights(data.n);
    // The weights run from 0.5 to 2.0 in steps of 0.25, so no row drops out.
    for (std::size_t i = 0; i < data.n; ++i) weights[i] = 0.5 + double(i % 7) / 4.0;
    ClassLogLoss reference(data.view(), data.labels, shape, 0.3, 1.0 / 2000.0, weights.data());
    const Vec theta = point(reference.size(), 0.5);
    const Vec v = point(reference.size(), -0.8);
    Vec grad, hv, hessian;
    const double value = reference.value_and_gradient(theta, grad);
    reference.hessian_vector_product(theta, v, hv);
    reference.dense_hessian(theta, hessian);
    // theta holds m + 1 = 10 numbers per score: the nine weights and the intercept.
    const ClassCoefficients coef{theta.data(), data.m + 1, shape.n_scores, true};
    // The binomial model has one score but two output columns, so its buffer is 2000 * 2, not 2000
    // * 1.
    const std::size_t width = std::max<std::size_t>(shape.n_scores, 2);
    Vec proba(data.n * width);
    ASSERT_TRUE(class_outputs(data.view(), coef, true, proba.data()));
    for (const ClassInput& input : data.inputs()) {
        ClassLogLoss loss(input, data.labels, shape, 0.3, 1.0 / 2000.0, weights.data());
        Vec g, h, H;
        EXPECT_NEAR(loss.value_and_gradient(theta, g), value, 1e-12);
        EXPECT_NEAR(loss.value(theta), value, 1e-12);
        loss.hessian_vector_product(theta, v, h);
        loss.dense_hessian(theta, H);
        expect_near(g, grad);
        expect_near(h, hv);
        expect_near(H, hessian);
        Vec p(data.n * width);
        ASSERT_TRUE(class_outputs(input, coef, true, p.data()));
        expect_near(p, proba);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassLossInputs, ::testing::Values(2, 4));

// The grouped scatter over compressed rows gives sparse_transpose_times's X^T A.
TEST(SparseRowsTransposeTimes, MatchesTheLineProducts) {
    const Data data(5000, 13, 3);
    const SparseView<double> X(data.n, data.m, CompressedAxis::rows, data.row_values.data(),
                               data.row_indices.data(), data.row_offsets.data(), false);
    const std::size_t K = 3;
    // A holds K = 3 numbers per sample and each result holds K per feature: entry (j, k) is the
    // sum over the samples i of X(i, j) * A(i, k).
    const Vec A = point(data.n * K, 1.5);
    Vec grouped(data.m * K), lines(data.m * K);
    sparse_rows_transpose_times(X, A.data(), K, K, grouped.data(), K);
    sparse_transpose_times(X, A.data(), K, K, lines.data(), K);
    expect_near(grouped, lines);
}

}  // namespace
}  // namespace tessark
