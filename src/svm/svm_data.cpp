/*
 * Gives SVM code one way to read samples held in any of four views, dense or sparse, in doubles or
 * floats. Each method visits the stored variant, and a compile-time test on the view's type picks
 * the dense or the sparse path. Dense samples are copied out as rows of doubles for a matrix
 * product, while the sparse products read the stored entries in place. sparse_kernel_values joins
 * the sparse products to the kernel formulas shared with dense data.
 */
#include "svm/svm_data.hpp"

#include <stdexcept>
#include <type_traits>

#include "core/sparse_products.hpp"
#include "core/sparse_row_products.hpp"

namespace tessark {
namespace {

// std::visit compiles each lambda for all four view types. Testing this constant with if constexpr
// discards the branch that would not compile for the other kind.
template <typename V>
constexpr bool is_sparse_view =
    std::is_same_v<V, SparseView<double>> || std::is_same_v<V, SparseView<float>>;

// Returns its argument, so the constructors can run the check inside their initialisers, before
// view_ is built.
template <typename T>
const SparseView<T>& rows_of(const SparseView<T>& X) {
    if (!X.compressed_rows()) {
        throw std::invalid_argument("sparse samples must be in compressed rows (csr)");
    }
    return X;
}

// A logic_error marks a wrong call inside the program, unlike the invalid_argument for unsuitable
// input. Being noreturn, it can end a branch that has to yield a value, as in dot.
[[noreturn]] void not_sparse() {
    throw std::logic_error("a sparse product was asked of dense samples");
}

}  // namespace

SvmData::SvmData(const SparseView<double>& X) : view_(rows_of(X)) {}
SvmData::SvmData(const SparseView<float>& X) : view_(rows_of(X)) {}

std::size_t SvmData::n() const {
    return std::visit([](const auto& X) { return X.n(); }, view_);
}
std::size_t SvmData::m() const {
    return std::visit([](const auto& X) { return X.m(); }, view_);
}

void SvmData::gather(const std::size_t* list, std::size_t count, double* rows) const {
    std::visit(
        [&](const auto& X) {
            using V = std::decay_t<decltype(X)>;
            if constexpr (is_sparse_view<V>) {
                not_sparse();
            } else {
                const std::size_t m = X.m();
                for (std::size_t s = 0; s < count; ++s) {
                    // Rows land in list order, and the list may be unsorted or repeat an index.
                    // With m = 3 and list {4, 1}, sample 4 fills rows[0..2] and sample 1 fills
                    // rows[3..5].
                    for (std::size_t j = 0; j < m; ++j) rows[s * m + j] = X(list[s], j);
                }
            }
        },
        view_);
}

void SvmData::gather_block(std::size_t first, std::size_t count, double* rows) const {
    std::visit(
        [&](const auto& X) {
            using V = std::decay_t<decltype(X)>;
            if constexpr (is_sparse_view<V>) {
                sparse_dense_rows(X, first, count, rows, X.m());
            } else {
                gather_rows(X, first, count, rows);
            }
        },
        view_);
}

std::vector<double> SvmData::square_norms(const std::size_t* list, std::size_t count) const {
    std::vector<double> sq(count, 0.0);
    std::visit(
        [&](const auto& X) {
            using V = std::decay_t<decltype(X)>;
            for (std::size_t s = 0; s < count; ++s) {
                double sum = 0.0;
                if constexpr (is_sparse_view<V>) {
                    // Entries that are not stored are zeros and add nothing: a row (3, 0, 4) gives
                    // 9 + 16 = 25 from two entries. Floats are widened before squaring, so the
                    // square is not rounded to float.
                    X.for_each_in_line(list[s], [&](std::size_t, auto value) {
                        sum += double(value) * double(value);
                    });
                } else {
                    for (std::size_t j = 0; j < X.m(); ++j) {
                        const double v = X(list[s], j);
                        sum += v * v;
                    }
                }
                sq[s] = sum;
            }
        },
        view_);
    return sq;
}

void SvmData::gram(const std::size_t* a, std::size_t na, const SvmData& B, const std::size_t* b,
                   std::size_t nb, double* out) const {
    // Visiting two variants covers all pairs of views, so a matrix of floats can be combined with
    // one of doubles. A dense view on either side ends in the exception.
    std::visit(
        [&](const auto& XA, const auto& XB) {
            using VA = std::decay_t<decltype(XA)>;
            using VB = std::decay_t<decltype(XB)>;
            if constexpr (is_sparse_view<VA> && is_sparse_view<VB>) {
                sparse_row_gram(XA, a, na, XB, b, nb, out);
            } else {
                not_sparse();
            }
        },
        view_, B.view_);
}

void SvmData::dense_products(const double* dense, std::size_t na, const std::size_t* b,
                             std::size_t nb, double* out) const {
    std::visit(
        [&](const auto& X) {
            using V = std::decay_t<decltype(X)>;
            if constexpr (is_sparse_view<V>) {
                // The dense rows must have the width of this matrix, since X.m() is passed as
                // their length.
                dense_sparse_row_products(dense, na, X.m(), X, b, nb, out);
            } else {
                not_sparse();
            }
        },
        view_);
}

void SvmData::times(const std::size_t* rows, std::size_t count, const double* w, double beta,
                    double* out) const {
    std::visit(
        [&](const auto& X) {
            using V = std::decay_t<decltype(X)>;
            if constexpr (is_sparse_view<V>) {
                sparse_rows_times(X, rows, count, w, beta, out);
            } else {
                not_sparse();
            }
        },
        view_);
}

// w is added to, not overwritten, so a caller who wants this sum alone must zero it first.
// Coefficients {2, -1} over the rows (1, 0) and (0, 3) add (2, -3).
void SvmData::combine(const std::size_t* rows, std::size_t count, const double* coef,
                      double* w) const {
    std::visit(
        [&](const auto& X) {
            using V = std::decay_t<decltype(X)>;
            if constexpr (is_sparse_view<V>) {
                sparse_rows_combine(X, rows, count, coef, w);
            } else {
                not_sparse();
            }
        },
        view_);
}

double SvmData::dot(std::size_t i, std::size_t j) const {
    return std::visit(
        [&](const auto& X) -> double {
            using V = std::decay_t<decltype(X)>;
            if constexpr (is_sparse_view<V>) {
                return sparse_row_dot(X, i, j);
            } else {
                not_sparse();
            }
        },
        view_);
}

void sparse_kernel_values(const SvcKernel& kernel, const SvmData& A, const std::size_t* a,
                          const double* a_sq, std::size_t na, const SvmData& B,
                          const std::size_t* b, const double* b_sq, std::size_t nb, double* out) {
    // The products must be in out before the kernel rewrites them in place. a_sq and b_sq follow
    // the positions in the lists, as square_norms returns them: a_sq[s] belongs to row a[s], not
    // to row s.
    A.gram(a, na, B, b, nb, out);
    apply_kernel(kernel, a_sq, na, b_sq, nb, out);
}

}  // namespace tessark
