#include "linear/sparse_solvers.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "core/gram.hpp"
#include "core/interrupt.hpp"
#include "core/lapack.hpp"
#include "core/row_products.hpp"

namespace tessark::sparse {
namespace {

constexpr PredictMessages kPredictMessages{"Invalid dimensions for X",
                                           "Feature dimension does not match the trained model",
                                           "Input size does not match dimensions"};

// G with shift added to each of its d diagonal entries (the bias entry included).
std::vector<double> shifted(const std::vector<double>& G, std::size_t d, double shift) {
    std::vector<double> C(G);
    for (std::size_t k = 0; k < d; ++k) C[k * (d + 1)] += shift;
    return C;
}

bool any_nan(const double* values, std::size_t n) {
    return std::any_of(values, values + n, [](double v) { return std::isnan(v); });
}

// Whether the lower triangle of the d x d column-major matrix L holds a NaN.
bool lower_triangle_has_nan(const std::vector<double>& L, std::size_t d) {
    for (std::size_t j = 0; j < d; ++j) {
        if (any_nan(L.data() + j * d + j, d - j)) return true;
    }
    return false;
}

}  // namespace

double lipschitz_constant(const std::vector<double>& A, std::size_t n, std::size_t d, double l2) {
    require(d != 0 && A.size() / d >= n, "Input size does not match dimensions");
    return largest_eigenvalue(augmented_gram(MatrixView::column_major(A.data(), n, d), nullptr, {}),
                              d, l2);
}

GramSystem gram_system(const double* X, const double* y, std::size_t n, std::size_t m) {
    return gram_system(MatrixView::column_major(X, n, m), y);
}

GramSystem gram_system(const MatrixView& X, const double* y, const double* shift) {
    GramSystem sys;
    sys.d = X.m() + 1;
    normal_equations(X, y, sys.G, sys.q, shift);
    if (!normal_equations_finite(sys.G, sys.q)) {
        require(
            all_finite(X) && all_finite(y, X.n()) && (shift == nullptr || all_finite(shift, X.m())),
            "Input contains NaN or infinity");
        throw std::invalid_argument("Input values too large: A^T A overflows");
    }
    return sys;
}

void soft_threshold(const std::vector<double>& in, std::vector<double>& out, std::size_t d,
                    double t, bool penalize_bias) {
    out.resize(in.size());
    std::size_t penalised = std::min(d, in.size());
    if (!penalize_bias && penalised > 0) --penalised;
    for (std::size_t i = 0; i < penalised; ++i) {
        const double v = in[i];
        out[i] = v > t ? v - t : (v < -t ? v + t : 0.0);
    }
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(penalised), in.end(),
              out.begin() + static_cast<std::ptrdiff_t>(penalised));
}

double largest_eigenvalue(const std::vector<double>& G, std::size_t d, double shift) {
    std::vector<double> C = shifted(G, d, shift);
    std::vector<double> eigenvalues(d);
    lapack::check(lapack::symmetric_eigenvalues(d, C.data(), eigenvalues.data()),
                  "Eigenvalue computation failed in computeLipschitzConstant");
    return *std::max_element(eigenvalues.begin(), eigenvalues.end());
}

void require_convex(const GramSystem& sys, double l2) {
    if (l2 >= 0.0) return;  // A^T A is semidefinite, so only a negative l2 can break it
    std::vector<double> C = shifted(sys.G, sys.d, l2);
    require(lapack::cholesky(sys.d, C.data()) == 0,
            "lambda2 is too negative: A^T A + lambda2 * I must be positive definite "
            "(A = [X, 1]), otherwise the objective has no minimum");
}

std::vector<double> fista(const GramSystem& sys, const Penalty& penalty, const Stopping& stop) {
    require_convex(sys, penalty.l2);
    const std::size_t d = sys.d;
    const double L = largest_eigenvalue(sys.G, d, penalty.l2);
    // Cannot happen for a convex objective of finite data; guards against a step of 0,
    // which would end training at once on the starting point.
    require(L > 0.0 && std::isfinite(L), "FISTA step 1/L is not a positive finite number");
    const double s = 1.0 / L;
    const double threshold = s * penalty.l1;
    // Threaded BLAS splits the sums of the symmetric product by its thread count; one thread
    // gives the same iterates on every machine, and d x d is small next to building G.
    const blas::SingleThreaded single_threaded_blas;

    std::vector<double> w(d, 0.0);
    std::vector<double> z(w);
    std::vector<double> v(d);
    std::vector<double> w_new(d);
    double t = 1.0;
    for (int k = 0; k < stop.max_iter; ++k) {
        check_interrupt();
        // v <- z - s * (G z - q + l2 z): the gradient step, A^T (A z - y) = G z - q.
        v = sys.q;
        blas::symv_lower(d, 1.0, sys.G.data(), d, z.data(), -1.0, v.data());
        for (std::size_t i = 0; i < d; ++i) v[i] = z[i] - s * (v[i] + penalty.l2 * z[i]);
        soft_threshold(v, w_new, d, threshold, penalty.penalize_bias);

        const double t_new = (1.0 + std::sqrt(1.0 + 4.0 * t * t)) / 2.0;
        const double momentum = (t - 1.0) / t_new;
        for (std::size_t i = 0; i < d; ++i) {
            v[i] = w_new[i] - w[i];
            z[i] = w_new[i] + momentum * v[i];
        }
        const double delta = blas::nrm2(d, v.data());
        w.swap(w_new);
        t = t_new;
        if (!(delta >= stop.tol)) break;  // a NaN step also stops
    }
    return w;
}

std::vector<double> admm(const GramSystem& sys, const Penalty& penalty, double rho,
                         const Stopping& stop) {
    require_convex(sys, penalty.l2);
    const std::size_t d = sys.d;
    std::vector<double> C = shifted(sys.G, d, penalty.l2 + rho);
    lapack::check(lapack::cholesky(d, C.data()), "Cholesky factorization failed in ADMM");
    const double threshold = penalty.l1 / rho;
    const blas::SingleThreaded single_threaded_blas;  // as in fista
    std::vector<double> x(d);
    std::vector<double> z(d, 0.0);
    std::vector<double> u(d, 0.0);
    std::vector<double> z_prev(d);
    std::vector<double> v(d);
    // The solve refuses a NaN in the factor or the right-hand side; the factor is the same
    // in every iteration, so it is scanned once here rather than on every solve.
    const bool factor_has_nan = lower_triangle_has_nan(C, d);
    for (int k = 0; k < stop.max_iter; ++k) {
        check_interrupt();
        for (std::size_t i = 0; i < d; ++i) x[i] = sys.q[i] + rho * (z[i] - u[i]);
        z_prev = z;
        if (factor_has_nan || any_nan(x.data(), d)) {
            throw std::runtime_error("Solving linear system failed in ADMM");
        }
        lapack::check(lapack::cholesky_solve_unscanned(d, C.data(), x.data()),
                      "Solving linear system failed in ADMM");
        for (std::size_t i = 0; i < d; ++i) v[i] = x[i] + u[i];
        soft_threshold(v, z, d, threshold, penalty.penalize_bias);
        for (std::size_t i = 0; i < d; ++i) {
            v[i] = x[i] - z[i];
            u[i] += v[i];
        }
        const double primal = blas::nrm2(d, v.data());
        // The primal residual alone is not enough: with little to threshold, x and z agree
        // from the first step while z is still far from the optimum (with lambda = 0 it
        // would stop after one step at the ridge solution of strength rho). So z must also
        // have stopped moving: the dual residual, in the units of the coefficients.
        for (std::size_t i = 0; i < d; ++i) v[i] = z[i] - z_prev[i];
        const double dual = blas::nrm2(d, v.data());
        if (!(primal >= stop.tol) && !(dual >= stop.tol)) break;
    }
    return z;
}

void check_fit_inputs(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                      std::size_t m) {
    require(n != 0 && m != 0, "Invalid dimensions for X");
    require(holds_exactly(X, n, m), "Input size does not match dimensions");
    check_fit_inputs(MatrixView::column_major(X.data(), n, m), y);
}

void check_fit_inputs(const MatrixView& X, const std::vector<double>& y) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n != 0 && m != 0, "Invalid dimensions for X");
    require(y.size() == n, "Input size does not match dimensions");
    require(fits_int32(n, m + 1), "Input too large: n * (m + 1) must not exceed 2147483647");
}

void Coefficients::assign(std::vector<double> beta) {
    // Everything that can throw happens before the first member changes.
    const std::size_t m = beta.size() - 1;
    std::vector<double> w(beta.begin(), beta.begin() + static_cast<std::ptrdiff_t>(m));
    bias = beta[m];
    weights = std::move(w);
    all = std::move(beta);
}

std::vector<double> Coefficients::predict(const std::vector<double>& X, std::size_t n,
                                          std::size_t m) const {
    require_predict_input(X, n, m, weights.size(), kPredictMessages);
    return predict(MatrixView::column_major(X.data(), n, m));
}

std::vector<double> Coefficients::predict(const MatrixView& X) const {
    require_predict_input(X.n(), X.m(), weights.size(), kPredictMessages);
    return linear_predict(X, weights, bias);
}

}  // namespace tessark::sparse
