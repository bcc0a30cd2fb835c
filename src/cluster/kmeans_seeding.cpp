#include "cluster/kmeans_seeding.hpp"

#include <algorithm>
#include <cmath>

#include "cluster/distance.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// out[i] <- squared distance from sample i of X to the point p (m contiguous values).
void sq_distances_to(const MatrixView& X, const double* p, std::vector<double>& out) {
    const std::size_t m = X.m();
    for_each_column_block(
        X, kDistanceBlock,
        [&](std::size_t first, std::size_t len, const double* cols, std::size_t ld) {
            block_sq_distances(cols, ld, m, 0, len, p, 1, out.data() + first);
        });
}

// Sums of D over fixed runs of samples, computed in parallel, each run summed in order.
std::vector<double> run_sums(const std::vector<double>& D, std::size_t run) {
    const std::size_t runs = (D.size() + run - 1) / run;
    std::vector<double> sums(runs);
    parallel_for(0, runs, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            double s = 0.0;
            const std::size_t end = std::min(D.size(), (r + 1) * run);
            for (std::size_t i = r * run; i < end; ++i) s += D[i];
            sums[r] = s;
        }
    });
    return sums;
}

double total_of(const std::vector<double>& sums) {
    double total = 0.0;
    for (const double s : sums) total += s;
    return total;
}

// The first sample at which the running sum of D (runs summed as run_sums gives them)
// exceeds r; the last sample when none does.
std::size_t sample_at(const std::vector<double>& D, const std::vector<double>& sums,
                      std::size_t run, double r) {
    double running = 0.0;
    for (std::size_t b = 0; b < sums.size(); ++b) {
        if (running + sums[b] > r) {
            const std::size_t end = std::min(D.size(), (b + 1) * run);
            double inner = running;
            for (std::size_t i = b * run; i < end; ++i) {
                inner += D[i];
                if (inner > r) return i;
            }
        }
        running += sums[b];
    }
    return D.size() - 1;
}

constexpr std::size_t kRun = 4096;

}  // namespace

std::size_t greedy_seeding_trials(std::size_t k) {
    return 2 + static_cast<std::size_t>(std::log(static_cast<double>(std::max<std::size_t>(k, 1))));
}

std::vector<double> greedy_kmeans_plus_plus(const MatrixView& X, std::size_t k, std::size_t trials,
                                            std::mt19937& engine) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    std::vector<double> centres(k * m);
    std::vector<double> point(m);
    const auto take = [&](std::size_t s) {
        for (std::size_t j = 0; j < m; ++j) point[j] = X(s, j);
    };
    const auto place = [&](std::size_t s, std::size_t c) {
        for (std::size_t j = 0; j < m; ++j) centres[j * k + c] = X(s, j);
    };
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
    place(first, 0);
    take(first);
    std::vector<double> D(n);
    sq_distances_to(X, point.data(), D);
    std::vector<double> sums = run_sums(D, kRun);
    double potential = total_of(sums);

    std::vector<double> candidate(n), best(n);
    for (std::size_t c = 1; c < k; ++c) {
        check_interrupt();
        double best_potential = 0.0;
        std::size_t best_sample = 0;
        std::vector<double> best_sums;
        for (std::size_t t = 0; t < trials; ++t) {
            const double r = std::uniform_real_distribution<double>(0.0, 1.0)(engine) * potential;
            const std::size_t s = sample_at(D, sums, kRun, r);
            take(s);
            sq_distances_to(X, point.data(), candidate);
            parallel_for(0, n, 4096, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) candidate[i] = std::min(candidate[i], D[i]);
            });
            std::vector<double> candidate_sums = run_sums(candidate, kRun);
            const double p = total_of(candidate_sums);
            // The first candidate of least potential wins.
            if (t == 0 || p < best_potential) {
                best_potential = p;
                best_sample = s;
                best_sums = std::move(candidate_sums);
                best.swap(candidate);
            }
        }
        place(best_sample, c);
        D.swap(best);
        sums = std::move(best_sums);
        potential = best_potential;
    }
    return centres;
}

}  // namespace tessark
