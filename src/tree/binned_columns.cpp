#include "tree/binned_columns.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// A point c with lo <= c < hi, halfway between them where rounding allows.
double halfway(double lo, double hi) {
    const double c = lo * 0.5 + hi * 0.5;
    return (c >= lo && c < hi) ? c : lo;
}

// Cut points of one feature from its sorted values (NaN left out); exact tells whether every
// bin holds one distinct value. cumulative, when not empty, holds the running sums of the
// sorted values' weights: the quantiles are then those of the weights.
std::vector<double> cuts_of(const std::vector<double>& sorted,
                            const std::vector<double>& cumulative, std::int32_t max_bins,
                            bool& exact) {
    std::vector<double> cuts;
    exact = true;
    const std::size_t count = sorted.size();
    if (count == 0) return cuts;
    std::size_t distinct = 1;
    for (std::size_t k = 1; k < count && distinct <= static_cast<std::size_t>(max_bins); ++k) {
        distinct += sorted[k] != sorted[k - 1] ? 1 : 0;
    }
    if (distinct <= static_cast<std::size_t>(max_bins)) {
        for (std::size_t k = 1; k < count; ++k) {
            if (sorted[k] != sorted[k - 1]) cuts.push_back(halfway(sorted[k - 1], sorted[k]));
        }
        return cuts;
    }
    exact = false;
    const auto B = static_cast<std::size_t>(max_bins);
    const double total = cumulative.empty() ? 0.0 : cumulative.back();
    for (std::size_t j = 1; j < B; ++j) {
        // The value at the j-th quantile, and the next larger one. Weighted, the value whose
        // weight covers position at - 1 of the rows repeated by their weights.
        double lo = 0.0;
        if (cumulative.empty()) {
            const std::size_t at = j * count / B;
            lo = sorted[at == 0 ? 0 : at - 1];
        } else {
            const double at = std::floor(static_cast<double>(j) * total / static_cast<double>(B));
            const double position = at < 1.0 ? 0.0 : at - 1.0;
            const auto covering = std::upper_bound(cumulative.begin(), cumulative.end(), position) -
                                  cumulative.begin();
            lo = sorted[std::min(static_cast<std::size_t>(covering), count - 1)];
        }
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), lo);
        if (next == sorted.end()) break;
        const double cut = halfway(lo, *next);
        if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
    }
    return cuts;
}

}  // namespace

BinnedColumns bin_columns(const std::vector<double>& X, std::size_t n, std::size_t m,
                          std::int32_t max_bins, const double* weights) {
    if (max_bins < 2 || max_bins > kMaxCodedBins) {
        throw std::invalid_argument("bin_columns: max_bins must lie in [2, 256]");
    }
    BinnedColumns b;
    b.n = n;
    b.m = m;
    b.codes.resize(n * m);
    b.cuts.resize(m);
    b.exact.resize(m);
    b.has_nan.resize(m);
    parallel_for(0, m, 1, [&](std::size_t first, std::size_t last) {
        std::vector<double> sorted;
        std::vector<double> cumulative;
        std::vector<std::pair<double, double>> weighted;
        for (std::size_t f = first; f < last; ++f) {
            const double* column = X.data() + f * n;
            sorted.clear();
            bool has_nan = false;
            if (weights == nullptr) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (!std::isnan(column[i])) sorted.push_back(column[i]);
                }
                std::sort(sorted.begin(), sorted.end());
                has_nan = sorted.size() < n;
            } else {
                weighted.clear();
                for (std::size_t i = 0; i < n; ++i) {
                    if (!(weights[i] > 0.0)) continue;
                    if (std::isnan(column[i])) {
                        has_nan = true;
                    } else {
                        weighted.emplace_back(column[i], weights[i]);
                    }
                }
                // Equal values in any order of their weights: the running sums differ only
                // by rounding.
                std::sort(weighted.begin(), weighted.end());
                cumulative.clear();
                double running = 0.0;
                for (const auto& value : weighted) {
                    sorted.push_back(value.first);
                    running += value.second;
                    cumulative.push_back(running);
                }
            }
            bool exact = true;
            b.cuts[f] = cuts_of(sorted, cumulative,
                                has_nan ? std::min(max_bins, kMaxCodedBins - 1) : max_bins, exact);
            b.exact[f] = exact ? 1 : 0;
            b.has_nan[f] = has_nan ? 1 : 0;
            const std::vector<double>& cuts = b.cuts[f];
            // Without NaN among the binned rows, a NaN of a row left out takes bin 0.
            const auto nan_code = static_cast<std::uint8_t>(has_nan ? cuts.size() + 1 : 0);
            std::uint8_t* const codes = b.codes.data() + f * n;
            for (std::size_t i = 0; i < n; ++i) {
                const double x = column[i];
                codes[i] = std::isnan(x)
                               ? nan_code
                               : static_cast<std::uint8_t>(
                                     std::lower_bound(cuts.begin(), cuts.end(), x) - cuts.begin());
            }
        }
    });
    return b;
}

}  // namespace tessark
