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

std::vector<double> to_rows(const std::vector<double>& X, std::size_t n, std::size_t m) {
    std::vector<double> rows(n * m);
    parallel_for(0, n, 4096, [&](std::size_t b, std::size_t e) {
        for (std::size_t j = 0; j < m; ++j) {
            const double* col = X.data() + j * n;
            for (std::size_t i = b; i < e; ++i) rows[i * m + j] = col[i];
        }
    });
    return rows;
}

std::vector<double> rows_to_columns(const std::vector<double>& rows, std::size_t k, std::size_t m) {
    std::vector<double> cols(k * m);
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < m; ++j) cols[j * k + c] = rows[c * m + j];
    }
    return cols;
}

std::vector<double> columns_to_rows(const std::vector<double>& cols, std::size_t k, std::size_t m) {
    std::vector<double> rows(k * m);
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < m; ++j) rows[c * m + j] = cols[j * k + c];
    }
    return rows;
}

ClusterSums::ClusterSums(std::size_t n, std::size_t m, std::size_t k)
    : n_(n),
      m_(m),
      k_(k),
      chunks_(std::max<std::size_t>(1, (n + kChunk - 1) / kChunk)),
      stride_(k * m + k) {
    constexpr std::size_t kBudget = std::size_t(1) << 22;  // doubles for all partial sums
    groups_ = std::max<std::size_t>(1, std::min<std::size_t>({8, chunks_, kBudget / stride_}));
    partial_.assign(groups_ * stride_, 0.0);
}

std::vector<double> ClusterSums::means(const std::vector<double>& Xr, std::mt19937* engine) const {
    std::vector<double> means(partial_.begin(),
                              partial_.begin() + static_cast<std::ptrdiff_t>(stride_));
    for (std::size_t g = 1; g < groups_; ++g) {
        const double* p = partial_.data() + g * stride_;
        for (std::size_t t = 0; t < stride_; ++t) means[t] += p[t];
    }
    for (std::size_t c = 0; c < k_; ++c) {
        double* row = means.data() + c * m_;
        const double count = means[k_ * m_ + c];
        if (count < 1.0) {
            const std::size_t s = random_sample(n_, engine);
            std::copy(Xr.begin() + static_cast<std::ptrdiff_t>(s * m_),
                      Xr.begin() + static_cast<std::ptrdiff_t>((s + 1) * m_), row);
        } else {
            const double inv = 1.0 / count;
            for (std::size_t j = 0; j < m_; ++j) row[j] = inv * row[j];
        }
    }
    means.resize(k_ * m_);
    return means;
}

}  // namespace tessark::kmeans_steps
