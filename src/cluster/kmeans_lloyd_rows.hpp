// k-means on samples that are read a block of rows at a time (see kmeans_rows.hpp):
// sparse rows (csr) and float32 rows, never copied whole. Greedy k-means++ seeding or given
// centroids, then Lloyd's iteration with the distances taken as |x|^2 - 2 x.c + |c|^2 (each
// row's norm taken once), the centroids as weighted means of the rows. The fit of a
// float64 copy of the same data by KMeans with greedy seeding, squared-shift tolerance and
// farthest relocation of empty clusters gives the same model, up to rounding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"

namespace tessark {

struct RowKMeansSettings {
    std::size_t n_clusters = 8;
    std::size_t max_iter = 300;
    // The iteration stops once the centroids' squared movements sum to at most tol times
    // the mean of the features' (weighted) variances; with tol = 0, once no label changes.
    double tol = 1e-4;
    // A seed in [0, 2^32), or -1 to draw from the random device.
    std::int64_t seed = -1;
    // Greedy seeding's candidates per centroid (0: 2 + floor(ln k)).
    std::size_t trials = 0;
    // When not null: the n_clusters initial centroids, one row of m values each.
    const double* initial = nullptr;
    // When not null: n sample weights (finite, not negative, not all zero).
    const double* weights = nullptr;
};

struct RowKMeansResult {
    std::vector<double> centroids;  // n_clusters rows of m values
    std::vector<std::int32_t> labels;
    double inertia = 0.0;
    std::int32_t n_iter = 0;
};

// Fits k-means to X (a FloatMatrixView, MatrixView, or SparseView<float or double> in
// compressed rows). Throws std::invalid_argument for X with NaN or infinity, bad weights,
// or n_clusters not in [1, n].
template <typename View>
RowKMeansResult kmeans_rows_fit(const View& X, const RowKMeansSettings& settings);

// Each sample's nearest of the k centroids (rows of m values) and, when squared is not
// null, its squared distance to it.
template <typename View>
void kmeans_rows_nearest(const View& X, const double* centroids, std::size_t k,
                         std::int32_t* labels, double* squared);

// out[i * k + c] <- the Euclidean distance from sample i to centroid c.
template <typename View>
void kmeans_rows_distances(const View& X, const double* centroids, std::size_t k, double* out);

}  // namespace tessark
