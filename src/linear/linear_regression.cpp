#include "linear/linear_regression.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "core/lapack.hpp"
#include "core/row_products.hpp"

namespace tessark {
namespace {

constexpr const char* kBadDimensions = "X の次元が不正です";
constexpr const char* kSizeMismatch = "入力サイズが次元と一致しません";
constexpr const char* kFeatureMismatch = "特徴量の次元が学習済みモデルと一致しません";
constexpr PredictMessages kPredictMessages{kBadDimensions, kFeatureMismatch, kSizeMismatch};
constexpr const char* kTooLarge =
    "入力が大きすぎます (n × (m + 1) は 2147483647 以下でなければなりません)";
constexpr const char* kNotFinite = "入力に NaN または無限大が含まれています";
constexpr const char* kGramOverflow =
    "入力の値が大きすぎます: 正規方程式 (X^T X, X^T y) がオーバーフローしました";
constexpr const char* kWeightsOverflow =
    "学習した重みが有限ではありません (オーバーフロー): 入力の尺度を小さくしてください";
constexpr const char* kBiasOverflow =
    "学習したバイアスが有限ではありません (オーバーフロー): 入力の尺度を小さくしてください";

void require_finite(const double* X, std::size_t n, std::size_t m, const std::vector<double>& y) {
    require(all_finite(X, n * m) && all_finite(y), kNotFinite);
}

// X's values in column-major order: X's own memory when it already lies so, otherwise a
// copy made into storage.
const double* column_major_values(const MatrixView& X, std::vector<double>& storage) {
    const bool packed = X.columns_contiguous() &&
                        (X.m() <= 1 || X.col_stride() == static_cast<std::ptrdiff_t>(X.n()));
    if (packed) return X.data();
    storage = to_column_major(X);
    return storage.data();
}

using lapack::check;

// The 1-based index of the first diagonal entry of the d x d upper triangle R (of A = QR,
// n rows) at rounding level, or 0 when there is none. The cutoff is the usual rank test,
// max(n, d) * eps * |A|, with the largest column norm of A (that of R) standing for |A|.
lapack_int numerically_singular_column(const double* R, std::size_t d, std::size_t n) {
    double largest = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        double squares = 0.0;
        for (std::size_t i = 0; i <= j; ++i) squares += R[j * d + i] * R[j * d + i];
        largest = std::max(largest, std::sqrt(squares));
    }
    const double cutoff =
        static_cast<double>(std::max(n, d)) * std::numeric_limits<double>::epsilon() * largest;
    for (std::size_t j = 0; j < d; ++j) {
        if (std::fabs(R[j * d + j]) <= cutoff) return static_cast<lapack_int>(j + 1);
    }
    return 0;
}

}  // namespace

std::vector<double>& LinearRegression::augmentWithBias(const double* X, int n, int m) {
    const auto rows = static_cast<std::size_t>(n);
    const auto cols = static_cast<std::size_t>(m);
    design_.resize(rows * (cols + 1));
    fill_design_matrix(X, rows, cols, design_.data(), m >= 10);
    return design_;
}

void LinearRegression::fit(const std::vector<double>& X, const std::vector<double>& y,
                           std::size_t n, std::size_t m) {
    require(n != 0 && m != 0, kBadDimensions);
    require(fits_int32(n, m + 1), kTooLarge);
    require(holds_exactly(X, n, m) && y.size() == n, kSizeMismatch);
    fit(MatrixView::column_major(X.data(), n, m), y);
}

void LinearRegression::fit(const MatrixView& X, const std::vector<double>& y) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n != 0 && m != 0, kBadDimensions);
    require(fits_int32(n, m + 1), kTooLarge);
    require(y.size() == n, kSizeMismatch);

    const int ni = static_cast<int>(n);
    const int mi = static_cast<int>(m);
    // The design buffer is scratch for this fit: give its memory back however the fit ends.
    struct ReleaseDesign {
        std::vector<double>& design;
        ~ReleaseDesign() { std::vector<double>().swap(design); }
    } const release{design_};
    // The normal equations read X where it lies; the factorisations of the other modes
    // build their design matrix from column-major values.
    std::vector<double> columns;
    std::vector<double> theta;
    switch (mode_) {
        case LinearDecompositionMode::LU:
            theta = solve_lu(X, y);
            break;
        case LinearDecompositionMode::QR:
            theta = solve_qr(column_major_values(X, columns), y, ni, mi);
            break;
        case LinearDecompositionMode::SVD:
            theta = solve_svd(column_major_values(X, columns), y, ni, mi);
            break;
        default:
            throw std::runtime_error("未対応の分解モード");
    }
    // Finite input can still overflow on the way; such a model never replaces the last one.
    require(all_finite(theta.data(), m), kWeightsOverflow);
    require(std::isfinite(theta[m]), kBiasOverflow);
    bias_ = theta[m];
    theta.resize(m);
    weights_ = std::move(theta);
}

std::vector<double> LinearRegression::solve_lu(const MatrixView& X, const std::vector<double>& y) {
    // Gram matrix and right-hand side straight from X: the bias column is implicit.
    std::vector<double> G;
    std::vector<double> r;
    normal_equations(X, y.data(), G, r);
    if (!normal_equations_finite(G, r)) {
        require(all_finite(X) && all_finite(y), kNotFinite);
        throw std::invalid_argument(kGramOverflow);
    }
    const std::size_t d = X.m() + 1;
    check(lapack::cholesky(d, G.data()), "Cholesky 分解に失敗しました", "LAPACKE_dpotrf");
    check(lapack::cholesky_solve(d, G.data(), r.data()), "線形方程式の解法に失敗しました",
          "LAPACKE_dpotrs");
    return r;
}

std::vector<double> LinearRegression::solve_qr(const double* X, const std::vector<double>& y, int n,
                                               int m) {
    require_finite(X, static_cast<std::size_t>(n), static_cast<std::size_t>(m), y);
    const int d = m + 1;
    // The factorisation overwrites the design buffer, which nothing reads between calls.
    std::vector<double>& A = augmentWithBias(X, n, m);
    std::vector<double> tau(static_cast<std::size_t>(d), 0.0);
    // Single-threaded: the factorisation's threaded BLAS calls split sums by the thread count.
    const blas::SingleThreaded single_threaded_blas;
    check(LAPACKE_dgeqrf(LAPACK_COL_MAJOR, n, d, A.data(), n, tau.data()), "QR 分解に失敗しました",
          "LAPACKE_dgeqrf");
    // The Q^T product needs at least d rows; LAPACK reports that case as parameter 5, and
    // reporting it here keeps LAPACK's error handler out of the way.
    if (n < d) check(-5, "Q^T * Y の計算に失敗しました", "LAPACKE_dormqr");
    std::vector<double> c(y.begin(), y.begin() + n);
    check(LAPACKE_dormqr(LAPACK_COL_MAJOR, 'L', 'T', n, 1, d, A.data(), n, tau.data(), c.data(), n),
          "Q^T * Y の計算に失敗しました", "LAPACKE_dormqr");
    const auto du = static_cast<std::size_t>(d);
    const auto nu = static_cast<std::size_t>(n);
    std::vector<double> R(du * du, 0.0);
    for (std::size_t j = 0; j < du; ++j) {
        for (std::size_t i = 0; i <= j; ++i) R[j * du + i] = A[j * nu + i];
    }
    // A diagonal entry that is zero at working precision means A is rank-deficient: dividing
    // through it gives weights of any size, so it is reported as the exact zero would be.
    check(numerically_singular_column(R.data(), du, nu), "上三角系の解法に失敗しました",
          "LAPACKE_dtrtrs");
    check(LAPACKE_dtrtrs(LAPACK_COL_MAJOR, 'U', 'N', 'N', d, 1, R.data(), d, c.data(), d),
          "上三角系の解法に失敗しました", "LAPACKE_dtrtrs");
    c.resize(du);
    return c;
}

std::vector<double> LinearRegression::solve_svd(const double* X, const std::vector<double>& y,
                                                int n, int m) {
    require_finite(X, static_cast<std::size_t>(n), static_cast<std::size_t>(m), y);
    const int d = m + 1;
    const auto du = static_cast<std::size_t>(d);
    const auto nu = static_cast<std::size_t>(n);
    std::vector<double>& A = augmentWithBias(X, n, m);
    // With fewer rows than columns the thin factors have min(n, d) singular triplets.
    const int k = n < d ? n : d;
    const auto ku = static_cast<std::size_t>(k);
    std::vector<double> U(nu * ku, 0.0);
    std::vector<double> s(ku, 0.0);
    std::vector<double> Vt(ku * du, 0.0);
    std::vector<double> superb(ku > 1 ? ku - 1 : 1, 0.0);
    {
        // Single-threaded for the reason given in solve_qr.
        const blas::SingleThreaded single_threaded_blas;
        check(LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'S', n, d, A.data(), n, s.data(), U.data(), n,
                             Vt.data(), k, superb.data()),
              "SVD に失敗しました", "LAPACKE_dgesvd");
    }
    std::vector<double> t(ku, 0.0);
    transposed_times(nu, ku, U.data(), nu, y.data(), t.data());
    for (std::size_t i = 0; i < ku; ++i) t[i] = s[i] > 1e-12 ? (1.0 / s[i]) * t[i] : 0.0;
    std::vector<double> theta(du, 0.0);
    for (std::size_t i = 0; i < du; ++i) {
        double sum = 0.0;
        for (std::size_t c = 0; c < ku; ++c) sum += Vt[c + i * ku] * t[c];
        theta[i] = sum;
    }
    return theta;
}

std::vector<double> LinearRegression::predict(const std::vector<double>& X, std::size_t n,
                                              std::size_t m) {
    require_predict_input(X, n, m, weights_.size(), kPredictMessages);
    return predict(MatrixView::column_major(X.data(), n, m));
}

std::vector<double> LinearRegression::predict(const MatrixView& X) {
    require_predict_input(X.n(), X.m(), weights_.size(), kPredictMessages);
    return linear_predict(X, weights_, bias_);
}

}  // namespace tessark
