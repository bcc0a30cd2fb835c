// Every feature's training values cut once into at most 256 bins, shared by all the nodes
// (and all the trees of a forest) grown on them: a node's split search then reads one byte
// per sample and feature and counts it straight into its bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessark {

// The most bins a one-byte code can name.
constexpr std::int32_t kMaxCodedBins = 256;

struct BinnedColumns {
    std::size_t n = 0;
    std::size_t m = 0;
    // Feature-major: codes[f * n + i] is the bin of X(i, f).
    std::vector<std::uint8_t> codes;
    // Feature f's cut points, increasing: a value x is in bin b when cuts[f][b - 1] < x <=
    // cuts[f][b] (no lower bound for bin 0, no upper one for the last bin). Splitting after
    // bin b is the test x <= cuts[f][b], on any data.
    std::vector<std::vector<double>> cuts;
    // 1 when every bin of feature f holds one distinct value (NaN aside).
    std::vector<std::uint8_t> exact;
    // 1 when feature f holds NaN: those rows have a bin of their own after the values' bins.
    std::vector<std::uint8_t> has_nan;

    // The bins of feature f's values; NaN's code, when there is NaN, is this count.
    std::int32_t bins(std::size_t f) const { return static_cast<std::int32_t>(cuts[f].size()) + 1; }
    const std::uint8_t* column(std::size_t f) const { return codes.data() + f * n; }
};

// Bins of the n x m feature-major X with at most max_bins (in [2, 256]) bins per feature.
// A feature of at most max_bins distinct values gets one bin per value, cut halfway between
// neighbours, so every split a sorted search could make is still there; otherwise the cuts
// sit halfway between neighbouring distinct values at the max_bins-quantiles, so the bins
// hold about equal numbers of samples. NaN gets a bin of its own after the values' bins (of
// which there are then at most 255).
// With weights (one per row, not negative), only the rows of positive weight are binned,
// and the quantiles are those of the weights: integer weights cut the bins of the rows
// repeated that many times. The other rows' codes are not meaningful.
BinnedColumns bin_columns(const std::vector<double>& X, std::size_t n, std::size_t m,
                          std::int32_t max_bins, const double* weights = nullptr);

}  // namespace tessark
