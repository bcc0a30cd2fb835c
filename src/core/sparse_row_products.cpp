#include "core/sparse_row_products.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// Rows per task where each row's work is one short sum.
constexpr std::size_t kRowGrain = 256;
// Columns per task of products with dense rows.
constexpr std::size_t kColumnGrain = 8;

// The sum over row r's entries of value * dense[position], in stored order.
template <typename T>
double row_against(const SparseView<T>& X, std::size_t r, const double* dense) {
    double sum = 0.0;
    X.for_each_in_line(r, [&](std::size_t c, T value) { sum += double(value) * dense[c]; });
    return sum;
}

// Rows of A per task of a Gram block.
constexpr std::size_t kGramGrain = 16;

// The listed rows of a matrix in compressed rows, indexed by column: column c's entries are
// (row position t, value) at start[c] .. start[c + 1], in ascending t.
struct ColumnIndex {
    template <typename T>
    ColumnIndex(const SparseView<T>& X, const std::size_t* rows, std::size_t count)
        : start(X.m() + 1, 0) {
        for (std::size_t t = 0; t < count; ++t) {
            X.for_each_in_line(rows[t], [&](std::size_t c, T) { ++start[c + 1]; });
        }
        for (std::size_t c = 0; c < X.m(); ++c) start[c + 1] += start[c];
        who.resize(start.back());
        value.resize(start.back());
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t t = 0; t < count; ++t) {
            X.for_each_in_line(rows[t], [&](std::size_t c, T v) {
                who[at[c]] = t;
                value[at[c]] = double(v);
                ++at[c];
            });
        }
    }
    std::vector<std::size_t> start;
    std::vector<std::size_t> who;
    std::vector<double> value;
};

}  // namespace

template <typename TA, typename TB>
void sparse_row_gram(const SparseView<TA>& A, const std::size_t* a_rows, std::size_t na,
                     const SparseView<TB>& B, const std::size_t* b_rows, std::size_t nb,
                     double* out) {
    if (na == 0 || nb == 0) return;
    // Only the pairs of entries in a common column are multiplied: each row of A meets, per
    // entry, the entries of B's rows in that column. Entry (s, t) sums over A row s's
    // entries in stored order (B row t has at most one entry per column).
    const ColumnIndex index(B, b_rows, nb);
    parallel_for(0, na, kGramGrain, [&](std::size_t first, std::size_t last) {
        std::vector<double> sums(nb, 0.0);
        for (std::size_t s = first; s < last; ++s) {
            A.for_each_in_line(a_rows[s], [&](std::size_t c, TA v) {
                const double a = double(v);
                for (std::size_t k = index.start[c]; k < index.start[c + 1]; ++k) {
                    sums[index.who[k]] += a * index.value[k];
                }
            });
            for (std::size_t t = 0; t < nb; ++t) {
                out[s + t * na] = sums[t];
                sums[t] = 0.0;
            }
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

#define TESSARK_SPARSE_ROW_PRODUCTS(T)                                                          \
    template void dense_sparse_row_products<T>(const double*, std::size_t, std::size_t,         \
                                               const SparseView<T>&, const std::size_t*,        \
                                               std::size_t, double*);                           \
    template void sparse_rows_times<T>(const SparseView<T>&, const std::size_t*, std::size_t,   \
                                       const double*, double, double*);                         \
    template void sparse_rows_combine<T>(const SparseView<T>&, const std::size_t*, std::size_t, \
                                         const double*, double*);                               \
    template double sparse_row_dot<T>(const SparseView<T>&, std::size_t, std::size_t);
TESSARK_SPARSE_ROW_PRODUCTS(double)
TESSARK_SPARSE_ROW_PRODUCTS(float)
#undef TESSARK_SPARSE_ROW_PRODUCTS

#define TESSARK_SPARSE_ROW_GRAM(TA, TB)                                                           \
    template void sparse_row_gram<TA, TB>(const SparseView<TA>&, const std::size_t*, std::size_t, \
                                          const SparseView<TB>&, const std::size_t*, std::size_t, \
                                          double*);
TESSARK_SPARSE_ROW_GRAM(double, double)
TESSARK_SPARSE_ROW_GRAM(double, float)
TESSARK_SPARSE_ROW_GRAM(float, double)
TESSARK_SPARSE_ROW_GRAM(float, float)
#undef TESSARK_SPARSE_ROW_GRAM

}  // namespace tessark
