#include "cluster/kmeans_steps.hpp"

#include <algorithm>
#include <random>

#include "core/parallel.hpp"

namespace tessark::kmeans_steps {

std::size_t random_sample(std::size_t n) {
    std::random_device device;
    std::mt19937 engine(device());
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    return pick(engine);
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

std::vector<double> cluster_means(const std::vector<double>& Xr, std::size_t n, std::size_t m,
                                  const std::vector<std::int32_t>& labels, std::size_t k) {
    // Chunks of samples are dealt to a few groups, each summing its chunks in order; the
    // groups are then added in order. Few groups bound the memory when k * m is large.
    constexpr std::size_t kChunk = 8192;
    constexpr std::size_t kBudget = std::size_t(1) << 22;  // doubles for all partial sums
    const std::size_t chunks = std::max<std::size_t>(1, (n + kChunk - 1) / kChunk);
    const std::size_t stride = k * m + k;  // sums, then counts
    const std::size_t groups =
        std::max<std::size_t>(1, std::min<std::size_t>({8, chunks, kBudget / stride}));
    std::vector<double> partial(groups * stride, 0.0);
    parallel_for(0, groups, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) {
            double* sums = partial.data() + g * stride;
            double* counts = sums + k * m;
            for (std::size_t ch = g; ch < chunks; ch += groups) {
                const std::size_t end = std::min(n, (ch + 1) * kChunk);
                for (std::size_t i = ch * kChunk; i < end; ++i) {
                    const auto c = static_cast<std::size_t>(labels[i]);
                    counts[c] += 1.0;
                    double* row = sums + c * m;
                    const double* x = Xr.data() + i * m;
                    for (std::size_t j = 0; j < m; ++j) row[j] += x[j];
                }
            }
        }
    });
    std::vector<double> means(partial.begin(),
                              partial.begin() + static_cast<std::ptrdiff_t>(stride));
    for (std::size_t g = 1; g < groups; ++g) {
        const double* p = partial.data() + g * stride;
        for (std::size_t t = 0; t < stride; ++t) means[t] += p[t];
    }
    for (std::size_t c = 0; c < k; ++c) {
        double* row = means.data() + c * m;
        const double count = means[k * m + c];
        if (count < 1.0) {
            const std::size_t s = random_sample(n);
            std::copy(Xr.begin() + static_cast<std::ptrdiff_t>(s * m),
                      Xr.begin() + static_cast<std::ptrdiff_t>((s + 1) * m), row);
        } else {
            const double inv = 1.0 / count;
            for (std::size_t j = 0; j < m; ++j) row[j] = inv * row[j];
        }
    }
    means.resize(k * m);
    return means;
}

}  // namespace tessark::kmeans_steps
