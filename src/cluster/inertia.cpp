#include "cluster/inertia.hpp"

#include <algorithm>

#include "core/checks.hpp"

namespace tessark {

double inertia(const std::vector<double>& X, std::size_t n, std::size_t m,
               const std::vector<double>& centroids, std::size_t k,
               const std::vector<double>& labels) {
    require(holds_exactly(X, n, m) && labels.size() == n && centroids.size() == k * m,
            "inertia: X, labels and centroids do not match in size");
    // A NaN label fails both comparisons, so it counts as out of range too.
    require(
        std::all_of(labels.begin(), labels.end(),
                    [k](double label) { return label >= 0.0 && label < static_cast<double>(k); }),
        "inertia: a label is not the index of a centroid");
    const std::vector<std::int32_t> clusters(labels.begin(), labels.end());
    return inertia(MatrixView::column_major(X.data(), n, m), centroids.data(), k, clusters.data());
}

double inertia(const MatrixView& X, const double* centroids, std::size_t k,
               const std::int32_t* labels) {
    const std::size_t m = X.m();
    std::vector<double> totals((X.n() + kDistanceBlock - 1) / kDistanceBlock, 0.0);
    for_each_column_block(
        X, kDistanceBlock,
        [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
            double d[kDistanceBlock];
            std::fill(d, d + len, 0.0);
            for (std::size_t j = 0; j < m; ++j) {
                const double* column = cols + j * ld;
                const double* centre = centroids + j * k;
                for (std::size_t t = 0; t < len; ++t) {
                    const double diff = column[t] - centre[labels[first + t]];
                    d[t] += diff * diff;
                }
            }
            double total = 0.0;
            for (std::size_t t = 0; t < len; ++t) total += d[t];
            totals[first / kDistanceBlock] = total;
        });
    double sum = 0.0;
    for (const double total : totals) sum += total;
    return sum;
}

}  // namespace tessark
