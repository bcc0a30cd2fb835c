// The steps of a PCA that dense and sparse data share: the axes from a covariance matrix,
// and the randomized range finder written over the products it needs (the data enter only
// through A Q and A^T P).
#pragma once

#include <cstddef>
#include <vector>

#include "cluster/pca_decomposition.hpp"

namespace tessark {

// The m axes of the m x m covariance V (consumed), largest variance first, into out (whose
// mean is already set), with the total variance its trace. Throws std::invalid_argument
// when the covariance is not finite.
void axes_from_covariance(std::vector<double> V, std::size_t m, PCADecomposition& out);

// Throws std::invalid_argument unless the settings' start matrix fits data of n samples of
// m features.
void check_randomized_start(const RandomizedPCASettings& settings, std::size_t n, std::size_t m);

// Replaces the rows x width column-major matrix Y by a well-conditioned basis of (about)
// its range.
void normalize_basis(PowerNormalizer normalizer, std::size_t rows, std::size_t width,
                     std::vector<double>& Y);

// From the exact decomposition of the small matrix B = Y^T A (width x cols), the leading
// k axes and variances into out (whose mean and total variance are already set); Y is the
// rows x width orthonormal basis, A the centred data (transposed when `transposed`).
void axes_from_projection(const std::vector<double>& Y, const std::vector<double>& Bt,
                          std::size_t rows, std::size_t cols, std::size_t width, std::size_t k,
                          bool transposed, std::size_t n, PCADecomposition& out);

// The settings' leading axes of the centred data of n samples of m features, A = the
// centred data (n x m), or its transpose when n < m. times_a(Q, Y) sets Y (rows x width,
// column-major) to A Q for Q (cols x width); times_at(P, Z) sets Z (cols x width) to A^T P.
template <typename TimesA, typename TimesAt>
void randomized_axes(std::size_t n, std::size_t m, const RandomizedPCASettings& settings,
                     TimesA&& times_a, TimesAt&& times_at, PCADecomposition& out) {
    const bool transposed = n < m;
    const std::size_t rows = transposed ? m : n;
    const std::size_t cols = transposed ? n : m;
    const std::size_t width = settings.width;
    std::vector<double> Q = settings.start;
    std::vector<double> Y;
    for (std::size_t it = 0; it < settings.power_iterations; ++it) {
        times_a(Q, Y);
        normalize_basis(settings.normalizer, rows, width, Y);
        times_at(Y, Q);
        normalize_basis(settings.normalizer, cols, width, Q);
    }
    times_a(Q, Y);
    normalize_basis(PowerNormalizer::QR, rows, width, Y);
    std::vector<double> Bt;
    times_at(Y, Bt);  // cols x width: B transposed
    axes_from_projection(Y, Bt, rows, cols, width, settings.n_components, transposed, n, out);
}

}  // namespace tessark
