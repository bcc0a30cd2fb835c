#include "tree/split_search.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// Scoring a boundary costs O(K): far below the cost of a task, so the candidates are split
// among workers only for histograms of many bins.
constexpr std::size_t kBoundaryGrain = 1024;

// Nodes with at most one sample per this many bins sort their samples instead of filling
// and scanning every bin. Only below the grain, where the histogram is one range anyway.
constexpr std::size_t kSortedPathRatio = 4;

constexpr const char* kUnknownCriterion = "Unknown criterion in impurity calculation";

}  // namespace

std::int32_t class_of(double label) {
    if (!(label > -2147483649.0 && label < 2147483648.0)) return -1;
    return static_cast<std::int32_t>(label);
}

std::vector<std::int32_t> count_classes(const std::int32_t* classes, std::size_t N,
                                        std::int32_t K) {
    std::vector<std::int32_t> counts(static_cast<std::size_t>(std::max(K, 0)), 0);
    for (std::size_t k = 0; k < N; ++k) {
        const std::int32_t c = classes[k];
        if (c >= 0 && c < K) ++counts[static_cast<std::size_t>(c)];
    }
    return counts;
}

CandidateImpurity join(const CandidateImpurity& lower, const CandidateImpurity& upper) {
    return lower.impurity < upper.impurity ? lower : upper;
}

void build_histogram(const double* values, const std::int32_t* classes, std::size_t N, double lo,
                     double inv, std::int32_t bins, std::int32_t K, Histogram& h) {
    const auto B = static_cast<std::size_t>(bins);
    const auto Ku = static_cast<std::size_t>(K);
    h.bins = bins;
    h.K = K;
    h.counts.assign(B * Ku, 0);
    h.totals.assign(Ku, 0);
    for (std::size_t k = 0; k < N; ++k) {
        const std::int32_t c = classes[k];
        if (c < 0 || c >= K) continue;
        const auto b = static_cast<std::size_t>(bin_of(values[k], lo, inv, bins));
        ++h.counts[b * Ku + static_cast<std::size_t>(c)];
    }
    h.cumulative.resize(B * Ku);
    for (std::size_t c = 0; c < Ku; ++c) {
        std::int32_t running = 0;
        for (std::size_t b = 0; b < B; ++b) {
            running += h.counts[b * Ku + c];
            h.cumulative[b * Ku + c] = running;
        }
        h.totals[c] = running;
    }
}

CandidateImpurity scan_histogram(const Histogram& h, std::size_t N, Criterion criterion,
                                 std::size_t first, std::size_t last, CandidateImpurity best) {
    const auto Ku = static_cast<std::size_t>(h.K);
    const auto total = static_cast<double>(N);
    std::vector<std::int32_t> right(Ku);
    std::int64_t previous_left = -1;
    for (std::size_t b = first; b < last; ++b) {
        const std::int32_t* left = &h.cumulative[b * Ku];
        std::int64_t nL = 0;
        for (std::size_t c = 0; c < Ku; ++c) nL += left[c];
        // An empty bin scores exactly as the boundary before it, which already won any tie.
        const bool same_as_previous = nL == previous_left;
        previous_left = nL;
        if (same_as_previous || nL == 0 || nL == static_cast<std::int64_t>(N)) continue;
        const std::int64_t nR = static_cast<std::int64_t>(N) - nL;
        for (std::size_t c = 0; c < Ku; ++c) right[c] = h.totals[c] - left[c];
        const double dL = static_cast<double>(nL);
        const double dR = static_cast<double>(nR);
        const double iL = impurity(left, h.K, dL, criterion, kUnknownCriterion);
        const double iR = impurity(right.data(), h.K, dR, criterion, kUnknownCriterion);
        const double split = (dL * iL + dR * iR) / total;
        if (best.impurity > split) best = {split, static_cast<std::int32_t>(b)};
    }
    return best;
}

CandidateImpurity best_boundary(const Histogram& h, std::size_t N, Criterion criterion) {
    if (h.bins - 1 <= 0) return {};
    return parallel_reduce(
        0, static_cast<std::size_t>(h.bins - 1), kBoundaryGrain, CandidateImpurity{},
        [&](std::size_t first, std::size_t last, CandidateImpurity best) {
            return scan_histogram(h, N, criterion, first, last, best);
        },
        [](const CandidateImpurity& lower, const CandidateImpurity& upper) {
            return join(lower, upper);
        });
}

CandidateImpurity best_boundary_sorted(const double* values, const std::int32_t* classes,
                                       std::size_t N, double lo, double inv, std::int32_t bins,
                                       std::int32_t K, Criterion criterion) {
    std::vector<std::pair<std::int32_t, std::int32_t>> items;  // (bin, class), counted only
    items.reserve(N);
    const auto Ku = static_cast<std::size_t>(K);
    std::vector<std::int32_t> left(Ku, 0);
    std::vector<std::int32_t> right(Ku, 0);
    std::vector<std::int32_t> totals(Ku, 0);
    for (std::size_t k = 0; k < N; ++k) {
        const std::int32_t c = classes[k];
        if (c < 0 || c >= K) continue;
        items.emplace_back(bin_of(values[k], lo, inv, bins), c);
        ++totals[static_cast<std::size_t>(c)];
    }
    std::sort(items.begin(), items.end());
    const auto total = static_cast<double>(N);
    CandidateImpurity best;
    std::int64_t nL = 0;
    for (std::size_t k = 0; k < items.size();) {
        const std::int32_t b = items[k].first;
        for (; k < items.size() && items[k].first == b; ++k) {
            ++left[static_cast<std::size_t>(items[k].second)];
            ++nL;
        }
        if (b > bins - 2) break;  // the last bin is never a boundary
        if (nL == static_cast<std::int64_t>(N)) continue;
        const std::int64_t nR = static_cast<std::int64_t>(N) - nL;
        for (std::size_t c = 0; c < Ku; ++c) right[c] = totals[c] - left[c];
        const double dL = static_cast<double>(nL);
        const double dR = static_cast<double>(nR);
        const double iL = impurity(left.data(), K, dL, criterion, kUnknownCriterion);
        const double iR = impurity(right.data(), K, dR, criterion, kUnknownCriterion);
        const double split = (dL * iL + dR * iR) / total;
        if (best.impurity > split) best = {split, b};
    }
    return best;
}

FeatureSplit search_feature(const double* values, const std::int32_t* classes, std::size_t N,
                            std::int32_t max_bins, std::int32_t K, Criterion criterion) {
    if (max_bins < 1) throw std::invalid_argument("max_bins must be at least 1");
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    for (std::size_t k = 0; k < N; ++k) {
        const double x = values[k];
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    FeatureSplit split;
    if (!(lo < hi || lo > hi)) {  // equal or unordered: the feature cannot divide the node
        split.threshold = lo;
        return split;
    }
    const double width = (hi - lo) / max_bins;
    const double inv = 1.0 / width;
    CandidateImpurity best;
    if (N * kSortedPathRatio <= static_cast<std::size_t>(max_bins) &&
        static_cast<std::size_t>(max_bins) <= kBoundaryGrain) {
        best = best_boundary_sorted(values, classes, N, lo, inv, max_bins, K, criterion);
    } else {
        Histogram h;
        build_histogram(values, classes, N, lo, inv, max_bins, K, h);
        best = best_boundary(h, N, criterion);
    }
    if (best.bin_index < 0) {
        split.threshold = lo + 0.5 * (hi - lo);
        return split;
    }
    // The centre of the winning bin, not its upper edge.
    split.threshold = lo + (best.bin_index + 0.5) * width;
    split.impurity = best.impurity;
    split.divides = true;
    return split;
}

std::size_t count_left(const double* values, std::size_t N, const FeatureSplit& split) {
    if (!split.divides) return N;
    std::size_t left = 0;
    for (std::size_t k = 0; k < N; ++k) left += values[k] <= split.threshold ? 1 : 0;
    return left;
}

void partition(const double* values, const std::vector<int>& indices, const FeatureSplit& split,
               std::vector<int>& left, std::vector<int>& right) {
    if (!split.divides) {
        left.insert(left.end(), indices.begin(), indices.end());
        return;
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
        (values[k] <= split.threshold ? left : right).push_back(indices[k]);
    }
}

}  // namespace tessark
