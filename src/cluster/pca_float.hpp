// PCA of float32 data read where it lies: blocks of rows are widened to double and centred
// as they are gathered, so no float64 copy of X is made. The working set is model-sized:
// the m x m covariance, or the randomized range finder's n x width and m x width bases.
// The same axes, signs and variances as the decompositions of a float64 copy of X, up to
// rounding.
#pragma once

#include "cluster/pca_decomposition.hpp"
#include "core/matrix_view.hpp"

namespace tessark {

// All m eigenvectors of the covariance, as pca_by_covariance gives them for float64 X.
PCADecomposition pca_by_covariance(const FloatMatrixView& X);

// The settings' leading axes by the randomized range finder.
PCADecomposition pca_randomized(const FloatMatrixView& X, const RandomizedPCASettings& settings);

}  // namespace tessark
