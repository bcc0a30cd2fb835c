// Random Fourier features: each sample x of m features becomes D features
// sqrt(2/D) * cos(w_d . x + b_d), whose dot products approximate the RBF kernel
// exp(-gamma * |x - x'|^2). The map is drawn from a fixed seed so that it is reproducible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tessark {

// Uniform variate in [0, 1) from two consecutive 32-bit engine outputs a, b:
// (a + b * 2^32) / 2^64, with a result that rounds up to 1 replaced by the largest double
// below 1.
double uniform01(std::mt19937& engine);

// Standard normal variates by the polar method; every second variate is the one saved
// from the previous pair.
class StandardNormal {
  public:
    double operator()(std::mt19937& engine);

  private:
    double saved_ = 0.0;
    bool has_saved_ = false;
};

// Draws the map from a fresh engine seeded with 42: weights (dim x m, row-major, row d is
// w_d) are sqrt(2 * gamma) times standard normal variates, then offsets (dim values) are
// uniform phases in [0, 2 pi).
void draw_random_features(double gamma, std::size_t m, std::size_t dim,
                          std::vector<double>& weights, std::vector<double>& offsets);

// Z (n x dim, column-major) <- the features of the n samples of X (column-major, m
// features). Parallel over samples. Throws std::invalid_argument when weights does not
// hold dim * m values or X holds fewer than n * m.
void apply_random_features(const std::vector<double>& weights, const std::vector<double>& offsets,
                           const std::vector<double>& X, std::size_t n, std::size_t m,
                           std::vector<double>& Z);

}  // namespace tessark
