// Samples read one row (or one block of rows) at a time, whatever holds them: dense float
// or double values in any layout, or compressed sparse rows. k-means on sparse or float32
// data is written once over this reader: a block's dot products with a few dense points
// (the centroids, the seeding's candidates), a row's squared norm, and a row added into a
// dense sum. Every value is widened to double as it is read and every sum runs in a fixed
// order (a row's features in order; a block's rows in order), so results are the same on
// any number of cores.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/blas.hpp"
#include "core/matrix_view.hpp"
#include "core/parallel.hpp"
#include "core/sparse_view.hpp"

namespace tessark::kmeans_rows {

template <typename View>
class RowReader;

// Dense rows: blocks of rows are gathered (widened for floats) into a double buffer of the
// caller's and multiplied by the points with one single-threaded BLAS call per block.
template <typename T>
class RowReader<BasicMatrixView<T>> {
  public:
    explicit RowReader(const BasicMatrixView<T>& X) : X_(X) {}
    std::size_t n() const { return X_.n(); }
    std::size_t m() const { return X_.m(); }
    // The doubles of scratch that products needs.
    std::size_t scratch_size() const { return kRowBlock * X_.m(); }
    // out[s * K + t] <- row first + s . column t of P (m x K, row-major), for s < count.
    void products(std::size_t first, std::size_t count, const double* P, std::size_t K, double* out,
                  double* scratch) const {
        const std::size_t m = X_.m();
        for (std::size_t s = 0; s < count; s += kRowBlock) {
            const std::size_t len = std::min(kRowBlock, count - s);
            if (m == 0) {
                std::fill(out + s * K, out + (s + len) * K, 0.0);
                continue;
            }
            gather_row_block(X_, nullptr, first + s, len, m, scratch);
            blas::gemm(false, false, K, len, m, 1.0, P, K, scratch, m, 0.0, out + s * K, K);
        }
    }
    double squared_norm(std::size_t i) const {
        double v = 0.0;
        for (std::size_t j = 0; j < X_.m(); ++j) {
            const double x = X_(i, j);
            v += x * x;
        }
        return v;
    }
    bool finite_row(std::size_t i) const {
        for (std::size_t j = 0; j < X_.m(); ++j)
            if (!std::isfinite(X_(i, j))) return false;
        return true;
    }
    // out (m values) <- row i.
    void copy_row(std::size_t i, double* out) const {
        for (std::size_t j = 0; j < X_.m(); ++j) out[j] = X_(i, j);
    }
    // out[j] += w * X(i, j); with squares, also squares[j] += w * X(i, j)^2.
    void add_row(std::size_t i, double w, double* out, double* squares = nullptr) const {
        for (std::size_t j = 0; j < X_.m(); ++j) {
            const double x = X_(i, j);
            out[j] += w * x;
            if (squares != nullptr) squares[j] += w * x * x;
        }
    }

  private:
    BasicMatrixView<T> X_;
};

// Compressed rows: each row's stored entries, in order; the zeros are never visited.
template <typename T>
class RowReader<SparseView<T>> {
  public:
    explicit RowReader(const SparseView<T>& X) : X_(X) {
        if (!X.compressed_rows())
            throw std::invalid_argument("KMeans: sparse X must be in compressed rows (csr)");
    }
    std::size_t n() const { return X_.n(); }
    std::size_t m() const { return X_.m(); }
    std::size_t scratch_size() const { return 0; }
    void products(std::size_t first, std::size_t count, const double* P, std::size_t K, double* out,
                  double* /*scratch*/) const {
        for (std::size_t s = 0; s < count; ++s) {
            double* row = out + s * K;
            std::fill(row, row + K, 0.0);
            X_.for_each_in_line(first + s, [&](std::size_t j, T value) {
                const double v = value;
                const double* p = P + j * K;
                for (std::size_t t = 0; t < K; ++t) row[t] += v * p[t];
            });
        }
    }
    double squared_norm(std::size_t i) const {
        double v = 0.0;
        X_.for_each_in_line(i, [&](std::size_t, T value) {
            const double x = value;
            v += x * x;
        });
        return v;
    }
    bool finite_row(std::size_t i) const {
        bool ok = true;
        X_.for_each_in_line(i, [&](std::size_t, T value) { ok = ok && std::isfinite(value); });
        return ok;
    }
    void copy_row(std::size_t i, double* out) const {
        std::fill(out, out + X_.m(), 0.0);
        X_.for_each_in_line(i, [&](std::size_t j, T value) { out[j] = value; });
    }
    void add_row(std::size_t i, double w, double* out, double* squares = nullptr) const {
        X_.for_each_in_line(i, [&](std::size_t j, T value) {
            const double x = value;
            out[j] += w * x;
            if (squares != nullptr) squares[j] += w * x * x;
        });
    }

  private:
    SparseView<T> X_;
};

// norms[i] <- the squared norm of every sample i (norms resized to n), in parallel; false
// when a sample holds NaN or infinity (only the rows whose norm is not finite are scanned).
template <typename Reader>
bool squared_norms(const Reader& X, std::vector<double>& norms) {
    norms.resize(X.n());
    return parallel_reduce(
        0, X.n(), 4096, true,
        [&](std::size_t b, std::size_t e, bool ok) {
            for (std::size_t i = b; i < e; ++i) {
                norms[i] = X.squared_norm(i);
                if (!std::isfinite(norms[i])) ok = ok && X.finite_row(i);
            }
            return ok;
        },
        [](bool a, bool b) { return a && b; });
}

}  // namespace tessark::kmeans_rows
