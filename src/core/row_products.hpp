// Matrix-vector products with a column-major matrix that come out the same on any number of
// cores. The rows are cut into fixed chunks whose size depends on the shape only; each chunk
// is one single-threaded BLAS call, the chunks run in parallel, and sums over rows add the
// chunks' partials in a fixed order. Multi-threaded BLAS would split the work by its own
// thread count, and with it the rounding.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {

// Rows per chunk of the products below.
inline constexpr std::size_t kProductRows = 4096;

// Calls body(begin, end) for the fixed chunks of [0, n), in parallel when there are several,
// with BLAS single-threaded throughout.
template <typename Body>
void for_row_chunks(std::size_t n, Body&& body) {
    const blas::SingleThreaded single_threaded_blas;
    const std::size_t chunks = (n + kProductRows - 1) / kProductRows;
    if (chunks <= 1) {
        if (n > 0) body(std::size_t(0), n);
        return;
    }
    parallel_for(0, chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            body(c * kProductRows, std::min(n, (c + 1) * kProductRows));
        }
    });
}

// out <- X w + beta * out for X n x m with leading dimension lda.
void rows_times(std::size_t n, std::size_t m, const double* X, std::size_t lda, const double* w,
                double beta, double* out);

// out[0 .. m) <- X^T r for X n x m with leading dimension lda.
void transposed_times(std::size_t n, std::size_t m, const double* X, std::size_t lda,
                      const double* r, double* out);

}  // namespace tessark
