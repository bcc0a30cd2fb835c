// Greedy k-means++ seeding: each new centre is the best of a few candidates drawn with
// probability proportional to the squared distance to the nearest centre chosen so far,
// "best" meaning the candidate that leaves the smallest sum of those squared distances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"

namespace tessark {

// The number of candidates per centre: 2 + floor(ln k).
std::size_t greedy_seeding_trials(std::size_t k);

// k centres drawn from the samples of X (k <= n) by greedy k-means++ with `trials`
// candidates per centre, column-major (feature j of centre c at [j * k + c]). Every sum is
// taken in a fixed order, so the centres depend on the engine only, not on the threads.
// With weights (n values, not negative, not all zero), the first centre is drawn by
// weight and the candidates by weight times squared distance, each draw a search of the
// running totals in sample order: a sample of weight w and w copies of it are drawn alike.
// With not_finite given, X is checked in the same pass that takes its norms, and
// std::invalid_argument(not_finite) thrown when it holds NaN or infinity. With nearest
// given, it receives for every sample the centre nearest to it by the seeding's distances
// (taken as |x|^2 + |c|^2 - 2 x.c, so only near ties can differ from the exact nearest).
std::vector<double> greedy_kmeans_plus_plus(const MatrixView& X, std::size_t k, std::size_t trials,
                                            std::mt19937& engine, const double* weights = nullptr,
                                            const char* not_finite = nullptr,
                                            std::vector<std::uint32_t>* nearest = nullptr);

// The same seeding (without nearest) for float32 samples, widened to double as they are
// read, and for sparse samples in compressed rows: the same engine draws the same samples
// as for the dense float64 copy of X, up to rounding in near ties of the distances.
std::vector<double> greedy_kmeans_plus_plus(const FloatMatrixView& X, std::size_t k,
                                            std::size_t trials, std::mt19937& engine,
                                            const double* weights = nullptr,
                                            const char* not_finite = nullptr);
template <typename T>
std::vector<double> greedy_kmeans_plus_plus(const SparseView<T>& X, std::size_t k,
                                            std::size_t trials, std::mt19937& engine,
                                            const double* weights = nullptr,
                                            const char* not_finite = nullptr);

}  // namespace tessark
