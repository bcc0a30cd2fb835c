#include "core/sparse_products.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <stdexcept>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// Lines per task where every line's work is its own.
constexpr std::size_t kLineGrain = 256;

// Calls body(l) for every line, in parallel.
template <typename Body>
void for_each_line(std::size_t lines, Body&& body) {
    parallel_for(0, lines, kLineGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t l = first; l < last; ++l) body(l);
    });
}

// out (across x width, row-major, rows ld apart) <- sums over the lines in ascending
// order of add(l, value, out row of the entry's position across). Tasks split the
// positions across, and each reads the lines' entries in its own range only, so no two
// tasks write one value and the order of every sum is fixed.
template <typename T, typename Add>
void sum_across_lines(const SparseView<T>& X, std::size_t width, double* out, std::size_t ld,
                      Add&& add) {
    const std::size_t across = X.across();
    if (across == 0) return;
    // A few ranges per thread: each range's task walks every line's offsets once.
    const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    const std::size_t grain =
        std::max<std::size_t>(64, across / (2 * std::max<std::size_t>(1, threads)) + 1);
    parallel_for(0, across, grain, [&](std::size_t from, std::size_t to) {
        for (std::size_t c = from; c < to; ++c) std::fill(out + c * ld, out + c * ld + width, 0.0);
        for (std::size_t l = 0; l < X.lines(); ++l) {
            X.for_each_in_line(
                l, from, to, [&](std::size_t c, T value) { add(l, double(value), out + c * ld); });
        }
    });
}

// out (lines x K) = S B, for S the lines of X (X itself for compressed rows, X^T for
// compressed columns) and B (across x K).
template <typename T>
void lines_times(const SparseView<T>& X, const double* B, std::size_t ld_b, std::size_t K,
                 double* out, std::size_t ld_out) {
    for_each_line(X.lines(), [&](std::size_t l) {
        double* row = out + l * ld_out;
        if (K == 1) {
            // The same sum, kept in a register: row may alias B as far as the compiler knows.
            double sum = 0.0;
            X.for_each_in_line(l,
                               [&](std::size_t c, T value) { sum += double(value) * B[c * ld_b]; });
            row[0] = sum;
            return;
        }
        std::fill(row, row + K, 0.0);
        X.for_each_in_line(l, [&](std::size_t c, T value) {
            const double v = value;
            const double* b = B + c * ld_b;
            for (std::size_t k = 0; k < K; ++k) row[k] += v * b[k];
        });
    });
}

// out (across x K) = S^T A, for S as above and A (lines x K).
template <typename T>
void across_times(const SparseView<T>& X, const double* A, std::size_t ld_a, std::size_t K,
                  double* out, std::size_t ld_out) {
    sum_across_lines(X, K, out, ld_out, [&](std::size_t l, double v, double* row) {
        const double* a = A + l * ld_a;
        for (std::size_t k = 0; k < K; ++k) row[k] += v * a[k];
    });
}

}  // namespace

template <typename T>
void sparse_times(const SparseView<T>& X, const double* B, std::size_t ld_b, std::size_t K,
                  double* out, std::size_t ld_out) {
    if (X.compressed_rows()) {
        lines_times(X, B, ld_b, K, out, ld_out);
    } else {
        across_times(X, B, ld_b, K, out, ld_out);
    }
}

template <typename T>
void sparse_transpose_times(const SparseView<T>& X, const double* A, std::size_t ld_a,
                            std::size_t K, double* out, std::size_t ld_out) {
    if (X.compressed_rows()) {
        across_times(X, A, ld_a, K, out, ld_out);
    } else {
        lines_times(X, A, ld_a, K, out, ld_out);
    }
}

template <typename T>
std::vector<double> sparse_row_sums(const SparseView<T>& X, bool squares) {
    std::vector<double> sums(X.n());
    if (X.compressed_rows()) {
        for_each_line(X.lines(), [&](std::size_t l) {
            double sum = 0.0;
            X.for_each_in_line(l, [&](std::size_t, T value) {
                const double v = value;
                sum += squares ? v * v : v;
            });
            sums[l] = sum;
        });
    } else {
        sum_across_lines(X, 1, sums.data(), 1,
                         [&](std::size_t, double v, double* sum) { *sum += squares ? v * v : v; });
    }
    return sums;
}

template <typename T>
std::vector<double> sparse_column_sums(const SparseView<T>& X, const double* weights,
                                       bool squares) {
    std::vector<double> sums(X.m());
    const auto term = [&](std::size_t i, double v) {
        const double t = squares ? v * v : v;
        return weights == nullptr ? t : t * weights[i];
    };
    if (X.compressed_rows()) {
        sum_across_lines(X, 1, sums.data(), 1,
                         [&](std::size_t i, double v, double* sum) { *sum += term(i, v); });
    } else {
        for_each_line(X.lines(), [&](std::size_t j) {
            double sum = 0.0;
            X.for_each_in_line(j, [&](std::size_t i, T value) { sum += term(i, double(value)); });
            sums[j] = sum;
        });
    }
    return sums;
}

template <typename T>
std::vector<double> sparse_gram(const SparseView<T>& X, const double* row_weights) {
    if (!X.compressed_rows())
        throw std::invalid_argument("sparse_gram: X must be in compressed rows");
    const std::size_t m = X.m();
    std::vector<double> gram(m * m);
    // Each task owns the Gram rows of the features in its range: for every sample, its
    // entries in that range times all its entries.
    sum_across_lines(X, m, gram.data(), m, [&](std::size_t l, double v, double* row) {
        if (row_weights != nullptr) v *= row_weights[l];
        X.for_each_in_line(l, [&](std::size_t j, T w) { row[j] += v * double(w); });
    });
    return gram;
}

template <typename T>
void sparse_dense_rows(const SparseView<T>& X, std::size_t first, std::size_t count, double* rows,
                       std::size_t ld) {
    const std::size_t m = X.m();
    for (std::size_t s = 0; s < count; ++s) std::fill(rows + s * ld, rows + s * ld + m, 0.0);
    if (X.compressed_rows()) {
        for (std::size_t s = 0; s < count; ++s) {
            X.for_each_in_line(first + s,
                               [&](std::size_t j, T value) { rows[s * ld + j] = value; });
        }
        return;
    }
    for (std::size_t j = 0; j < m; ++j) {
        X.for_each_in_line(j, first, first + count,
                           [&](std::size_t i, T value) { rows[(i - first) * ld + j] = value; });
    }
}

#define TESSARK_SPARSE_PRODUCTS(T)                                                                 \
    template void sparse_times<T>(const SparseView<T>&, const double*, std::size_t, std::size_t,   \
                                  double*, std::size_t);                                           \
    template void sparse_transpose_times<T>(const SparseView<T>&, const double*, std::size_t,      \
                                            std::size_t, double*, std::size_t);                    \
    template std::vector<double> sparse_row_sums<T>(const SparseView<T>&, bool);                   \
    template std::vector<double> sparse_column_sums<T>(const SparseView<T>&, const double*, bool); \
    template std::vector<double> sparse_gram<T>(const SparseView<T>&, const double*);              \
    template void sparse_dense_rows<T>(const SparseView<T>&, std::size_t, std::size_t, double*,    \
                                       std::size_t);

TESSARK_SPARSE_PRODUCTS(float)
TESSARK_SPARSE_PRODUCTS(double)

#undef TESSARK_SPARSE_PRODUCTS

}  // namespace tessark
