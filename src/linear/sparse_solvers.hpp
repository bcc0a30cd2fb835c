// The two proximal solvers behind LassoRegression and ElasticnetRegression. Both minimise
//
//   F(beta) = 1/2 |A beta - y|^2 + 1/2 l2 |beta|^2 + l1 sum_{j in P} |beta_j|
//
// over the bias-augmented design matrix A (d = m + 1 columns, the bias last), where P is
// every index when penalize_bias is set and every index but the bias otherwise. Lasso is
// the case l2 = 0. The squared error is a plain sum, never divided by n.
//
// Both solvers work on the Gram matrix G = A^T A and q = A^T y, formed once per fit:
// A^T (A z - y) = G z - q, so every iteration costs O(d^2) whatever n is.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark::sparse {

struct Penalty {
    double l1 = 0.0;
    double l2 = 0.0;
    bool penalize_bias = false;
};

struct Stopping {
    int max_iter = 1;
    double tol = 0.0;
};

// G = A^T A (lower triangle, d x d) and q = A^T y for the design matrix of X.
struct GramSystem {
    std::size_t d = 0;
    std::vector<double> G;
    std::vector<double> q;
};

// Largest eigenvalue of A^T A + l2 * I for a design matrix A of n rows and d columns.
double lipschitz_constant(const std::vector<double>& A, std::size_t n, std::size_t d, double l2);

// Builds the system from X (n x m, column-major) and y. Throws std::invalid_argument when
// the data hold NaN or infinity.
GramSystem gram_system(const double* X, const double* y, std::size_t n, std::size_t m);
// The same for X read in place, less shift[j] in every value of feature j when a shift
// (m values) is given.
GramSystem gram_system(const MatrixView& X, const double* y, const double* shift = nullptr);

// out <- the proximal step of t * sum_{j in P} |.| applied to in: for a penalised index i < d,
// in_i - t when in_i > t, in_i + t when in_i < -t, else 0 (NaN gives 0). Every other value,
// the bias when it is exempt, is copied unchanged.
void soft_threshold(const std::vector<double>& in, std::vector<double>& out, std::size_t d,
                    double t, bool penalize_bias);

// Largest eigenvalue of G + shift * I, G symmetric d x d with its lower triangle set.
// Throws std::runtime_error when the eigenvalue routine fails.
double largest_eigenvalue(const std::vector<double>& G, std::size_t d, double shift);

// Throws std::invalid_argument unless G + l2 * I is positive definite, that is unless the
// objective is strictly convex. Only a negative l2 can break this.
void require_convex(const GramSystem& sys, double l2);

// Accelerated proximal gradient with the fixed step 1/L, L the largest eigenvalue of
// G + l2 * I. Stops when a step moves the iterate by less than tol. Returns the last
// proximal iterate.
std::vector<double> fista(const GramSystem& sys, const Penalty& penalty, const Stopping& stop);

// ADMM on beta = z with the scaled dual u and penalty rho; G + (l2 + rho) I is factorised
// once. Stops when both |x - z| and the step of z are below tol. Returns z.
std::vector<double> admm(const GramSystem& sys, const Penalty& penalty, double rho,
                         const Stopping& stop);

// Input checks shared by both classes' fit: n and m non-zero, X of n * m values, y of n,
// and n * (m + 1) within 32-bit counts. Throws std::invalid_argument.
void check_fit_inputs(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                      std::size_t m);
// The same for X read in place.
void check_fit_inputs(const MatrixView& X, const std::vector<double>& y);

// The learned state of both classes: all d coefficients, the m weights, the bias.
struct Coefficients {
    std::vector<double> all;
    std::vector<double> weights;
    double bias = 0.0;

    void assign(std::vector<double> beta);
    // n predictions for X (n x m); throws std::invalid_argument when n or m is 0, m is not
    // the fitted feature count, or X holds fewer than n * m values.
    std::vector<double> predict(const std::vector<double>& X, std::size_t n, std::size_t m) const;
    std::vector<double> predict(const MatrixView& X) const;
};

}  // namespace tessark::sparse
