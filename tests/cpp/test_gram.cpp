/*
 * Checks augmented_gram, weighted_column_means and add_gram_blocks against plainly summed results.
 * Random row-major matrices are copied into other memory layouts, wrapped as MatrixView and handed
 * to the routines, while reference_gram sums the expected triangle in long double. expect_close
 * then compares the whole square, including the half that must stay zero. The last test has no
 * outside reference: it takes the baseline instruction set as the truth for the wider ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/column_means.hpp"
#include "core/gram.hpp"
#include "core/matrix_view.hpp"

namespace tessark {
namespace {

struct Data {
    std::size_t n, m;
    std::vector<double> values;  // n x m, row-major
};

// The mean of 3 keeps column means well away from zero, so a shift that is dropped or applied
// twice changes the sums clearly. The same seed gives the same matrix on every run.
Data random_data(std::size_t n, std::size_t m, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(3.0, 2.0);
    Data d{n, m, std::vector<double>(n * m)};
    for (double& v : d.values) v = normal(gen);
    return d;
}

// Lower triangle of A^T A for A = [X - shift, extra...], summed in long double.
std::vector<double> reference_gram(const Data& d, const double* shift,
                                   const std::vector<const double*>& extra) {
    // The extra columns sit after the m features. With m = 3 and two extras w is 5, and the extras
    // are columns 3 and 4.
    const std::size_t w = d.m + extra.size();
    std::vector<double> out(w * w, 0.0);
    std::vector<double> row(w);
    std::vector<long double> sum(w * w, 0.0L);
    for (std::size_t i = 0; i < d.n; ++i) {
        for (std::size_t j = 0; j < d.m; ++j)
            row[j] = d.values[i * d.m + j] - (shift != nullptr ? shift[j] : 0.0);
        // A null pointer in extra stands for a column of ones, the convention the augmented_gram
        // calls below use as well.
        for (std::size_t e = 0; e < extra.size(); ++e)
            row[d.m + e] = extra[e] != nullptr ? extra[e][i] : 1.0;
        for (std::size_t j = 0; j < w; ++j) {
            // Only k >= j is summed, and entry (k, j) lands at j * w + k. For w = 3, j = 1, k = 2
            // that is slot 5, while its mirror, slot 7, stays 0. The cast comes before the
            // product, so the product itself is formed in long double.
            for (std::size_t k = j; k < w; ++k) sum[j * w + k] += (long double)row[j] * row[k];
        }
    }
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<double>(sum[k]);
    return out;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want,
                  const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    // The tolerance follows the largest expected entry but never drops below 1e-12. With zero rows
    // every expected value is 0, and a purely relative bound would be 0 too.
    double scale = 1.0;
    for (const double v : want) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-12 * scale) << what << " entry " << k;
}

// Widths around the 8-value vectors, up to the widest the blocked kernel takes and past it;
// row counts from none to several chunks; every layout the views describe.
TEST(Gram, AugmentedGramEqualsReferenceForEveryLayoutAndWidth) {
    const std::vector<std::pair<std::size_t, std::size_t>> shapes = {
        {0, 3}, {1, 1}, {5, 7}, {37, 8}, {300, 9}, {2000, 50}, {700, 130}, {90, 520}};
    unsigned seed = 1;
    for (const auto& [n, m] : shapes) {
        const Data d = random_data(n, m, seed++);
        std::vector<double> shift(m), y(n);
        // The shifts cycle through 0, 0.25, 0.5, 0.75 and 1, so shifted and unshifted columns are
        // mixed once m is at least 2.
        for (std::size_t j = 0; j < m; ++j) shift[j] = 0.25 * double(j % 5);
        for (std::size_t i = 0; i < n; ++i) y[i] = double(i % 11) - 4.0;
        // The same values column-major, and with a stride between rows.
        // Every other row of a doubled column-major matrix has neither rows nor columns
        // contiguous.
        std::vector<double> cols(n * m), strided(n * (m + 3), -1.0), doubled(2 * n * m, -1.0);
        // The slots between the copied values keep -1.0, so a kernel that steps wrongly and reads
        // them gets different sums.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                cols[j * n + i] = d.values[i * m + j];
                strided[i * (m + 3) + j] = d.values[i * m + j];
                // Column j starts at j * 2n and its rows lie 2 apart: for n = 5, row 1 of column 2
                // is slot 22.
                doubled[j * 2 * n + 2 * i] = d.values[i * m + j];
            }
        }
        // The last two arguments are the steps from one row to the next and from one column to the
        // next, counted in values.
        const std::vector<MatrixView> views = {
            MatrixView(d.values.data(), n, m, std::ptrdiff_t(m), 1),
            MatrixView::column_major(cols.data(), n, m),
            MatrixView(strided.data(), n, m, std::ptrdiff_t(m + 3), 1),
            MatrixView(doubled.data(), n, m, 2, std::ptrdiff_t(2 * n)),
        };
        for (const MatrixView& view : views) {
            expect_close(augmented_gram(view, nullptr, {}), reference_gram(d, nullptr, {}),
                         "plain");
            expect_close(augmented_gram(view, shift.data(), {nullptr, y.data()}),
                         reference_gram(d, shift.data(), {nullptr, y.data()}), "shifted [X 1 y]");
        }
    }
}

// Rows scaled as they are read equal the Gram matrix of the scaled rows, extra columns
// (and the column of ones) scaled too; zero scales drop rows. The weighted means are the
// weighted averages of the same rows.
TEST(Gram, RowScaleWeighsEveryRowInEveryLayout) {
    for (const auto& [n, m] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 1}, {37, 8}, {3000, 13}, {700, 130}}) {
        Data d = random_data(n, m, unsigned(n + m));
        std::vector<double> scale(n), y(n), shift(m), cols(n * m);
        // Every fourth row, starting with row 1, gets scale 0; the others range from 0.5 to 6.5.
        // Row 0 always has 0.5, so the total weight is positive even for the 1 x 1 shape.
        for (std::size_t i = 0; i < n; ++i) scale[i] = i % 4 == 1 ? 0.0 : 0.5 + double(i % 7);
        for (std::size_t i = 0; i < n; ++i) y[i] = double(i % 11) - 4.0;
        for (std::size_t j = 0; j < m; ++j) shift[j] = 0.5 * double(j % 3);
        Data scaled = d;
        std::vector<double> scaled_y(n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                cols[j * n + i] = d.values[i * m + j];
                // The shift comes off before the scale is applied. The reference therefore gets no
                // shift of its own; subtracting it after scaling would give other values.
                scaled.values[i * m + j] = (d.values[i * m + j] - shift[j]) * scale[i];
            }
            scaled_y[i] = y[i] * scale[i];
        }
        // The column of ones times the scale is the scale itself, so it is passed as an ordinary
        // extra column. Each product holds the scale twice: a row with scale 1.5 adds 2.25 to the
        // ones-by-ones entry.
        const std::vector<double> want =
            reference_gram(scaled, nullptr, {scale.data(), scaled_y.data()});
        for (const MatrixView& view : {MatrixView(d.values.data(), n, m, std::ptrdiff_t(m), 1),
                                       MatrixView::column_major(cols.data(), n, m)}) {
            expect_close(augmented_gram(view, shift.data(), {nullptr, y.data()}, scale.data()),
                         want, "scaled [X - shift, 1, y]");
            double total = 0.0;
            const std::vector<double> means = weighted_column_means(view, scale.data(), total);
            // The means use the scale to the first power, unlike the Gram entries above.
            long double weight = 0.0L;
            for (std::size_t i = 0; i < n; ++i) weight += scale[i];
            EXPECT_NEAR(total, double(weight), 1e-12 * double(weight));
            for (std::size_t j = 0; j < m; ++j) {
                long double sum = 0.0L;
                for (std::size_t i = 0; i < n; ++i)
                    sum += (long double)scale[i] * d.values[i * m + j];
                EXPECT_NEAR(means[j], double(sum / weight), 1e-12) << "feature " << j;
            }
        }
    }
}

TEST(Gram, EveryInstructionSetVariantAgrees) {
    // These widths are all multiples of 8, and each variant gets the same 77 rows and a zeroed p x
    // p result.
    for (const std::size_t p : {8u, 16u, 24u, 32u, 56u, 200u}) {
        const std::size_t rows = 77;
        const Data d = random_data(rows, p, unsigned(p));
        std::vector<double> want(p * p, 0.0);
        add_gram_blocks(d.values.data(), rows, p, want.data(), simd::Level::Baseline);
        double scale = 0.0;
        for (const double v : want) scale = std::max(scale, std::fabs(v));
        for (const simd::Level level : {simd::Level::Avx2, simd::Level::Avx512}) {
            // Levels above what simd::level() reports are skipped, so on a baseline machine the
            // loop compares nothing.
            if (simd::level() < level) continue;
            std::vector<double> got(p * p, 0.0);
            add_gram_blocks(d.values.data(), rows, p, got.data(), level);
            for (std::size_t j = 0; j < p; ++j) {
                // Only entries with i >= j are compared. Variants may add in another order, hence
                // a tolerance scaled by the largest entry and not equality.
                for (std::size_t i = j; i < p; ++i)
                    EXPECT_NEAR(got[j * p + i], want[j * p + i], 1e-13 * scale)
                        << "p " << p << " entry " << j << "," << i;
            }
        }
    }
}

}  // namespace
}  // namespace tessark
