/*
 * Forms X^T A in one pass over X's rows: chunks of rows scatter into their group's packed m x K
 * partial, the partials are summed once all chunks are done, and only then is out written.
 */
#include "core/sparse_row_groups.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/ordered_sum.hpp"

namespace tessark {
namespace {

// Rows per chunk: enough stored entries per chunk that dealing chunks costs nothing.
constexpr std::size_t kChunkRows = 2048;

}  // namespace

template <typename T>
void sparse_rows_transpose_times(const SparseView<T>& X, const double* A, std::size_t ld_a,
                                 std::size_t K, double* out, std::size_t ld_out) {
    // With compressed columns, line i would be a feature and j a sample, so j * K could run past
    // the m * K partial.
    if (!X.compressed_rows()) {
        throw std::invalid_argument("sparse_rows_transpose_times reads compressed rows");
    }
    const std::size_t m = X.m();
    GroupedSum sum(X.n(), kChunkRows, m * K);
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        double* partial = sum.partial(group);
        for (std::size_t i = begin; i < end; ++i) {
            const double* a = A + i * ld_a;
            // Holding a[0] in a local spares a reload after each write to partial, which may alias
            // A as far as the compiler knows.
            if (K == 1) {
                const double a0 = a[0];
                X.for_each_in_line(i, [&](std::size_t j, T value) { partial[j] += a0 * value; });
                continue;
            }
            X.for_each_in_line(i, [&](std::size_t j, T value) {
                const double v = value;
                // Feature j's K sums start at j * K: with K = 3, feature 2 owns values 6 to 8.
                double* row = partial + j * K;
                for (std::size_t k = 0; k < K; ++k) row[k] += a[k] * v;
            });
        }
    });
    const std::vector<double> total = sum.total();
    // The total is packed K apart but out's rows are ld_out apart, so each is copied separately;
    // out is overwritten, and any gap between rows stays untouched.
    for (std::size_t j = 0; j < m; ++j) {
        std::copy(total.begin() + static_cast<std::ptrdiff_t>(j * K),
                  total.begin() + static_cast<std::ptrdiff_t>((j + 1) * K), out + j * ld_out);
    }
}

template void sparse_rows_transpose_times<float>(const SparseView<float>&, const double*,
                                                 std::size_t, std::size_t, double*, std::size_t);
template void sparse_rows_transpose_times<double>(const SparseView<double>&, const double*,
                                                  std::size_t, std::size_t, double*, std::size_t);

}  // namespace tessark
