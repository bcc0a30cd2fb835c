#include "cluster/inertia.hpp"

#include <algorithm>

#include "cluster/distance.hpp"
#include "core/checks.hpp"
#include "core/parallel.hpp"

namespace tessark {

double inertia(const std::vector<double>& X, std::size_t n, std::size_t m,
               const std::vector<double>& centroids, std::size_t k,
               const std::vector<double>& labels) {
    require(holds_exactly(X, n, m) && labels.size() == n && centroids.size() == k * m,
            "inertia: X, labels and centroids do not match in size");
    const std::size_t blocks = (n + kDistanceBlock - 1) / kDistanceBlock;
    std::vector<double> block_totals(blocks, 0.0);
    std::vector<unsigned char> bad_label(blocks, 0);
    parallel_for(0, blocks, 1, [&](std::size_t first, std::size_t last) {
        std::size_t cluster[kDistanceBlock];
        double d[kDistanceBlock];
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t begin = b * kDistanceBlock;
            const std::size_t len = std::min(kDistanceBlock, n - begin);
            for (std::size_t t = 0; t < len; ++t) {
                const double label = labels[begin + t];
                // Negated so that NaN counts as out of range too.
                if (!(label >= 0.0 && label < static_cast<double>(k))) {
                    bad_label[b] = 1;
                    cluster[t] = 0;
                } else {
                    cluster[t] = static_cast<std::size_t>(label);
                }
                d[t] = 0.0;
            }
            for (std::size_t j = 0; j < m; ++j) {
                const double* column = X.data() + j * n + begin;
                const double* centre = centroids.data() + j * k;
                for (std::size_t t = 0; t < len; ++t) {
                    const double diff = column[t] - centre[cluster[t]];
                    d[t] += diff * diff;
                }
            }
            double total = 0.0;
            for (std::size_t t = 0; t < len; ++t) total += d[t];
            block_totals[b] = total;
        }
    });
    require(std::none_of(bad_label.begin(), bad_label.end(), [](unsigned char f) { return f; }),
            "inertia: a label is not the index of a centroid");
    double sum = 0.0;
    for (const double total : block_totals) sum += total;
    return sum;
}

}  // namespace tessark
