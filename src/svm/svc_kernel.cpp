/*
 * Turns dot products into kernel values in two steps: a matrix product fills the output, then the
 * kernel formula rewrites it in place. kernel_values runs both steps for dense rows, while
 * apply_kernel serves callers that already hold the products. Squared row norms come in as
 * arguments, so one call of row_square_norms can serve many blocks.
 */
#include "svm/svc_kernel.hpp"

#include "core/blas.hpp"
#include "core/vector_math.hpp"
#include "svm/kernel_matrix.hpp"

namespace tessark {

std::vector<double> row_square_norms(const double* rows, std::size_t nr, std::size_t m) {
    std::vector<double> sq(nr);
    for (std::size_t r = 0; r < nr; ++r) {
        double s = 0.0;
        for (std::size_t j = 0; j < m; ++j) s += rows[r * m + j] * rows[r * m + j];
        sq[r] = s;
    }
    return sq;
}

void apply_kernel(const SvcKernel& kernel, const double* a_sq, std::size_t na, const double* b_sq,
                  std::size_t nb, double* out) {
    const std::size_t total = na * nb;
    if (total == 0) return;
    const double gamma = kernel.gamma;
    switch (kernel.kind) {
        case SvcKernelKind::Rbf:
            for (std::size_t t = 0; t < nb; ++t) {
                double* col = out + t * na;
                for (std::size_t s = 0; s < na; ++s) {
                    // |a - b|^2 cannot be negative; the expanded form can round below 0.
                    const double d2 = a_sq[s] + b_sq[t] - 2.0 * col[s];
                    // Squared norms 4 and 9 with dot product 6 give d2 = 4 + 9 - 12 = 1, so gamma
                    // 0.5 stores -0.5 for the exponential below.
                    col[s] = -gamma * (d2 < 0.0 ? 0.0 : d2);
                }
            }
            exp_inplace(out, total);
            break;
        case SvcKernelKind::Poly:
            for (std::size_t t = 0; t < total; ++t) out[t] *= gamma;
            shifted_power_inplace(out, total, kernel.coef0, kernel.degree);
            break;
        case SvcKernelKind::Sigmoid:
            // tanh(z) = 1 - 2 / (exp(2 z) + 1), through the vectorised exponential.
            for (std::size_t t = 0; t < total; ++t) out[t] = 2.0 * (gamma * out[t] + kernel.coef0);
            exp_inplace(out, total);
            // At z = 0 the exponential is 1 and the result 1 - 2 / 2 = 0; if it reaches infinity,
            // the quotient is 0 and the result 1, not NaN.
            for (std::size_t t = 0; t < total; ++t) out[t] = 1.0 - 2.0 / (out[t] + 1.0);
            break;
        case SvcKernelKind::Linear:
        case SvcKernelKind::Precomputed:
            break;
    }
}

void kernel_values(const SvcKernel& kernel, const double* A, const double* a_sq, std::size_t na,
                   const double* B, const double* b_sq, std::size_t nb, std::size_t m,
                   double* out) {
    const std::size_t total = na * nb;
    if (total == 0) return;
    // Rows without values have dot product 0, and BLAS does not accept a leading dimension of 0.
    // The kernel still runs on these zeros.
    if (m == 0) {
        for (std::size_t t = 0; t < total; ++t) out[t] = 0.0;
    } else {
        // Row-major rows of m values read as columns of an m x na matrix, so transposing A, not B,
        // yields the na x nb products.
        blas::gemm(true, false, na, nb, m, 1.0, A, m, B, m, 0.0, out, na);
    }
    apply_kernel(kernel, a_sq, na, b_sq, nb, out);
}

}  // namespace tessark
