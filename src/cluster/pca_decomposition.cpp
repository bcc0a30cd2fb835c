#include "cluster/pca_decomposition.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "cluster/pca_steps.hpp"
#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/column_means.hpp"
#include "core/gram.hpp"
#include "core/lapack.hpp"
#include "core/parallel.hpp"
#include "core/summaries.hpp"

namespace tessark {
namespace {

constexpr const char* kTooFewSamples = "PCA: X must have at least two samples";
constexpr const char* kNotFinite = "PCA: X contains NaN or infinity";
constexpr const char* kBadStart = "PCA: the randomized start matrix does not fit X";
// Rows (or features) a task of the blocked products takes.
constexpr std::size_t kProductBlock = 512;
// Below this many blocks of rows, a product with a long inner dimension is split along it,
// in chunks of this many.
constexpr std::size_t kFewBlocks = 8;
constexpr std::size_t kInnerChunk = 8192;

std::vector<double> checked_means(const MatrixView& X) {
    require(X.n() >= 2, kTooFewSamples);
    std::vector<double> mean = column_means(X);
    for (const double v : mean) require(std::isfinite(v), kNotFinite);
    return mean;
}

// X less its column means, kept in X's own orientation when X's rows lie contiguous (n rows
// of m values, which is the column-major m x n matrix Xc^T), else column-major n x m.
struct Centred {
    std::vector<double> values;
    std::size_t n = 0;
    std::size_t m = 0;
    bool by_rows = false;
};

Centred centred_copy(const MatrixView& X, const std::vector<double>& mean) {
    Centred out{std::vector<double>(X.n() * X.m()), X.n(), X.m(), X.rows_contiguous()};
    const std::size_t n = out.n;
    const std::size_t m = out.m;
    if (out.by_rows) {
        parallel_for(0, n, 64, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const double* row = X.at(i, 0);
                double* to = out.values.data() + i * m;
                for (std::size_t j = 0; j < m; ++j) to[j] = row[j] - mean[j];
            }
        });
        return out;
    }
    parallel_for(0, m, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            double* col = out.values.data() + j * n;
            for (std::size_t i = 0; i < n; ++i) col[i] = X(i, j) - mean[j];
        }
    });
    return out;
}

// The sum of the column variances (divisor n - 1) of the centred data: the sum of all its
// squares, over fixed runs of values added in order.
double total_variance_of(const Centred& Xc) {
    constexpr std::size_t kRun = 1 << 16;
    const std::size_t size = Xc.values.size();
    const std::size_t runs = (size + kRun - 1) / kRun;
    std::vector<double> partial(runs);
    parallel_for(0, runs, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            double s = 0.0;
            const std::size_t end = std::min(size, (r + 1) * kRun);
            for (std::size_t t = r * kRun; t < end; ++t) s += Xc.values[t] * Xc.values[t];
            partial[r] = s;
        }
    });
    double total = 0.0;
    for (const double s : partial) total += s;
    return total / static_cast<double>(Xc.n - 1);
}

// C <- op(A) B for the column-major matrix A (lda = its height), B inner x width, C rows x
// width (ldc = rows), op(A) = A^T when transposed. Each task computes whole rows of C with
// BLAS on one thread, so every entry is one dot product in a fixed order whatever the
// number of threads.
void blocked_product(bool transposed, const double* A, std::size_t lda, std::size_t rows,
                     std::size_t inner, const double* B, std::size_t width, double* C) {
    const std::size_t blocks = (rows + kProductBlock - 1) / kProductBlock;
    if (blocks < kFewBlocks && inner >= 2 * kInnerChunk) {
        // Too few rows of C to share out: the inner dimension is cut into fixed chunks
        // instead, whose products are added in chunk order.
        const std::size_t chunks = (inner + kInnerChunk - 1) / kInnerChunk;
        const std::size_t size = rows * width;
        std::vector<double> partial(chunks * size);
        parallel_for(0, chunks, 1, [&](std::size_t first, std::size_t last) {
            const blas::SingleThreaded single_threaded_blas;
            for (std::size_t ch = first; ch < last; ++ch) {
                const std::size_t i0 = ch * kInnerChunk;
                const std::size_t len = std::min(kInnerChunk, inner - i0);
                const double* Ac = transposed ? A + i0 : A + i0 * lda;
                blas::gemm(transposed, false, rows, width, len, 1.0, Ac, lda, B + i0, inner, 0.0,
                           partial.data() + ch * size, rows);
            }
        });
        parallel_for(0, size, 4096, [&](std::size_t first, std::size_t last) {
            for (std::size_t t = first; t < last; ++t) {
                double s = 0.0;
                for (std::size_t ch = 0; ch < chunks; ++ch) s += partial[ch * size + t];
                C[t] = s;
            }
        });
        return;
    }
    parallel_for(0, blocks, 1, [&](std::size_t first, std::size_t last) {
        const blas::SingleThreaded single_threaded_blas;
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t r0 = b * kProductBlock;
            const std::size_t count = std::min(kProductBlock, rows - r0);
            const double* Ab = transposed ? A + r0 * lda : A + r0;
            blas::gemm(transposed, false, count, width, inner, 1.0, Ab, lda, B, inner, 0.0, C + r0,
                       rows);
        }
    });
}

// C <- Xc B (n x width, B m x width), or Xc^T B (m x width, B n x width) when transpose_x.
void centred_times(const Centred& Xc, bool transpose_x, const std::vector<double>& B,
                   std::size_t width, std::vector<double>& C) {
    const std::size_t rows = transpose_x ? Xc.m : Xc.n;
    const std::size_t inner = transpose_x ? Xc.n : Xc.m;
    C.resize(rows * width);
    blocked_product(transpose_x != Xc.by_rows, Xc.values.data(), Xc.by_rows ? Xc.m : Xc.n, rows,
                    inner, B.data(), width, C.data());
}

}  // namespace

void normalize_basis(PowerNormalizer normalizer, std::size_t rows, std::size_t width,
                     std::vector<double>& Y) {
    if (normalizer == PowerNormalizer::QR) {
        std::vector<double> tau(width);
        lapack::check(lapack::thin_q(rows, width, Y.data(), tau.data()), "PCA: QR failed");
        return;
    }
    if (normalizer != PowerNormalizer::LU) return;
    // The permuted unit lower factor P L of Y = P L U.
    const std::size_t steps = std::min(rows, width);
    std::vector<lapack_int> pivots(std::max<std::size_t>(steps, 1));
    // A zero pivot (info > 0) leaves a valid factor: the basis is then merely rank deficient.
    const lapack_int info = lapack::lu_factor(rows, width, Y.data(), pivots.data());
    lapack::check(info < 0 ? info : 0, "PCA: LU failed", "getrf");
    for (std::size_t c = 0; c < width; ++c) {
        double* col = Y.data() + c * rows;
        for (std::size_t r = 0; r < std::min(c, rows); ++r) col[r] = 0.0;
        if (c < rows) col[c] = 1.0;
    }
    for (std::size_t s = steps; s-- > 0;) {
        const auto other = static_cast<std::size_t>(pivots[s] - 1);
        if (other == s) continue;
        for (std::size_t c = 0; c < width; ++c) std::swap(Y[c * rows + s], Y[c * rows + other]);
    }
}

void flip_axis_signs(std::vector<double>& components, std::size_t k, std::size_t m) {
    for (std::size_t c = 0; c < k; ++c) {
        double* axis = components.data() + c * m;
        std::size_t largest = 0;
        for (std::size_t j = 1; j < m; ++j) {
            if (std::fabs(axis[j]) > std::fabs(axis[largest])) largest = j;
        }
        if (m > 0 && axis[largest] < 0.0) {
            for (std::size_t j = 0; j < m; ++j) axis[j] = -axis[j];
        }
    }
}

PCADecomposition pca_by_covariance(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    PCADecomposition out;
    out.mean = checked_means(X);
    std::vector<double> V = augmented_gram(X, out.mean.data(), {});
    const double scale = 1.0 / static_cast<double>(n - 1);
    for (double& v : V) v *= scale;
    axes_from_covariance(std::move(V), m, out);
    return out;
}

void axes_from_covariance(std::vector<double> V, std::size_t m, PCADecomposition& out) {
    out.total_variance = 0.0;
    for (std::size_t j = 0; j < m; ++j) out.total_variance += V[j * m + j];
    require(std::isfinite(out.total_variance), kNotFinite);
    EigenPairs pairs = leading_eigenpairs(std::move(V), m, m);
    for (double& v : pairs.values) v = std::max(v, 0.0);
    out.components = std::move(pairs.vectors);
    out.variances = std::move(pairs.values);
    flip_axis_signs(out.components, m, m);
}

PCADecomposition pca_by_svd(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    PCADecomposition out;
    out.mean = checked_means(X);
    Centred Xc = centred_copy(X, out.mean);
    out.total_variance = total_variance_of(Xc);
    require(std::isfinite(out.total_variance), kNotFinite);
    const std::size_t k = std::min(n, m);
    out.components.resize(k * m);
    std::vector<double> s(k);
    if (k > 0 && Xc.by_rows) {
        // Xc^T = U S V^T: the axes are the columns of U, m values each.
        std::vector<double> Vt(k * n);
        lapack::check(
            lapack::thin_svd(m, n, Xc.values.data(), s.data(), out.components.data(), Vt.data()),
            "PCA: the singular value decomposition failed", "gesdd");
    } else if (k > 0) {
        std::vector<double> U(n * k), Vt(k * m);
        lapack::check(lapack::thin_svd(n, m, Xc.values.data(), s.data(), U.data(), Vt.data()),
                      "PCA: the singular value decomposition failed", "gesdd");
        // Vt holds the axes as the rows of a k x m column-major matrix.
        for (std::size_t c = 0; c < k; ++c) {
            for (std::size_t j = 0; j < m; ++j) out.components[c * m + j] = Vt[j * k + c];
        }
    }
    out.variances.resize(k);
    for (std::size_t c = 0; c < k; ++c) out.variances[c] = s[c] * s[c] / static_cast<double>(n - 1);
    flip_axis_signs(out.components, k, m);
    return out;
}

PCADecomposition pca_randomized(const MatrixView& X, const RandomizedPCASettings& settings) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    PCADecomposition out;
    out.mean = checked_means(X);
    check_randomized_start(settings, n, m);
    // A is the centred data, or its transpose when samples are fewer than features: the
    // range is found in the larger dimension, tested from the smaller one.
    const bool transposed = n < m;
    const std::size_t width = settings.width;
    const Centred Xc = centred_copy(X, out.mean);
    out.total_variance = total_variance_of(Xc);
    require(std::isfinite(out.total_variance), kNotFinite);
    randomized_axes(
        n, m, settings,
        [&](const std::vector<double>& Q, std::vector<double>& Y) {
            centred_times(Xc, transposed, Q, width, Y);
        },
        [&](const std::vector<double>& P, std::vector<double>& Z) {
            centred_times(Xc, !transposed, P, width, Z);
        },
        out);
    return out;
}

void check_randomized_start(const RandomizedPCASettings& settings, std::size_t n, std::size_t m) {
    const std::size_t cols = std::min(n, m);
    require(settings.width >= settings.n_components && settings.width <= cols &&
                settings.start.size() == cols * settings.width && settings.n_components <= cols,
            kBadStart);
}

void axes_from_projection(const std::vector<double>& Y, const std::vector<double>& Bt,
                          std::size_t rows, std::size_t cols, std::size_t width, std::size_t k,
                          bool transposed, std::size_t n, PCADecomposition& out) {
    const std::size_t m = transposed ? rows : cols;
    std::vector<double> B(width * cols);
    for (std::size_t c = 0; c < cols; ++c) {
        for (std::size_t r = 0; r < width; ++r) B[c * width + r] = Bt[r * cols + c];
    }
    std::vector<double> s(width), Ub(width * width), Vt(width * cols);
    lapack::check(lapack::thin_svd(width, cols, B.data(), s.data(), Ub.data(), Vt.data()),
                  "PCA: the singular value decomposition failed", "gesdd");
    out.components.assign(k * m, 0.0);
    if (transposed) {
        // A = Xc^T = (Y Ub) S Vt, so the axes are the columns of Y Ub.
        std::vector<double> axes(rows * k);
        blas::gemm(false, false, rows, k, width, 1.0, Y.data(), rows, Ub.data(), width, 0.0,
                   axes.data(), rows);
        std::copy(axes.begin(), axes.end(), out.components.begin());
    } else {
        for (std::size_t c = 0; c < k; ++c) {
            for (std::size_t j = 0; j < m; ++j) out.components[c * m + j] = Vt[j * width + c];
        }
    }
    out.variances.resize(k);
    for (std::size_t c = 0; c < k; ++c) out.variances[c] = s[c] * s[c] / static_cast<double>(n - 1);
    flip_axis_signs(out.components, k, m);
}

std::size_t pca_mle_components(const std::vector<double>& spectrum, std::size_t n) {
    const std::size_t d = spectrum.size();
    const double eps = 1e-15;
    const double N = static_cast<double>(n);
    const double log_pi = std::log(M_PI);
    double best = -std::numeric_limits<double>::infinity();
    std::size_t chosen = 0;
    for (std::size_t k = 1; k < d; ++k) {
        if (spectrum[k - 1] < eps) break;  // an axis of no variance: the likelihood is -inf
        // The prior of the k axes (the area of the Stiefel manifold).
        double log_prior = -static_cast<double>(k) * std::log(2.0);
        for (std::size_t i = 1; i <= k; ++i) {
            const double half = static_cast<double>(d - i + 1) / 2.0;
            log_prior += std::lgamma(half) - log_pi * half;
        }
        double log_kept = 0.0;
        for (std::size_t i = 0; i < k; ++i) log_kept += std::log(spectrum[i]);
        log_kept *= -N / 2.0;
        double rest = 0.0;
        for (std::size_t j = k; j < d; ++j) rest += spectrum[j];
        const double v = std::max(eps, rest / static_cast<double>(d - k));
        const double log_rest = -N * static_cast<double>(d - k) / 2.0 * std::log(v);
        const double params = static_cast<double>(d * k) - static_cast<double>(k * (k + 1)) / 2.0;
        const double log_volume = std::log(2.0 * M_PI) * (params + static_cast<double>(k)) / 2.0;
        // The Hessian's determinant at the maximum.
        double log_hessian = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            for (std::size_t j = i + 1; j < d; ++j) {
                const double lj = j < k ? spectrum[j] : v;
                log_hessian +=
                    std::log((spectrum[i] - spectrum[j]) * (1.0 / lj - 1.0 / spectrum[i])) +
                    std::log(N);
            }
        }
        const double ll = log_prior + log_kept + log_rest + log_volume - log_hessian / 2.0 -
                          static_cast<double>(k) * std::log(N) / 2.0;
        if (ll > best) {
            best = ll;
            chosen = k;
        }
    }
    return chosen;
}

}  // namespace tessark
