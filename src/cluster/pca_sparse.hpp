// PCA of sparse data, centred implicitly: the column means are never subtracted from the
// stored entries (that would fill the matrix); the products and the covariance correct
// for them instead. The same axes, signs and variances as the dense decompositions give on
// the same data, up to rounding.
#pragma once

#include "cluster/pca_decomposition.hpp"
#include "core/sparse_view.hpp"

namespace tessark {

// All m eigenvectors of the covariance (X^T X - n mean mean^T) / (n - 1), for X in
// compressed rows. T is float or double: the values are widened as they are read.
template <typename T>
PCADecomposition pca_by_covariance(const SparseView<T>& X);

// The settings' leading axes by the randomized range finder, X in either compression.
template <typename T>
PCADecomposition pca_randomized(const SparseView<T>& X, const RandomizedPCASettings& settings);

// The settings' leading axes, exact to tol: subspace iteration on the implicitly centred
// data, from the settings' start matrix (power_iterations and normalizer unused), until
// the leading squared singular values of the basis change by at most tol relative to the
// largest between two iterations, or max_iter iterations. The variances and the total are
// as pca_randomized gives them. Sets *iterations and returns whether it converged.
template <typename T>
bool pca_truncated(const SparseView<T>& X, const RandomizedPCASettings& settings, double tol,
                   std::size_t max_iter, PCADecomposition& out, std::size_t* iterations);

}  // namespace tessark
