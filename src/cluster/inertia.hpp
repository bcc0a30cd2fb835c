// The k-means objective of a labelled clustering.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/distance.hpp"
#include "core/matrix_view.hpp"
#include "core/parallel.hpp"

namespace tessark {

// Sum over the n samples of the column-major n x m matrix X of the squared distance to the
// centroid each is labelled with. labels holds n cluster indices in [0, k) (as doubles, the
// way KMeans::predict returns them); centroids are feature-major, feature j of centroid c
// at centroids[j * k + c]. Each distance is summed over the features in increasing order,
// the samples in blocks whose totals are added in block order, so the result does not
// depend on scheduling. Throws std::invalid_argument when a label is out of range or the
// sizes do not match.
double inertia(const std::vector<double>& X, std::size_t n, std::size_t m,
               const std::vector<double>& centroids, std::size_t k,
               const std::vector<double>& labels);

// The same sum for X in any layout and labels already known to lie in [0, k); with weights
// (n values), each squared distance counts times its sample's weight.
double inertia(const MatrixView& X, const double* centroids, std::size_t k,
               const std::int32_t* labels, const double* weights = nullptr);

// The samples of X assigned to their nearest centroid (centroids feature-major, k >= 1 of
// them, as block_nearest reads them), summed per cluster: sums holds k rows of m values,
// counts k values, inertia the sum of the squared distances, all added in sample order.
// With weights (n values), each sample counts times its weight in the sums, the counts
// and the inertia.
// X is read where it lies when its columns are contiguous, and otherwise gathered
// kDistanceBlock samples at a time: no copy of X is made. Throws
// std::invalid_argument("Input contains NaN or infinity") when a sample has no nearest
// centroid.
struct CentroidSums {
    std::vector<double> sums;
    std::vector<double> counts;
    double inertia = 0.0;
};
CentroidSums nearest_centroid_sums(const MatrixView& X, const double* centroids, std::size_t k,
                                   const double* weights = nullptr);
// The same for the column-major n x m matrix X.
inline CentroidSums nearest_centroid_sums(const double* X, std::size_t n, std::size_t m,
                                          const double* centroids, std::size_t k) {
    return nearest_centroid_sums(MatrixView::column_major(X, n, m), centroids, k);
}

// A sum over n samples in the order inertia adds them: block_total(begin, len) gives the
// total of the block of len samples from begin, summed in sample order; the blocks of
// kDistanceBlock samples run in parallel and their totals are added in block order.
template <typename BlockTotal>
double sum_in_blocks(std::size_t n, BlockTotal&& block_total) {
    const std::size_t blocks = (n + kDistanceBlock - 1) / kDistanceBlock;
    std::vector<double> totals(blocks, 0.0);
    parallel_for(0, blocks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t begin = b * kDistanceBlock;
            totals[b] = block_total(begin, std::min(kDistanceBlock, n - begin));
        }
    });
    double sum = 0.0;
    for (const double total : totals) sum += total;
    return sum;
}

}  // namespace tessark
