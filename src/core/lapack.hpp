// Thin column-major wrappers over the LAPACKE routines the estimators share, and the step
// from LAPACK's info to the caller's own message.
#pragma once

#include <lapacke.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/blas.hpp"

namespace tessark::lapack {

// Every routine here runs with BLAS single-threaded: the factorisations and eigensolvers are
// built on BLAS calls (symmetric matrix-vector products among them) whose threaded versions
// split sums by the thread count, so the result would change with the machine.

// Throws std::runtime_error(message) unless info is 0.
inline void check(lapack_int info, const char* message) {
    if (info != 0) throw std::runtime_error(message);
}
// The same, with the routine and its info after the message: "message (routine returned
// info)".
inline void check(lapack_int info, const char* message, const char* routine) {
    if (info != 0) {
        throw std::runtime_error(std::string(message) + " (" + routine + " returned " +
                                 std::to_string(info) + ")");
    }
}

// The lower Cholesky factor of the symmetric positive definite d x d matrix A, in place.
inline lapack_int cholesky(std::size_t d, double* A) {
    const auto n = static_cast<lapack_int>(d);
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, A, n);
}
// x <- A^-1 x for the factor L that cholesky left in A.
inline lapack_int cholesky_solve(std::size_t d, const double* L, double* x) {
    const auto n = static_cast<lapack_int>(d);
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dpotrs(LAPACK_COL_MAJOR, 'L', n, 1, L, n, x, n);
}
// The same solve without LAPACKE's scan of L and x for NaN, which costs more than the two
// triangular solves themselves at small d. For a solve repeated many times with one factor:
// the caller checks for NaN itself (the factor once, x each time) where it needs to.
inline lapack_int cholesky_solve_unscanned(std::size_t d, const double* L, double* x) {
    const auto n = static_cast<lapack_int>(d);
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dpotrs_work(LAPACK_COL_MAJOR, 'L', n, 1, L, n, x, n);
}
// w <- the eigenvalues of the symmetric d x d matrix A (lower triangle), ascending; A is
// overwritten.
inline lapack_int symmetric_eigenvalues(std::size_t d, double* A, double* w) {
    const auto n = static_cast<lapack_int>(d);
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', n, A, n, w);
}
// The same, with A overwritten by the eigenvectors, one column each in the order of w.
inline lapack_int symmetric_eigenvectors(std::size_t d, double* A, double* w) {
    const auto n = static_cast<lapack_int>(d);
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', n, A, n, w);
}

// The thin singular value decomposition of the rows x cols matrix A (column-major, leading
// dimension rows), by divide and conquer: s <- the min(rows, cols) singular values,
// descending, U <- rows x min left vectors (leading dimension rows), Vt <- min x cols right
// vectors as rows (leading dimension min). A is overwritten.
inline lapack_int thin_svd(std::size_t rows, std::size_t cols, double* A, double* s, double* U,
                           double* Vt) {
    const auto r = static_cast<lapack_int>(rows);
    const auto c = static_cast<lapack_int>(cols);
    const lapack_int k = r < c ? r : c;
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', r, c, A, r, s, U, r, Vt, k == 0 ? 1 : k);
}
// A <- its Q factor: the thin QR factorisation of the rows x cols matrix A (rows >= cols,
// column-major, leading dimension rows), its cols orthonormal columns kept in place.
inline lapack_int thin_q(std::size_t rows, std::size_t cols, double* A, double* tau) {
    const auto r = static_cast<lapack_int>(rows);
    const auto c = static_cast<lapack_int>(cols);
    const blas::SingleThreaded single_threaded_blas;
    const lapack_int info = LAPACKE_dgeqrf(LAPACK_COL_MAJOR, r, c, A, r, tau);
    if (info != 0) return info;
    return LAPACKE_dorgqr(LAPACK_COL_MAJOR, r, c, c, A, r, tau);
}
// The LU factorisation with partial pivoting of the rows x cols matrix A (column-major,
// leading dimension rows) in place: L below the diagonal, U on and above it, the row
// interchanges in pivots (1-based, min(rows, cols) of them).
inline lapack_int lu_factor(std::size_t rows, std::size_t cols, double* A, lapack_int* pivots) {
    const auto r = static_cast<lapack_int>(rows);
    const auto c = static_cast<lapack_int>(cols);
    const blas::SingleThreaded single_threaded_blas;
    return LAPACKE_dgetrf(LAPACK_COL_MAJOR, r, c, A, r, pivots);
}

}  // namespace tessark::lapack
