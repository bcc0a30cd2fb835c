#include "cluster/kmeans_steps.hpp"

#include <algorithm>
#include <random>

#include "core/parallel.hpp"

namespace tessark::kmeans_steps {

std::size_t random_sample(std::size_t n, std::mt19937* engine) {
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    if (engine != nullptr) return pick(*engine);
    std::random_device device;
    std::mt19937 fresh(device());
    return pick(fresh);
}

ClusterSums::ClusterSums(std::size_t n, std::size_t m, std::size_t k)
    : n_(n), m_(m), k_(k), sums_(n, kChunk, k * m + k) {}

std::vector<double> ClusterSums::means(const double* Xr, std::mt19937* engine) const {
    std::vector<double> means = sums_.total();
    for (std::size_t c = 0; c < k_; ++c) {
        double* row = means.data() + c * m_;
        const double count = means[k_ * m_ + c];
        if (count < 1.0) {
            const std::size_t s = random_sample(n_, engine);
            std::copy(Xr + s * m_, Xr + (s + 1) * m_, row);
        } else {
            const double inv = 1.0 / count;
            for (std::size_t j = 0; j < m_; ++j) row[j] = inv * row[j];
        }
    }
    means.resize(k_ * m_);
    return means;
}

}  // namespace tessark::kmeans_steps
