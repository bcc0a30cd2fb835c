#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "core/row_products.hpp"

namespace tessark {
namespace {

// Small integers, so that every sum below is exact in any order and the chunked products
// must match the plain loops exactly: a row or chunk off by one shows at once.
double entry(std::size_t i, std::size_t j) {
    return double((7 * i + 3 * j) % 11) - 5.0;
}

struct Shape {
    std::size_t n;
    std::size_t m;
    std::size_t lda;
};

TEST(RowProducts, MatchPlainLoopsAcrossChunkBoundaries) {
    const std::size_t c = kProductRows;
    for (const Shape s : {Shape{1, 4, 1}, Shape{c, 3, c}, Shape{c + 1, 5, c + 3},
                          Shape{3 * c + 17, 6, 3 * c + 17}, Shape{2 * c, 1, 2 * c + 1}}) {
        std::vector<double> X(s.lda * s.m, 99.0);  // padding rows hold 99 and must stay unread
        for (std::size_t j = 0; j < s.m; ++j) {
            for (std::size_t i = 0; i < s.n; ++i) X[i + j * s.lda] = entry(i, j);
        }
        std::vector<double> w(s.m);
        for (std::size_t j = 0; j < s.m; ++j) w[j] = double(j) - 2.0;
        std::vector<double> r(s.n);
        for (std::size_t i = 0; i < s.n; ++i) r[i] = double(i % 5) - 2.0;

        std::vector<double> out(s.n, 1.0);
        rows_times(s.n, s.m, X.data(), s.lda, w.data(), 2.0, out.data());
        for (std::size_t i = 0; i < s.n; ++i) {
            double expected = 2.0;
            for (std::size_t j = 0; j < s.m; ++j) expected += entry(i, j) * w[j];
            ASSERT_EQ(out[i], expected) << "n=" << s.n << " row " << i;
        }

        std::vector<double> t(s.m, 42.0);
        transposed_times(s.n, s.m, X.data(), s.lda, r.data(), t.data());
        for (std::size_t j = 0; j < s.m; ++j) {
            double expected = 0.0;
            for (std::size_t i = 0; i < s.n; ++i) expected += entry(i, j) * r[i];
            ASSERT_EQ(t[j], expected) << "n=" << s.n << " column " << j;
        }
    }
}

TEST(RowProducts, NoColumnsScalesOrClearsTheOutput) {
    std::vector<double> out{1.0, -2.0, 3.0};
    rows_times(3, 0, nullptr, 3, nullptr, 0.5, out.data());
    EXPECT_EQ(out, (std::vector<double>{0.5, -1.0, 1.5}));
    rows_times(3, 0, nullptr, 3, nullptr, 0.0, out.data());
    EXPECT_EQ(out, (std::vector<double>(3, 0.0)));
}

}  // namespace
}  // namespace tessark
