#include "cluster/kmeans_seeding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "cluster/kmeans_rows.hpp"
#include "cluster/kmeans_steps.hpp"
#include "core/blas.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Samples per run: the potentials are summed run by run, each run in sample order, and the
// runs' sums added in run order, so no sum depends on the threads.
constexpr std::size_t kRun = 4096;

// For each of the `count` candidates (rows of m values in points) and every sample i:
// next[t * n + i] <- min(D[i], squared distance from sample i to candidate t), and
// sums[t * runs + r] <- the sum of candidate t's values over run r (each value times its
// sample's weight when weights are given). One pass over the samples serves every
// candidate: run_products(b, len, point_columns, products, step, stride) leaves candidate
// t's dot product with sample b + s at products[s * step + t * stride] (point_columns holds
// the candidates as an m x count row-major matrix), and the distances are taken as
// |x|^2 + |p|^2 - 2 x.p (norms holds every |x|^2), floored at zero where rounding would
// leave them below.
template <typename RunProducts>
void candidate_distances_with(std::size_t n, std::size_t m, const std::vector<double>& norms,
                              const std::vector<double>& points, std::size_t count,
                              const std::vector<double>& D, std::vector<double>& next,
                              std::vector<double>& sums, const double* weights,
                              RunProducts&& run_products) {
    const std::size_t runs = (n + kRun - 1) / kRun;
    std::vector<double> point_norms(count, 0.0);
    for (std::size_t t = 0; t < count; ++t)
        for (std::size_t j = 0; j < m; ++j) point_norms[t] += points[t * m + j] * points[t * m + j];
    std::vector<double> point_columns(count * m);
    for (std::size_t t = 0; t < count; ++t)
        for (std::size_t j = 0; j < m; ++j) point_columns[j * count + t] = points[t * m + j];
    next.resize(count * n);
    sums.assign(count * runs, 0.0);
    parallel_for(0, runs, 1, [&](std::size_t first_run, std::size_t last_run) {
        // Each run's product is one BLAS call on this thread, so no value depends on the
        // number of threads.
        const blas::SingleThreaded single_threaded_blas;
        // Kept from call to call: a buffer this large, allocated afresh, would be mapped
        // and faulted in anew at every round of the seeding.
        thread_local std::vector<double> products;
        if (products.size() < kRun * count) products.resize(kRun * count);
        for (std::size_t r = first_run; r < last_run; ++r) {
            const std::size_t b = r * kRun;
            const std::size_t len = std::min(n, b + kRun) - b;
            std::size_t step = 1;
            std::size_t stride = len;
            run_products(b, len, point_columns.data(), products.data(), step, stride);
            for (std::size_t t = 0; t < count; ++t) {
                const double* dot = products.data() + t * stride;
                double* out = next.data() + t * n + b;
                const double pn = point_norms[t];
                for (std::size_t s = 0; s < len; ++s) {
                    const double d = std::max(norms[b + s] + pn - 2.0 * dot[s * step], 0.0);
                    out[s] = std::min(d, D[b + s]);
                }
            }
            // Four interleaved chains, added pairwise at the end: a fixed order that does
            // not wait on one long chain of additions.
            for (std::size_t t = 0; t < count; ++t) {
                double s[4] = {0.0, 0.0, 0.0, 0.0};
                const double* v = next.data() + t * n;
                std::size_t i = b;
                const std::size_t end = b + len;
                if (weights == nullptr) {
                    for (; i + 4 <= end; i += 4) {
                        for (std::size_t l = 0; l < 4; ++l) s[l] += v[i + l];
                    }
                    for (; i < end; ++i) s[0] += v[i];
                } else {
                    for (; i + 4 <= end; i += 4) {
                        for (std::size_t l = 0; l < 4; ++l) s[l] += weights[i + l] * v[i + l];
                    }
                    for (; i < end; ++i) s[0] += weights[i] * v[i];
                }
                sums[t * runs + r] = (s[0] + s[1]) + (s[2] + s[3]);
            }
        }
    });
}

// The same for X dense with its columns or its rows contiguous: each run's rows are read
// in place by one matrix product.
void candidate_distances(const MatrixView& X, const std::vector<double>& norms,
                         const std::vector<double>& points, std::size_t count,
                         const std::vector<double>& D, std::vector<double>& next,
                         std::vector<double>& sums, const double* weights) {
    const std::size_t m = X.m();
    const auto ld = static_cast<std::size_t>(X.col_stride());
    const bool by_rows = X.packed_rows();
    candidate_distances_with(X.n(), m, norms, points, count, D, next, sums, weights,
                             [&](std::size_t b, std::size_t len, const double* point_columns,
                                 double* products, std::size_t& step, std::size_t& stride) {
                                 if (by_rows) {
                                     // products (count x len) <- points * X[b : b + len, :]^T, the
                                     // run's rows read in place as the columns of an m x len
                                     // matrix.
                                     blas::gemm(false, false, count, len, m, 1.0, point_columns,
                                                count, X.at(b, 0), m, 0.0, products, count);
                                     step = count;
                                     stride = 1;
                                 } else {
                                     // products (len x count) <- X[b : b + len, :] * points^T
                                     blas::gemm(false, false, len, count, m, 1.0, X.at(b, 0), ld,
                                                points.data(), m, 0.0, products, len);
                                 }
                             });
}

// The first sample at which the running sum of D (its runs' sums given; each value times
// its sample's weight when weights are given) exceeds r; when none does, the last sample,
// or with weights the last whose weighted value is positive.
std::size_t sample_at(const double* D, std::size_t n, const double* sums, std::size_t runs,
                      double r, const double* weights) {
    double running = 0.0;
    for (std::size_t b = 0; b < runs; ++b) {
        if (running + sums[b] > r) {
            const std::size_t end = std::min(n, (b + 1) * kRun);
            double inner = running;
            for (std::size_t i = b * kRun; i < end; ++i) {
                inner += weights == nullptr ? D[i] : weights[i] * D[i];
                if (inner > r) return i;
            }
        }
        running += sums[b];
    }
    if (weights != nullptr) {
        for (std::size_t i = n; i-- > 0;) {
            if (weights[i] * D[i] > 0.0) return i;
        }
        return kmeans_steps::sample_at_weight(weights, n, 0.0);
    }
    return n - 1;
}

// Greedy k-means++ over n samples of m features: copy_row(s, out) writes sample s's m values to
// out, and candidates(points, count, D, next, sums) computes the candidates' distances as
// candidate_distances does.
template <typename CopyRow, typename Candidates>
std::vector<double> greedy_seed(std::size_t n, std::size_t m, std::size_t k, std::size_t trials,
                                std::mt19937& engine, const double* weights,
                                std::vector<std::uint32_t>* nearest, CopyRow&& copy_row,
                                Candidates&& candidates) {
    const std::size_t runs = (n + kRun - 1) / kRun;
    trials = std::max<std::size_t>(trials, 1);
    std::vector<double> centres(k * m);
    std::vector<double> row(m);
    const auto place = [&](std::size_t s, std::size_t c) {
        copy_row(s, row.data());
        for (std::size_t j = 0; j < m; ++j) centres[j * k + c] = row[j];
    };
    std::vector<double> points(trials * m);
    const auto take = [&](std::size_t s, std::size_t t) { copy_row(s, points.data() + t * m); };

    const std::size_t first = weights == nullptr
                                  ? std::uniform_int_distribution<std::size_t>(0, n - 1)(engine)
                                  : kmeans_steps::weighted_sample(weights, n, engine);
    place(first, 0);
    take(first, 0);
    std::vector<double> D(n, std::numeric_limits<double>::infinity());
    std::vector<double> next;
    std::vector<double> sums;
    candidates(points, 1, D, next, sums);
    next.resize(n);
    D.swap(next);
    std::vector<double> D_sums(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(runs));
    // owner[i]: the centre that gave D[i], kept when it is asked for.
    std::vector<std::uint32_t> owner(nearest != nullptr ? n : 0, 0);
    double potential = 0.0;
    for (const double s : D_sums) potential += s;

    std::vector<std::size_t> picked(trials);
    for (std::size_t c = 1; c < k; ++c) {
        check_interrupt();
        for (std::size_t t = 0; t < trials; ++t) {
            const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine) * potential;
            picked[t] = sample_at(D.data(), n, D_sums.data(), runs, r, weights);
            take(picked[t], t);
        }
        candidates(points, trials, D, next, sums);
        // The first candidate of least potential wins.
        std::size_t best = 0;
        double best_potential = 0.0;
        for (std::size_t t = 0; t < trials; ++t) {
            double p = 0.0;
            for (std::size_t r = 0; r < runs; ++r) p += sums[t * runs + r];
            if (t == 0 || p < best_potential) {
                best = t;
                best_potential = p;
            }
        }
        place(picked[best], c);
        if (nearest != nullptr) {
            const double* won = next.data() + best * n;
            const auto centre = static_cast<std::uint32_t>(c);
            parallel_for(0, n, 16384, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    if (won[i] < D[i]) owner[i] = centre;
                    D[i] = won[i];
                }
            });
        } else {
            std::copy(next.begin() + static_cast<std::ptrdiff_t>(best * n),
                      next.begin() + static_cast<std::ptrdiff_t>((best + 1) * n), D.begin());
        }
        std::copy(sums.begin() + static_cast<std::ptrdiff_t>(best * runs),
                  sums.begin() + static_cast<std::ptrdiff_t>((best + 1) * runs), D_sums.begin());
        potential = best_potential;
    }
    if (nearest != nullptr) *nearest = std::move(owner);
    return centres;
}

// Greedy k-means++ over samples read through a kmeans_rows::RowReader.
template <typename View>
std::vector<double> greedy_seed_rows(const View& data, std::size_t k, std::size_t trials,
                                     std::mt19937& engine, const double* weights,
                                     const char* not_finite) {
    const kmeans_rows::RowReader<View> X(data);
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    std::vector<double> norms;
    const bool finite = kmeans_rows::squared_norms(X, norms);
    if (!finite && not_finite != nullptr) throw std::invalid_argument(not_finite);
    return greedy_seed(
        n, m, k, trials, engine, weights, nullptr,
        [&](std::size_t s, double* out) { X.copy_row(s, out); },
        [&](const std::vector<double>& points, std::size_t count, const std::vector<double>& D,
            std::vector<double>& next, std::vector<double>& sums) {
            candidate_distances_with(
                n, m, norms, points, count, D, next, sums, weights,
                [&](std::size_t b, std::size_t len, const double* point_columns, double* products,
                    std::size_t& step, std::size_t& stride) {
                    thread_local std::vector<double> scratch;
                    if (scratch.size() < X.scratch_size()) scratch.resize(X.scratch_size());
                    X.products(b, len, point_columns, count, products, scratch.data());
                    step = count;
                    stride = 1;
                });
        });
}

}  // namespace

std::size_t greedy_seeding_trials(std::size_t k) {
    return 2 + static_cast<std::size_t>(std::log(static_cast<double>(std::max<std::size_t>(k, 1))));
}

std::vector<double> greedy_kmeans_plus_plus(const MatrixView& data, std::size_t k,
                                            std::size_t trials, std::mt19937& engine,
                                            const double* weights, const char* not_finite,
                                            std::vector<std::uint32_t>* nearest) {
    // Every centre reads X once more, in matrix products that take its packed rows or its
    // columns where they lie; X in any other layout is copied once, column by column.
    std::vector<double> copy;
    MatrixView X = data;
    if (!data.packed_rows() &&
        (!data.columns_contiguous() || data.col_stride() < static_cast<std::ptrdiff_t>(data.n()))) {
        copy = to_column_major(data);
        X = MatrixView::column_major(copy.data(), data.n(), data.m());
    }
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    // Every sample's squared norm, for the distances as matrix products. NaN or infinity
    // in a sample leaves its norm NaN or infinite; only then need its values be looked at.
    std::vector<double> norms(n);
    const bool finite = parallel_reduce(
        0, n, 4096, true,
        [&](std::size_t b, std::size_t e, bool ok) {
            for (std::size_t i = b; i < e; ++i) {
                double v = 0.0;
                for (std::size_t j = 0; j < m; ++j) v += X(i, j) * X(i, j);
                norms[i] = v;
                if (!std::isfinite(v)) {
                    for (std::size_t j = 0; j < m; ++j) ok = ok && std::isfinite(X(i, j));
                }
            }
            return ok;
        },
        [](bool a, bool b) { return a && b; });
    if (!finite && not_finite != nullptr) throw std::invalid_argument(not_finite);
    return greedy_seed(
        n, m, k, trials, engine, weights, nearest,
        [&](std::size_t s, double* out) {
            for (std::size_t j = 0; j < m; ++j) out[j] = X(s, j);
        },
        [&](const std::vector<double>& points, std::size_t count, const std::vector<double>& D,
            std::vector<double>& next, std::vector<double>& sums) {
            candidate_distances(X, norms, points, count, D, next, sums, weights);
        });
}

std::vector<double> greedy_kmeans_plus_plus(const FloatMatrixView& X, std::size_t k,
                                            std::size_t trials, std::mt19937& engine,
                                            const double* weights, const char* not_finite) {
    return greedy_seed_rows(X, k, trials, engine, weights, not_finite);
}

template <typename T>
std::vector<double> greedy_kmeans_plus_plus(const SparseView<T>& X, std::size_t k,
                                            std::size_t trials, std::mt19937& engine,
                                            const double* weights, const char* not_finite) {
    return greedy_seed_rows(X, k, trials, engine, weights, not_finite);
}

template std::vector<double> greedy_kmeans_plus_plus(const SparseView<float>&, std::size_t,
                                                     std::size_t, std::mt19937&, const double*,
                                                     const char*);
template std::vector<double> greedy_kmeans_plus_plus(const SparseView<double>&, std::size_t,
                                                     std::size_t, std::mt19937&, const double*,
                                                     const char*);

}  // namespace tessark
