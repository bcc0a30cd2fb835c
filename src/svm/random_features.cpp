/*
 * Draws the random cosine map and applies it to samples. The draw is sequential, as each variate
 * moves one shared engine on, so the order of the calls decides the map. Applying it only reads
 * the weights and offsets, so samples run in parallel.
 */
#include "svm/random_features.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/blas.hpp"
#include "core/parallel.hpp"

namespace tessark {

double uniform01(std::mt19937& engine) {
    constexpr double kTwo32 = 4294967296.0;
    constexpr double kTwo64 = kTwo32 * kTwo32;
    // Separate statements fix which output is the low half; within one expression the order of the
    // two calls would be unspecified.
    const double a = static_cast<double>(engine());
    const double b = static_cast<double>(engine());
    const double u = (a + b * kTwo32) / kTwo64;
    // With a and b both 2^32 - 1 the sum rounds to 2^64 and u to 1.
    return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
}

double StandardNormal::operator()(std::mt19937& engine) {
    if (has_saved_) {
        has_saved_ = false;
        return saved_;
    }
    double x = 0.0;
    double y = 0.0;
    double r2 = 0.0;
    do {
        x = 2.0 * uniform01(engine) - 1.0;
        y = 2.0 * uniform01(engine) - 1.0;
        // Points outside the unit circle are rejected, and so is the origin, where log(r2) / r2 is
        // undefined. For x = y = 0.5, r2 is 0.5, f about 1.665 and both variates about 0.833.
        r2 = x * x + y * y;
    } while (r2 > 1.0 || r2 == 0.0);
    const double f = std::sqrt(-2.0 * std::log(r2) / r2);
    saved_ = x * f;
    has_saved_ = true;
    return y * f;
}

void draw_random_features(double gamma, std::size_t m, std::size_t dim,
                          std::vector<double>& weights, std::vector<double>& offsets) {
    constexpr double kTwoPi = 6.283185307179586;
    std::mt19937 engine(42);
    StandardNormal normal;
    weights.resize(dim * m);
    offsets.resize(dim);
    const double scale = std::sqrt(2.0 * gamma);
    // All weights come before the offsets; swapping the loops would change the map.
    for (double& w : weights) w = scale * normal(engine);
    for (double& b : offsets) b = uniform01(engine) * kTwoPi;
}

void apply_random_features(const std::vector<double>& weights, const std::vector<double>& offsets,
                           const std::vector<double>& X, std::size_t n, std::size_t m,
                           std::vector<double>& Z) {
    const std::size_t dim = offsets.size();
    if (weights.size() != dim * m) {
        throw std::invalid_argument("random feature map: X has " + std::to_string(m) +
                                    " features, the map was drawn for " +
                                    std::to_string(dim == 0 ? 0 : weights.size() / dim));
    }
    // Dividing avoids an overflow of n * m.
    if (X.size() / (m == 0 ? 1 : m) < n) {
        throw std::invalid_argument("random feature map: X holds fewer than n * m values");
    }
    Z.assign(n * dim, 0.0);
    const double s = std::sqrt(2.0 / static_cast<double>(dim));
    const blas::SingleThreaded one_blas_thread;
    parallel_for(0, n, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<double> x(m);  // one sample, gathered from its strided column entries
        for (std::size_t i = begin; i < end; ++i) {
            for (std::size_t j = 0; j < m; ++j) x[j] = X[i + j * n];
            for (std::size_t d = 0; d < dim; ++d) {
                const double t = blas::dot(m, weights.data() + d * m, x.data());
                Z[i + d * n] = std::cos(t + offsets[d]) * s;
            }
        }
    });
}

}  // namespace tessark
