// Steps shared by KMeans's standard and accelerated iterations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessark::kmeans_steps {

// A sample index drawn uniformly from [0, n - 1] by a freshly seeded generator.
std::size_t random_sample(std::size_t n);

// The column-major n x m matrix X as n contiguous rows of m values.
std::vector<double> to_rows(const std::vector<double>& X, std::size_t n, std::size_t m);
// k contiguous rows of m values back to the column-major layout (and the reverse).
std::vector<double> rows_to_columns(const std::vector<double>& rows, std::size_t k, std::size_t m);
std::vector<double> columns_to_rows(const std::vector<double>& cols, std::size_t k, std::size_t m);

// Means of the samples (rows of Xr) under each label, as k rows of m values. An empty
// cluster receives a random sample instead. Partial sums are taken in parallel over a
// fixed division of the samples and added in a fixed order, so the result does not depend
// on scheduling.
std::vector<double> cluster_means(const std::vector<double>& Xr, std::size_t n, std::size_t m,
                                  const std::vector<std::int32_t>& labels, std::size_t k);

}  // namespace tessark::kmeans_steps
