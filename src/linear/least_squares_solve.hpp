// Ridge and least-squares coefficients for several targets at once, each with its own
// penalty, from one factorisation of the data:
//
//   w_k = argmin |y_k - (X - shift) w|^2 + alpha_k |w|^2,
//
// the minimum-norm solution wherever the problem is underdetermined (alpha_k = 0 with
// collinear columns or fewer samples than features, or a penalty too small to make the
// system well posed in double precision).
//
// With at least as many samples as features it works on the Gram matrix (X - shift)^T
// (X - shift), otherwise on the kernel matrix (X - shift)(X - shift)^T: the smaller of the
// two. It factorises that matrix plus alpha_k I by Cholesky when the factor is well
// conditioned, and otherwise from its eigendecomposition, dropping the eigenvalues at the
// level of rounding (the directions X does not determine).
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

// The t targets lie column after column in Y (n * t values); shift is null or holds m
// values. Returns the t weight vectors one after the other (t * m values). Throws
// std::runtime_error when the eigendecomposition fails.
// With a row_scale (n values, the square roots of the sample weights), every residual is
// weighted: |diag(row_scale) (y_k - (X - shift) w)|^2, the rows scaled as they are read
// (tall X) or in the one column-major copy the kernel form makes anyway (wide X).
std::vector<double> ridge_coefficients(const MatrixView& X, const double* shift,
                                       const std::vector<double>& Y,
                                       const std::vector<double>& alphas,
                                       const double* row_scale = nullptr);

// The same weights from the Gram matrix G = (X - shift)^T (X - shift) (m x m, its lower
// triangle read, column-major) and Q = (X - shift)^T Y (m x t, column after column): for
// data whose products were summed elsewhere (blocks of rows on other machines).
std::vector<double> ridge_from_gram(std::vector<double> G, std::size_t m,
                                    const std::vector<double>& Q,
                                    const std::vector<double>& alphas);

// Ridge with an unpenalised intercept, w, b = argmin |y - X w - b|^2 + alpha |w|^2, from
// one pass over X (the normal equations of [X, 1]) and one Cholesky factorisation. False,
// leaving weights and bias untouched, when a pivot of the factor falls to the level of
// rounding (alpha too small for collinear or near-collinear columns): the centred
// minimum-norm solve of ridge_coefficients answers there. Throws std::invalid_argument when
// X^T X overflows. With a row_scale (the square roots of the sample weights), the squared
// residuals are weighted as in ridge_coefficients.
bool ridge_with_intercept(const MatrixView& X, const std::vector<double>& y, double alpha,
                          std::vector<double>& weights, double& bias,
                          const double* row_scale = nullptr);

}  // namespace tessark
