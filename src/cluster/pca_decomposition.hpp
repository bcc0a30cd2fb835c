// Principal axes of a data matrix by the methods a user picks between: the eigenvectors of
// the feature covariance, the exact singular value decomposition of the centred data, or a
// randomized range finder that approximates the leading singular vectors. Each gives the
// axes largest variance first, each axis' sign fixed so that its loading of largest
// magnitude is positive, and variances never below zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

struct PCADecomposition {
    std::vector<double> mean;        // m column means
    std::vector<double> components;  // k axes of m loadings, axis c at [c * m, (c + 1) * m)
    std::vector<double> variances;   // k variances along the axes (divisor n - 1), descending
    double total_variance = 0.0;     // sum of the m feature variances (divisor n - 1)
};

// All m eigenvectors of the covariance, largest eigenvalue first (eigenvalues that rounding
// left below zero are 0). Cheap when m is small against n.
PCADecomposition pca_by_covariance(const MatrixView& X);

// All min(n, m) right singular vectors of the centred data, exact; the variances are the
// squared singular values over n - 1.
PCADecomposition pca_by_svd(const MatrixView& X);

// How the randomized range finder keeps its basis well conditioned between products.
enum class PowerNormalizer : std::int32_t { NONE = 0, LU = 1, QR = 2 };

struct RandomizedPCASettings {
    std::size_t n_components = 1;
    std::size_t power_iterations = 4;
    PowerNormalizer normalizer = PowerNormalizer::LU;
    // The starting test matrix: columns of width values each (column-major), width the
    // number of components plus the oversamples; its height is m when n >= m, else n (the
    // range is then found for the transposed centred data).
    std::vector<double> start;
    std::size_t width = 0;
};

// The n_components leading axes by the randomized range finder.
PCADecomposition pca_randomized(const MatrixView& X, const RandomizedPCASettings& settings);

// Flips each of the k axes (rows of m loadings) so that its loading of largest magnitude
// (the first of them on a tie) is positive.
void flip_axis_signs(std::vector<double>& components, std::size_t k, std::size_t m);

// Minka's maximum-likelihood choice of the number of components for a descending spectrum
// of covariance eigenvalues of n samples of m features (m = spectrum size).
std::size_t pca_mle_components(const std::vector<double>& spectrum, std::size_t n);

}  // namespace tessark
