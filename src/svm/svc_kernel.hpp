// The kernels of the package's C-SVC, as scikit-learn defines them: "linear" <x, x'>, "poly"
// (gamma <x, x'> + coef0)^degree, "rbf" exp(-gamma |x - x'|^2), "sigmoid"
// tanh(gamma <x, x'> + coef0), and "precomputed" (the caller's kernel values).
#pragma once

#include <cstddef>
#include <vector>

namespace tessark {

enum class SvcKernelKind { Linear, Poly, Rbf, Sigmoid, Precomputed };

struct SvcKernel {
    SvcKernelKind kind = SvcKernelKind::Rbf;
    double gamma = 1.0;
    double coef0 = 0.0;
    double degree = 3.0;
};

// Squared norms of nr rows of m values (row-major), for the "rbf" kernel.
std::vector<double> row_square_norms(const double* rows, std::size_t nr, std::size_t m);

// out (na x nb, column-major) <- k applied to the dot products it holds, a_s . b_t, given the
// rows' squared norms (read by "rbf" only). Not for "precomputed".
void apply_kernel(const SvcKernel& kernel, const double* a_sq, std::size_t na, const double* b_sq,
                  std::size_t nb, double* out);

// out (na x nb, column-major, leading dimension na) <- k(a_s, b_t) for the na rows of A and
// the nb rows of B (row-major, m values each), given their squared norms (read by "rbf"
// only). Not for "precomputed".
void kernel_values(const SvcKernel& kernel, const double* A, const double* a_sq, std::size_t na,
                   const double* B, const double* b_sq, std::size_t nb, std::size_t m, double* out);

}  // namespace tessark
