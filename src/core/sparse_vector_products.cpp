#include "core/sparse_vector_products.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/ordered_sum.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Lines per task, and per chunk of the partial sums.
constexpr std::size_t kLineGrain = 1024;
constexpr std::size_t kChunkLines = 4096;

// out[l] = the sum over line l's entries of value * a[position], lines in parallel.
template <typename T>
void line_dots(const SparseView<T>& X, const double* a, double* out) {
    parallel_for(0, X.lines(), kLineGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t l = first; l < last; ++l) {
            double sum = 0.0;
            X.for_each_in_line(l, [&](std::size_t c, T value) { sum += double(value) * a[c]; });
            out[l] = sum;
        }
    });
}

// out[c] = the sum over the lines of value * a[line] for their entries at position c:
// chunks of lines scatter into their group's partial vector.
template <typename T>
void line_scatter(const SparseView<T>& X, const double* a, double* out) {
    GroupedSum sum(X.lines(), kChunkLines, X.across());
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        double* partial = sum.partial(group);
        for (std::size_t l = begin; l < end; ++l) {
            const double scale = a[l];
            if (scale == 0.0) continue;
            X.for_each_in_line(
                l, [&](std::size_t c, T value) { partial[c] += double(value) * scale; });
        }
    });
    const std::vector<double> total = sum.total();
    std::copy(total.begin(), total.end(), out);
}

}  // namespace

template <typename T>
void sparse_times_vector(const SparseView<T>& X, const double* v, double* out) {
    if (X.compressed_rows()) {
        line_dots(X, v, out);
    } else {
        line_scatter(X, v, out);
    }
}

template <typename T>
void sparse_transpose_times_vector(const SparseView<T>& X, const double* u, double* out) {
    if (X.compressed_rows()) {
        line_scatter(X, u, out);
    } else {
        line_dots(X, u, out);
    }
}

template void sparse_times_vector<float>(const SparseView<float>&, const double*, double*);
template void sparse_times_vector<double>(const SparseView<double>&, const double*, double*);
template void sparse_transpose_times_vector<float>(const SparseView<float>&, const double*,
                                                   double*);
template void sparse_transpose_times_vector<double>(const SparseView<double>&, const double*,
                                                    double*);

}  // namespace tessark
