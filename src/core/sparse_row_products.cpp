#include "core/sparse_row_products.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// Rows per task where each row's work is one short sum.
constexpr std::size_t kRowGrain = 256;
// Columns of a Gram block per task: each task scatters its columns into a vector of m.
constexpr std::size_t kColumnGrain = 8;

// The sum over row r's entries of value * dense[position], in stored order.
template <typename T>
double row_against(const SparseView<T>& X, std::size_t r, const double* dense) {
    double sum = 0.0;
    X.for_each_in_line(r, [&](std::size_t c, T value) { sum += double(value) * dense[c]; });
    return sum;
}

// A dense vector of at least m zeros of the running thread's own, kept between calls: a
// Gram block of a few hundred rows would otherwise zero a vector of all the columns per
// task. Every user scatters a row into it and sets those entries back to zero after.
double* zeroed_scratch(std::size_t m) {
    thread_local std::vector<double> scratch;
    if (scratch.size() < m) scratch.assign(m, 0.0);
    return scratch.data();
}

}  // namespace

template <typename TA, typename TB>
void sparse_row_gram(const SparseView<TA>& A, const std::size_t* a_rows, std::size_t na,
                     const SparseView<TB>& B, const std::size_t* b_rows, std::size_t nb,
                     double* out) {
    if (na == 0 || nb == 0) return;
    const std::size_t m = B.m();
    parallel_for(0, nb, kColumnGrain, [&](std::size_t first, std::size_t last) {
        double* dense = zeroed_scratch(m);
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t r = b_rows[t];
            B.for_each_in_line(r, [&](std::size_t c, TB value) { dense[c] = double(value); });
            double* column = out + t * na;
            for (std::size_t s = 0; s < na; ++s) column[s] = row_against(A, a_rows[s], dense);
            B.for_each_in_line(r, [&](std::size_t c, TB) { dense[c] = 0.0; });
        }
    });
}

template <typename T>
void dense_sparse_row_products(const double* dense, std::size_t na, std::size_t ld,
                               const SparseView<T>& B, const std::size_t* b_rows, std::size_t nb,
                               double* out) {
    if (na == 0 || nb == 0) return;
    parallel_for(0, nb, kColumnGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            double* column = out + t * na;
            for (std::size_t s = 0; s < na; ++s) {
                column[s] = row_against(B, b_rows[t], dense + s * ld);
            }
        }
    });
}

template <typename T>
void sparse_rows_times(const SparseView<T>& X, const std::size_t* rows, std::size_t count,
                       const double* w, double beta, double* out) {
    parallel_for(0, count, kRowGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t s = first; s < last; ++s) {
            const double base = beta == 0.0 ? 0.0 : beta * out[s];
            out[s] = base + row_against(X, rows[s], w);
        }
    });
}

template <typename T>
void sparse_rows_combine(const SparseView<T>& X, const std::size_t* rows, std::size_t count,
                         const double* coef, double* w) {
    for (std::size_t s = 0; s < count; ++s) {
        const double a = coef[s];
        if (a == 0.0) continue;
        X.for_each_in_line(rows[s], [&](std::size_t c, T value) { w[c] += a * double(value); });
    }
}

template <typename T>
double sparse_row_dot(const SparseView<T>& X, std::size_t i, std::size_t j) {
    std::vector<std::pair<std::size_t, double>> first;
    X.for_each_in_line(i, [&](std::size_t c, T value) { first.emplace_back(c, double(value)); });
    double sum = 0.0;
    std::size_t at = 0;
    X.for_each_in_line(j, [&](std::size_t c, T value) {
        while (at < first.size() && first[at].first < c) ++at;
        if (at < first.size() && first[at].first == c) sum += first[at].second * double(value);
    });
    return sum;
}

#define TESSARK_SPARSE_ROW_PRODUCTS(T)                                                           \
    template void dense_sparse_row_products<T>(const double*, std::size_t, std::size_t,        \
                                               const SparseView<T>&, const std::size_t*,       \
                                               std::size_t, double*);                          \
    template void sparse_rows_times<T>(const SparseView<T>&, const std::size_t*, std::size_t,  \
                                       const double*, double, double*);                        \
    template void sparse_rows_combine<T>(const SparseView<T>&, const std::size_t*, std::size_t, \
                                         const double*, double*);                              \
    template double sparse_row_dot<T>(const SparseView<T>&, std::size_t, std::size_t);
TESSARK_SPARSE_ROW_PRODUCTS(double)
TESSARK_SPARSE_ROW_PRODUCTS(float)
#undef TESSARK_SPARSE_ROW_PRODUCTS

#define TESSARK_SPARSE_ROW_GRAM(TA, TB)                                                      \
    template void sparse_row_gram<TA, TB>(const SparseView<TA>&, const std::size_t*,       \
                                          std::size_t, const SparseView<TB>&,              \
                                          const std::size_t*, std::size_t, double*);
TESSARK_SPARSE_ROW_GRAM(double, double)
TESSARK_SPARSE_ROW_GRAM(double, float)
TESSARK_SPARSE_ROW_GRAM(float, double)
TESSARK_SPARSE_ROW_GRAM(float, float)
#undef TESSARK_SPARSE_ROW_GRAM

}  // namespace tessark
