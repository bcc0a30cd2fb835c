/*
 * Runs both products chunk by chunk: X w writes separate output ranges directly, while X^T r
 * accumulates group partials and adds them up afterwards.
 */
#include "core/row_products.hpp"

#include "core/ordered_sum.hpp"

namespace tessark {

void rows_times(std::size_t n, std::size_t m, const double* X, std::size_t lda, const double* w,
                double beta, double* out) {
    if (m == 0) {
        // A zero beta never reads out, so it may be uninitialised.
        for (std::size_t i = 0; i < n; ++i) out[i] = beta == 0.0 ? 0.0 : beta * out[i];
        return;
    }
    // Every output entry comes whole from one chunk, so nothing is summed across chunks.
    for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
        blas::gemv(end - begin, m, 1.0, X + begin, lda, w, beta, out + begin);
    });
}

void transposed_times(std::size_t n, std::size_t m, const double* X, std::size_t lda,
                      const double* r, double* out) {
    GroupedSum sum(n, kProductRows, m);
    const blas::SingleThreaded single_threaded_blas;
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        // With n = 0 there is still one chunk, an empty one.
        if (end > begin && m > 0) {
            // The beta of 1.0 adds to the group's earlier chunks.
            blas::gemv_t(end - begin, m, 1.0, X + begin, lda, r + begin, 1.0, sum.partial(group));
        }
    });
    const std::vector<double> total = sum.total();
    std::copy(total.begin(), total.end(), out);
}

}  // namespace tessark
