// Thin column-major wrappers over CBLAS, so estimator code reads close to the math.
#pragma once

#include <cblas.h>

#include <cstddef>
#include <mutex>

namespace tessark::blas {

inline int to_int(std::size_t v) {
    return static_cast<int>(v);
}

// Runs BLAS single-threaded while any instance lives. Used around BLAS calls made from
// inside parallel loops, where OpenBLAS's own threads would compete with the loop's
// workers, and where a result must not depend on how many threads BLAS splits it over.
// OpenBLAS's thread count is process-wide and instances overlap (parallel tasks, fits on
// several Python threads), so the first instance saves the count and the last restores it.
class SingleThreaded {
  public:
    SingleThreaded() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (holders_++ == 0) {
            saved_ = openblas_get_num_threads();
            openblas_set_num_threads(1);
        }
    }
    ~SingleThreaded() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--holders_ == 0) openblas_set_num_threads(saved_);
    }
    SingleThreaded(const SingleThreaded&) = delete;
    SingleThreaded& operator=(const SingleThreaded&) = delete;

  private:
    inline static std::mutex mutex_;
    inline static int holders_ = 0;
    inline static int saved_ = 1;
};

inline double dot(std::size_t n, const double* x, const double* y) {
    return cblas_ddot(to_int(n), x, 1, y, 1);
}
inline void axpy(std::size_t n, double alpha, const double* x, double* y) {
    cblas_daxpy(to_int(n), alpha, x, 1, y, 1);
}
inline void scal(std::size_t n, double alpha, double* x) {
    cblas_dscal(to_int(n), alpha, x, 1);
}
inline double nrm2(std::size_t n, const double* x) {
    return cblas_dnrm2(to_int(n), x, 1);
}

// y <- alpha * A * x + beta * y, A rows x cols with leading dimension lda.
inline void gemv(std::size_t rows, std::size_t cols, double alpha, const double* A, std::size_t lda,
                 const double* x, double beta, double* y) {
    cblas_dgemv(CblasColMajor, CblasNoTrans, to_int(rows), to_int(cols), alpha, A, to_int(lda), x,
                1, beta, y, 1);
}
// y <- alpha * A^T * x + beta * y, A rows x cols with leading dimension lda.
inline void gemv_t(std::size_t rows, std::size_t cols, double alpha, const double* A,
                   std::size_t lda, const double* x, double beta, double* y) {
    cblas_dgemv(CblasColMajor, CblasTrans, to_int(rows), to_int(cols), alpha, A, to_int(lda), x, 1,
                beta, y, 1);
}
// y <- alpha * S * x + beta * y, S symmetric n x n with its lower triangle set.
inline void symv_lower(std::size_t n, double alpha, const double* S, std::size_t lds,
                       const double* x, double beta, double* y) {
    cblas_dsymv(CblasColMajor, CblasLower, to_int(n), alpha, S, to_int(lds), x, 1, beta, y, 1);
}
// C <- alpha * op(A) * op(B) + beta * C.
inline void gemm(bool trans_a, bool trans_b, std::size_t rows, std::size_t cols, std::size_t inner,
                 double alpha, const double* A, std::size_t lda, const double* B, std::size_t ldb,
                 double beta, double* C, std::size_t ldc) {
    cblas_dgemm(CblasColMajor, trans_a ? CblasTrans : CblasNoTrans,
                trans_b ? CblasTrans : CblasNoTrans, to_int(rows), to_int(cols), to_int(inner),
                alpha, A, to_int(lda), B, to_int(ldb), beta, C, to_int(ldc));
}
// Lower triangle of C <- alpha * A^T * A + beta * C, A rows x cols, C cols x cols.
inline void syrk_lower_t(std::size_t rows, std::size_t cols, double alpha, const double* A,
                         std::size_t lda, double beta, double* C, std::size_t ldc) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, to_int(cols), to_int(rows), alpha, A,
                to_int(lda), beta, C, to_int(ldc));
}
// Lower triangle of C <- alpha * A * A^T + beta * C, A cols x rows, C cols x cols.
inline void syrk_lower_n(std::size_t rows, std::size_t cols, double alpha, const double* A,
                         std::size_t lda, double beta, double* C, std::size_t ldc) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, to_int(cols), to_int(rows), alpha, A,
                to_int(lda), beta, C, to_int(ldc));
}

}  // namespace tessark::blas
