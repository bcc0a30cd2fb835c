/*
 * Adds up squared distances from samples to centroids, either for given labels or while assigning
 * each sample to its nearest centroid. The vector overload of inertia checks its input, narrows
 * the labels and hands over to the view overload, which checks nothing and keeps one total per
 * block. nearest_centroid_sums takes its labels from block_nearest and gathers sums, counts and
 * inertia in a single serial pass.
 */
#include "cluster/inertia.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/checks.hpp"

namespace tessark {

double inertia(const std::vector<double>& X, std::size_t n, std::size_t m,
               const std::vector<double>& centroids, std::size_t k,
               const std::vector<double>& labels) {
    // A size test cannot detect a transposed centroid matrix, as both layouts hold k * m values.
    require(holds_exactly(X, n, m) && labels.size() == n && centroids.size() == k * m,
            "inertia: X, labels and centroids do not match in size");
    // A NaN label fails both comparisons, so it counts as out of range too.
    require(
        std::all_of(labels.begin(), labels.end(),
                    [k](double label) { return label >= 0.0 && label < static_cast<double>(k); }),
        "inertia: a label is not the index of a centroid");
    // Conversion truncates: with k = 3, a label of 2.9 passes the check and selects centroid 2.
    const std::vector<std::int32_t> clusters(labels.begin(), labels.end());
    return inertia(MatrixView::column_major(X.data(), n, m), centroids.data(), k, clusters.data());
}

double inertia(const MatrixView& X, const double* centroids, std::size_t k,
               const std::int32_t* labels, const double* weights) {
    const std::size_t m = X.m();
    // Rounded up so a partial block gets a slot: 600 samples make 3 blocks, of 256, 256 and 88.
    std::vector<double> totals((X.n() + kDistanceBlock - 1) / kDistanceBlock, 0.0);
    for_each_column_block(
        X, kDistanceBlock,
        [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
            double d[kDistanceBlock];
            std::fill(d, d + len, 0.0);
            // Features form the outer loop, so each inner loop runs down one column while d[t]
            // still adds features in increasing order.
            for (std::size_t j = 0; j < m; ++j) {
                const double* column = cols + j * ld;
                const double* centre = centroids + j * k;
                for (std::size_t t = 0; t < len; ++t) {
                    const double diff = column[t] - centre[labels[first + t]];
                    d[t] += diff * diff;
                }
            }
            double total = 0.0;
            if (weights == nullptr) {
                for (std::size_t t = 0; t < len; ++t) total += d[t];
            } else {
                for (std::size_t t = 0; t < len; ++t) total += weights[first + t] * d[t];
            }
            // Block starts are multiples of kDistanceBlock, so first = 512 fills slot 2.
            totals[first / kDistanceBlock] = total;
        });
    double sum = 0.0;
    for (const double total : totals) sum += total;
    return sum;
}

CentroidSums nearest_centroid_sums(const MatrixView& X, const double* centroids, std::size_t k,
                                   const double* weights) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    CentroidSums out{std::vector<double>(k * m, 0.0), std::vector<double>(k, 0.0), 0.0};
    // Without features there is no column 0 to point at, hence the m > 0.
    const bool in_place = X.columns_contiguous() && m > 0;
    std::vector<double> gathered(in_place ? 0 : kDistanceBlock * m);
    std::vector<std::int32_t> labels(kDistanceBlock);
    std::vector<double> dist(kDistanceBlock);
    for (std::size_t begin = 0; begin < n; begin += kDistanceBlock) {
        const std::size_t len = std::min(kDistanceBlock, n - begin);
        // The block's samples as columns: feature j of sample t at cols[j * ld + t].
        const double* cols = gathered.data();
        std::size_t ld = len;
        if (in_place) {
            cols = X.at(begin, 0);
            ld = static_cast<std::size_t>(X.col_stride());
        } else {
            gather_column_block(X, begin, len, gathered.data());
        }
        block_nearest(cols, ld, m, 0, len, centroids, k, labels.data());
        for (std::size_t t = 0; t < len; ++t) {
            // Must precede the cast, which would turn -1 into a huge index.
            if (labels[t] < 0) throw std::invalid_argument("Input contains NaN or infinity");
            const auto c = static_cast<std::size_t>(labels[t]);
            const double w = weights == nullptr ? 1.0 : weights[begin + t];
            out.counts[c] += w;
            double d2 = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                const double x = cols[j * ld + t];
                // sums is stored by cluster, centroids by feature: with k = 3 and m = 2, feature 1
                // of cluster 1 is sums[3] but centroids[4].
                out.sums[c * m + j] += weights == nullptr ? x : w * x;
                const double diff = x - centroids[j * k + c];
                d2 += diff * diff;
            }
            dist[t] = weights == nullptr ? d2 : w * d2;
        }
        // One running total spans all blocks, so its rounding can differ from that of inertia,
        // which adds block totals.
        for (std::size_t t = 0; t < len; ++t) out.inertia += dist[t];
    }
    return out;
}

}  // namespace tessark
