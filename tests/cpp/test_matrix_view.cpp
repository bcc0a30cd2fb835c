/*
 * Checks that gathering a strided matrix view gives the same values however the caller's array is
 * laid out. One known 7 x 3 matrix is written into several buffers, each with its own offset and
 * row and column strides, and each test runs over every such layout. Whole-matrix conversions and
 * block-wise visits are compared element by element with the formula that filled the buffers. A
 * last test repeats the gathers on float copies of the same buffers and adds a shifted and scaled
 * one.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {
namespace {

// A 7 x 3 matrix with distinct values: element (i, j) = 10 * i + j.
constexpr std::size_t kN = 7;
constexpr std::size_t kM = 3;
double value(std::size_t i, std::size_t j) {
    return 10.0 * double(i) + double(j);
}

// The view points into this object's own storage. Moving a Layout keeps the vector's heap buffer
// and so the view; a copy's view would still point at the source's buffer.
struct Layout {
    std::string name;
    std::vector<double> storage;
    MatrixView view;
};

// The same matrix laid out in the ways a caller's array can be.
std::vector<Layout> layouts() {
    std::vector<Layout> out;
    // The index is summed in signed arithmetic because a stride may be negative; only the final
    // sum, which is never below 0, becomes unsigned.
    const auto fill = [](std::vector<double>& s, std::ptrdiff_t offset, std::ptrdiff_t rs,
                         std::ptrdiff_t cs) {
        for (std::size_t i = 0; i < kN; ++i)
            for (std::size_t j = 0; j < kM; ++j)
                s[std::size_t(offset + std::ptrdiff_t(i) * rs + std::ptrdiff_t(j) * cs)] =
                    value(i, j);
    };
    const auto add = [&](std::string name, std::size_t size, std::ptrdiff_t offset,
                         std::ptrdiff_t rs, std::ptrdiff_t cs) {
        // Slots that no element covers keep -1.0, a value the matrix doesn't contain, so a read
        // from a gap fails the comparison.
        out.push_back({std::move(name), std::vector<double>(size, -1.0),
                       MatrixView(nullptr, kN, kM, rs, cs)});
        Layout& l = out.back();
        fill(l.storage, offset, rs, cs);
        l.view = MatrixView(l.storage.data() + offset, kN, kM, rs, cs);
    };
    add("column-major", kN * kM, 0, 1, kN);
    add("row-major", kN * kM, 0, kM, 1);
    add("padded rows", kN * 5, 0, 5, 1);
    add("padded columns", 9 * kM, 0, 1, 9);
    // Row 0 sits last in memory: the offset is 18 and the row stride -3, so row 6 starts at 18 - 6
    // * 3 = 0.
    add("reversed rows", kN * kM, std::ptrdiff_t((kN - 1) * kM), -std::ptrdiff_t(kM), 1);
    add("every other value", 2 * kN * kM, 0, 2 * kM, 2);
    return out;
}

TEST(MatrixView, ConversionsAgreeForEveryLayout) {
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        const std::vector<double> columns = to_column_major(l.view);
        const std::vector<double> rows = to_row_major(l.view);
        for (std::size_t i = 0; i < kN; ++i) {
            for (std::size_t j = 0; j < kM; ++j) {
                EXPECT_EQ(columns[j * kN + i], value(i, j));
                EXPECT_EQ(rows[i * kM + j], value(i, j));
            }
        }
    }
}

TEST(MatrixView, RowBlocksSeeEverySampleOnce) {
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        std::vector<int> seen(kN, 0);
        for_each_row_block(l.view, [&](std::size_t first, std::size_t count, const double* rows) {
            for (std::size_t s = 0; s < count; ++s) {
                // Counting visits catches both skipped and repeated rows, which comparing values
                // alone would miss.
                ++seen[first + s];
                for (std::size_t j = 0; j < kM; ++j)
                    EXPECT_EQ(rows[s * kM + j], value(first + s, j));
            }
        });
        EXPECT_EQ(seen, std::vector<int>(kN, 1));
    }
}

// The same layouts holding floats: every gather widens them to the same doubles.
TEST(MatrixView, FloatValuesAreWidenedInEveryGather) {
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        // The values are whole numbers up to 62, exact in float, so the widened results can be
        // compared for equality.
        const std::vector<float> storage(l.storage.begin(), l.storage.end());
        // Carries over where element (0, 0) lies, which is not the buffer's start for the reversed
        // rows.
        const std::ptrdiff_t offset = l.view.data() - l.storage.data();
        const FloatMatrixView view(storage.data() + offset, kN, kM, l.view.row_stride(),
                                   l.view.col_stride());
        const std::vector<double> columns = to_column_major(view);
        for (std::size_t i = 0; i < kN; ++i)
            for (std::size_t j = 0; j < kM; ++j) EXPECT_EQ(columns[j * kN + i], value(i, j));
        std::vector<int> seen(kN, 0);
        for_each_row_block(
            view,
            [&](std::size_t first, std::size_t count, const double* rows) {
                for (std::size_t s = 0; s < count; ++s) {
                    ++seen[first + s];
                    for (std::size_t j = 0; j < kM; ++j)
                        EXPECT_EQ(rows[s * kM + j], value(first + s, j));
                }
            },
            3);
        EXPECT_EQ(seen, std::vector<int>(kN, 1));
        for_each_column_block(
            view, 4, [&](std::size_t first, std::size_t count, const double* cols, std::size_t ld) {
                for (std::size_t s = 0; s < count; ++s)
                    for (std::size_t j = 0; j < kM; ++j)
                        EXPECT_EQ(cols[j * ld + s], value(first + s, j));
            });
        const double shift[kM] = {1.0, 2.0, 3.0};
        const double scale[kN] = {1, 2, 3, 4, 5, 6, 7};
        // Rows are 4 apart but hold 3 values; the fourth slot must still be -7.0 afterwards.
        std::vector<double> rows(kN * 4, -7.0);
        gather_row_block(view, shift, 0, kN, 4, rows.data(), scale);
        for (std::size_t i = 0; i < kN; ++i) {
            // The column's shift comes off before the row's scale applies: element (2, 1) gives
            // (21 - 2) * 3 = 57.
            for (std::size_t j = 0; j < kM; ++j)
                EXPECT_EQ(rows[i * 4 + j], (value(i, j) - shift[j]) * scale[i]);
            EXPECT_EQ(rows[i * 4 + 3], -7.0);
        }
    }
}

}  // namespace
}  // namespace tessark
