/*
 * Solves the centred, weighted ridge equations by conjugate gradients, touching the sparse data
 * only through matrix-vector products. CentredOperator supplies the two products, and calling
 * times and then transpose_times applies Xc^T W Xc, with the weights entering once, in times. The
 * solver starts from zero weights, keeps the residual r and the direction p up to date by
 * recurrence, and reuses one n-value buffer u for the intermediate product of each step.
 */
#include "linear/ridge_conjugate_gradient.hpp"

#include <cmath>

#include "core/interrupt.hpp"
#include "core/sparse_vector_products.hpp"

namespace tessark {
namespace {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// The centred, weighted data as an operator: Xc^T W u for u of n values, and Xc v.
template <typename T>
class CentredOperator {
  public:
    // Keeps a reference and two bare pointers, so the view, means and weights must outlive the
    // operator.
    CentredOperator(const SparseView<T>& X, const double* mean, const double* weights)
        : X_(X), mean_(mean), weights_(weights) {}

    // out (n) <- W Xc v
    void times(const std::vector<double>& v, std::vector<double>& out) const {
        // Centring is done on the product: (Xc v)_i = (X v)_i - mean . v. For the row (0, 3), mean
        // (1, 2) and v = (1, 1) this gives 3 - 3 = 0, the same as (-1) + 1, without filling in the
        // zeros of X.
        sparse_times_vector(X_, v.data(), out.data());
        double shift = 0.0;
        if (mean_ != nullptr)
            for (std::size_t j = 0; j < X_.m(); ++j) shift += mean_[j] * v[j];
        for (std::size_t i = 0; i < X_.n(); ++i) {
            out[i] -= shift;
            if (weights_ != nullptr) out[i] *= weights_[i];
        }
    }

    // out (m) <- Xc^T u
    void transpose_times(const std::vector<double>& u, std::vector<double>& out) const {
        // u must already carry the weights. The mean correction is mean_[j] times the sum of u,
        // because every row has the same mean subtracted.
        sparse_transpose_times_vector(X_, u.data(), out.data());
        if (mean_ == nullptr) return;
        double sum = 0.0;
        for (const double v : u) sum += v;
        for (std::size_t j = 0; j < X_.m(); ++j) out[j] -= mean_[j] * sum;
    }

  private:
    const SparseView<T>& X_;
    const double* mean_;
    const double* weights_;
};

}  // namespace

template <typename T>
ConjugateGradientResult ridge_conjugate_gradient(const SparseView<T>& X, const double* mean,
                                                 const double* weights, const double* y,
                                                 double alpha, double tol, int max_iter) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    const CentredOperator<T> op(X, mean, weights);
    // Holds W y only for the right-hand side; the loop then overwrites it with W Xc p.
    std::vector<double> u(y, y + n);
    if (weights != nullptr)
        for (std::size_t i = 0; i < n; ++i) u[i] *= weights[i];
    // r = b - A w with w = 0; p the search direction.
    std::vector<double> r(m);
    op.transpose_times(u, r);
    ConjugateGradientResult result;
    result.w.assign(m, 0.0);
    double rr = dot(r, r);
    // Both sides of the test are squared norms, hence tol squared: tol = 1e-3 and a starting rr of
    // 4 give 4e-6. A zero right-hand side gives 0 <= 0, so the loop is skipped and w = 0 counts as
    // converged.
    const double bound = tol * tol * rr;
    std::vector<double> p = r;
    std::vector<double> q(m);
    // The negated test lets a NaN residual into the loop, where the curvature test ends it before
    // w is changed.
    while (!(rr <= bound) && result.n_iter < max_iter) {
        check_interrupt();
        op.times(p, u);
        op.transpose_times(u, q);
        for (std::size_t j = 0; j < m; ++j) q[j] += alpha * p[j];
        const double curvature = dot(p, q);
        // No curvature left: the remaining residual lies outside the row space.
        if (!(curvature > 0.0)) break;
        const double step = rr / curvature;
        for (std::size_t j = 0; j < m; ++j) {
            result.w[j] += step * p[j];
            // The residual follows from q, already computed, which saves a second pair of products
            // with X.
            r[j] -= step * q[j];
        }
        const double next = dot(r, r);
        // Needs the old rr, so rr is replaced only afterwards. A drop from 4 to 1 gives beta =
        // 0.25, the share of the old direction kept in the new one.
        const double beta = next / rr;
        rr = next;
        for (std::size_t j = 0; j < m; ++j) p[j] = r[j] + beta * p[j];
        ++result.n_iter;
    }
    result.converged = rr <= bound;
    return result;
}

// The template body lives in this source file, so an element type other than float and double
// needs its own instantiation here to link.
template ConjugateGradientResult ridge_conjugate_gradient<float>(const SparseView<float>&,
                                                                 const double*, const double*,
                                                                 const double*, double, double,
                                                                 int);
template ConjugateGradientResult ridge_conjugate_gradient<double>(const SparseView<double>&,
                                                                  const double*, const double*,
                                                                  const double*, double, double,
                                                                  int);

}  // namespace tessark
