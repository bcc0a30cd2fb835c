#include "cluster/pca.hpp"

#include <lapacke.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/column_means.hpp"
#include "core/gram.hpp"
#include "core/lapack.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

constexpr const char* kBadComponents =
    "PCA: n_components must be at least 0 and at most the number of features";
constexpr const char* kTooFewSamples = "PCA: X must have at least two samples";
constexpr const char* kSizeMismatch = "PCA: X must hold n * m values";
constexpr const char* kTooLarge = "PCA: X is too large (n and m must not exceed 2147483647)";
constexpr const char* kNotFinite = "PCA: X contains NaN or infinity";
constexpr const char* kOverflow = "PCA: X has values too large to square and sum";
constexpr const char* kNotFitted = "PCA: the model is not fitted yet; call fit first";
constexpr const char* kFeatureMismatch =
    "PCA: X has a different number of features than the data the model was fitted on";
constexpr PredictMessages kPredictMessages{nullptr, kFeatureMismatch, kSizeMismatch, kNotFitted};

// The projection takes short chunks: when they are gathered from rows, short enough that
// the buffer stays in the first-level cache while the product packs it again, unless so few
// features make each product call too small to pay for itself.
constexpr std::size_t kProjectRows = 256;
constexpr std::size_t kProjectBuffer = 4096;  // doubles per chunk gathered from rows
constexpr std::size_t kFewestProjectRows = 16;

// Rows per chunk of the projection, by the order gather_centred_block reads X in.
std::size_t projection_rows(const MatrixView& X) {
    if (X.columns_contiguous()) return kProjectRows;
    return std::clamp(kProjectBuffer / std::max<std::size_t>(X.m(), 1), kFewestProjectRows,
                      kProjectRows);
}

void check_sizes(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require(holds_exactly(X, n, m), kSizeMismatch);
    require(fits_int32(n, 1) && fits_int32(m, m), kTooLarge);
}

// Called when a result came out NaN or infinite. NaN or infinity in X always shows in the
// results, so X is only scanned then; finite values that overflowed get their own message.
[[noreturn]] void reject_values(const MatrixView& X) {
    require(all_finite(X), kNotFinite);
    throw std::invalid_argument(kOverflow);
}

}  // namespace

void PCA::fit(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require(n_components_ >= 0 && static_cast<std::size_t>(n_components_) <= m, kBadComponents);
    require(n >= 2, kTooFewSamples);
    check_sizes(X, n, m);
    fit(MatrixView::column_major(X.data(), n, m), {});
}

void PCA::fit(const MatrixView& X, const std::vector<double>& /*y*/) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(n_components_ >= 0 && static_cast<std::size_t>(n_components_) <= m, kBadComponents);
    require(n >= 2, kTooFewSamples);
    require(fits_int32(n, 1) && fits_int32(m, m), kTooLarge);
    const auto nc = static_cast<std::size_t>(n_components_);

    std::vector<double> mean = column_means(X);
    if (!all_finite(mean)) reject_values(X);

    std::vector<double> components(nc * m);
    std::vector<double> variances(nc);
    double total_variance = 0.0;
    if (m > 0) {
        std::vector<double> V = augmented_gram(X, mean.data(), {});
        const double scale = 1.0 / static_cast<double>(n - 1);
        for (double& v : V) v *= scale;
        // Every squared deviation lands on the diagonal.
        double diagonal = 0.0;
        for (std::size_t j = 0; j < m; ++j) diagonal += V[j * m + j] - V[j * m + j];
        if (diagonal != 0.0) reject_values(X);
        for (std::size_t j = 0; j < m; ++j) total_variance += V[j * m + j];
        initialized_ = true;
        std::vector<double> w(m);
        lapack::check(lapack::symmetric_eigenvectors(m, V.data(), w.data()),
                      "Eigen decomposition failed");
        // Eigenvalues come in ascending order: keep the last nc eigenvectors as they are.
        std::copy(V.begin() + static_cast<std::ptrdiff_t>((m - nc) * m), V.end(),
                  components.begin());
        std::copy(w.begin() + static_cast<std::ptrdiff_t>(m - nc), w.end(), variances.begin());
    }
    initialized_ = true;
    mean_ = std::move(mean);
    components_ = std::move(components);
    variances_ = std::move(variances);
    total_variance_ = total_variance;
    fitted_ = true;
}

std::vector<double> PCA::transform(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require_predict_input(fitted_, MatrixView::column_major(X.data(), n, m), mean_.size(),
                          kPredictMessages);
    check_sizes(X, n, m);
    return transform(MatrixView::column_major(X.data(), n, m));
}

std::vector<double> PCA::transform(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    require(fitted_, kNotFitted);
    require(m == mean_.size(), kFeatureMismatch);
    require(fits_int32(n, 1) && fits_int32(m, m), kTooLarge);
    const std::size_t nc = m == 0 ? 0 : components_.size() / m;
    std::vector<double> out(n * nc, 0.0);
    if (nc == 0 || n == 0) return out;
    // Each chunk of rows gives nc x rows of the result, which laid out column-major is
    // exactly the sample-by-sample order wanted.
    const std::size_t chunk_rows = projection_rows(X);
    const std::size_t chunks = (n + chunk_rows - 1) / chunk_rows;
    const blas::SingleThreaded single_threaded_blas;
    // Every value of a sample meets every axis, whose loadings are finite: each chunk's
    // projections are checked while they are still in cache.
    std::atomic<bool> finite(true);
    parallel_for(0, chunks, 1, [&](std::size_t first, std::size_t last) {
        std::vector<double> buf(std::min(n, chunk_rows) * m);
        for (std::size_t ch = first; ch < last; ++ch) {
            const std::size_t b = ch * chunk_rows;
            const std::size_t rows = std::min(n - b, chunk_rows);
            const bool by_rows = gather_centred_block(X, mean_.data(), b, rows, buf.data());
            double* projected = out.data() + b * nc;
            blas::gemm(true, !by_rows, nc, rows, m, 1.0, components_.data(), m, buf.data(),
                       by_rows ? m : rows, 0.0, projected, nc);
            // x - x is NaN exactly when x is NaN or infinite.
            double acc = 0.0;
            for (std::size_t t = 0; t < rows * nc; ++t) acc += projected[t] - projected[t];
            if (acc != 0.0) finite.store(false, std::memory_order_relaxed);
        }
    });
    if (!finite.load()) reject_values(X);
    return out;
}

}  // namespace tessark
