// The k-means objective of a labelled clustering.
#pragma once

#include <cstddef>
#include <vector>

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

}  // namespace tessark
