// Squared Euclidean distance kernels shared by KMeans's seeding, iterations and
// predictions. Every sum runs over the features in increasing order starting from 0.0,
// so a distance has the same value whichever kernel or layout computed it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tessark {

// Samples are processed in blocks of this many, so a block's columns stay in cache.
constexpr std::size_t kDistanceBlock = 256;

// The largest double: the starting point of every search for a smallest distance.
constexpr double kLargestDouble = std::numeric_limits<double>::max();

// The kernels below read samples from X feature by feature: feature j of sample i at
// X[j * ld + i], ld at least the number of samples read.

// out[t] <- squared distance from sample begin + t of X (m features) to the point whose coordinate
// j is p[j * stride], for t < len (len <= kDistanceBlock).
void block_sq_distances(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                        std::size_t len, const double* p, std::size_t stride, double* out);

// labels[t] <- index of the centroid nearest to sample begin + t (t < len <= kDistanceBlock)
// among the k column-major centroids (feature j of centroid c at centroids[j * k + c]):
// the first strictly smallest squared distance, -1 when none is below the largest double.
// When tied is given, tied[t] <- 1 when another centroid has exactly the smallest squared
// distance too, or when the label is -1; else 0.
void block_nearest(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                   std::size_t len, const double* centroids, std::size_t k, std::int32_t* labels,
                   std::uint8_t* tied = nullptr);
// The same, computing every squared distance in full; block_nearest screens the block
// with cheaper estimates first and leaves to this what they cannot decide.
void block_nearest_exact(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                         std::size_t len, const double* centroids, std::size_t k,
                         std::int32_t* labels, std::uint8_t* tied = nullptr);

// out[c] <- squared distance from the sample x (m contiguous values) to every one of the
// k column-major centroids, c < k.
void sq_distances_to_all(const double* x, std::size_t m, const double* centroids, std::size_t k,
                         double* out);

// Squared distance between two contiguous rows of m values.
inline double row_sq_distance(const double* a, const double* b, std::size_t m) {
    double d = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double diff = a[j] - b[j];
        d += diff * diff;
    }
    return d;
}

inline double row_distance(const double* a, const double* b, std::size_t m) {
    return std::sqrt(row_sq_distance(a, b, m));
}

}  // namespace tessark
