#include "tree/split_search.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/simd.hpp"

namespace tessark {
namespace {

// Scoring a boundary costs O(K): far below the cost of a task, so the candidates are split
// among workers only for histograms of many bins.
constexpr std::size_t kBoundaryGrain = 1024;

// Nodes with at most one sample per this many bins score only their occupied bins instead of
// filling and scanning every bin. Only below the grain, where the histogram is one range
// anyway.
constexpr std::size_t kOccupiedPathRatio = 1;

constexpr const char* kUnknownCriterion = "Unknown criterion in impurity calculation";

}  // namespace

std::int32_t class_of(double label) {
    if (!(label > -2147483649.0 && label < 2147483648.0)) return -1;
    return static_cast<std::int32_t>(label);
}

std::vector<std::int32_t> count_classes(const std::int32_t* classes, const std::int32_t* weights,
                                        std::size_t count, std::int32_t K) {
    std::vector<std::int32_t> counts(static_cast<std::size_t>(std::max(K, 0)), 0);
    for_each_entry(weights, count, [&](std::size_t k, std::int32_t w) {
        const std::int32_t c = classes[k];
        if (c >= 0 && c < K) counts[static_cast<std::size_t>(c)] += w;
    });
    return counts;
}

CandidateImpurity join(const CandidateImpurity& lower, const CandidateImpurity& upper) {
    return lower.impurity < upper.impurity ? lower : upper;
}

ValueRange range_of(const double* values, std::size_t count) {
    ValueRange range;
    for (std::size_t k = 0; k < count; ++k) range.add(values[k]);
    return range;
}

namespace {

// The bins of values between lo and lo + bins / inv, entry by entry.
auto values_in_bins(const double* values, double lo, double inv, std::int32_t bins) {
    return [=](std::size_t k) { return bin_of(values[k], lo, inv, bins); };
}

// Counts and totals of h (not the cumulative counts). totals, when not null, already holds
// the class counts of the entries (the node's own), and only the bins are counted.
// bin(k) is the bin of entry k.
template <typename BinOf>
void fill_counts(BinOf bin, const std::int32_t* classes, const std::int32_t* weights,
                 std::size_t count, std::int32_t bins, std::int32_t K, Histogram& h,
                 const std::int32_t* totals = nullptr) {
    const auto B = static_cast<std::size_t>(bins);
    const auto Ku = static_cast<std::size_t>(K);
    h.bins = bins;
    h.K = K;
    h.counts.assign(B * Ku, 0);
    std::int32_t* const counts = h.counts.data();
    if (totals != nullptr) {
        h.totals.assign(totals, totals + Ku);
        for_each_entry(weights, count, [&](std::size_t k, std::int32_t w) {
            const std::int32_t c = classes[k];
            if (c < 0 || c >= K) return;
            const auto b = static_cast<std::size_t>(bin(k));
            counts[b * Ku + static_cast<std::size_t>(c)] += w;
        });
        return;
    }
    h.totals.assign(Ku, 0);
    std::int32_t* const sums = h.totals.data();
    for_each_entry(weights, count, [&](std::size_t k, std::int32_t w) {
        const std::int32_t c = classes[k];
        if (c < 0 || c >= K) return;
        const auto b = static_cast<std::size_t>(bin(k));
        counts[b * Ku + static_cast<std::size_t>(c)] += w;
        sums[c] += w;
    });
}

}  // namespace

void build_histogram(const double* values, const std::int32_t* classes, const std::int32_t* weights,
                     std::size_t count, double lo, double inv, std::int32_t bins, std::int32_t K,
                     Histogram& h) {
    fill_counts(values_in_bins(values, lo, inv, bins), classes, weights, count, bins, K, h);
    const auto B = static_cast<std::size_t>(bins);
    const auto Ku = static_cast<std::size_t>(K);
    h.cumulative.resize(B * Ku);
    for (std::size_t c = 0; c < Ku; ++c) {
        std::int32_t running = 0;
        for (std::size_t b = 0; b < B; ++b) {
            running += h.counts[b * Ku + c];
            h.cumulative[b * Ku + c] = running;
        }
    }
}

namespace {

// Class counts of one side of a boundary: on the stack for the usual few classes.
class SideCounts {
  public:
    explicit SideCounts(std::size_t K) : data_(inline_) {
        if (K > kInline) {
            heap_.assign(K, 0);
            data_ = heap_.data();
        }
    }
    SideCounts(const SideCounts&) = delete;
    SideCounts& operator=(const SideCounts&) = delete;
    std::int32_t* data() { return data_; }

  private:
    static constexpr std::size_t kInline = 16;
    std::int32_t inline_[kInline] = {};
    std::vector<std::int32_t> heap_;
    std::int32_t* data_;
};

// Weighted impurity of the boundary that puts the class counts left (nL samples) on the left
// of a node of N samples with class totals totals; right receives the other side's counts.
template <Criterion C>
inline double boundary_impurity(const std::int32_t* left, std::int32_t* right,
                                const std::int32_t* totals, std::int32_t K, std::int64_t nL,
                                std::int64_t N) {
    for (std::int32_t c = 0; c < K; ++c) right[c] = totals[c] - left[c];
    const double dL = static_cast<double>(nL);
    const double dR = static_cast<double>(N - nL);
    const double iL = impurity_of<C>(left, K, dL);
    const double iR = impurity_of<C>(right, K, dR);
    return (dL * iL + dR * iR) / static_cast<double>(N);
}

// Gini boundaries are scored a batch at a time, class by class across the batch, so that the
// divisions and products of several boundaries share one vector instruction. Each boundary
// still sees the operations of boundary_impurity<Gini> in the same order, and products are
// never fused with sums, so every build scores it to the same bits.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kBatchClasses = 8;

#define TESSARK_GINI_KERNEL \
    TESSARK_CLONES("avx512f", "avx", "default") __attribute__((optimize("fp-contract=off")))

// split[j] for the count <= kBatch boundaries j whose left class counts are
// left[k * stride + j] over nL[j] samples, in a node of N samples with class totals
// totals[0 .. K).
TESSARK_GINI_KERNEL void gini_of_boundaries(const double* left, std::size_t stride,
                                            const double* totals, std::size_t K, const double* nL,
                                            std::size_t count, double N, double* split) {
    double invL[kBatch];
    double invR[kBatch];
    double sumL[kBatch];
    double sumR[kBatch];
    for (std::size_t j = 0; j < count; ++j) {
        invL[j] = 1.0 / nL[j];
        invR[j] = 1.0 / (N - nL[j]);
        sumL[j] = 0.0;
        sumR[j] = 0.0;
    }
    for (std::size_t k = 0; k < K; ++k) {
        const double* l = left + k * stride;
        const double t = totals[k];
        for (std::size_t j = 0; j < count; ++j) {
            const double pL = l[j] * invL[j];
            const double pR = (t - l[j]) * invR[j];
            sumL[j] += pL * pL;
            sumR[j] += pR * pR;
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        split[j] = (nL[j] * (1.0 - sumL[j]) + (N - nL[j]) * (1.0 - sumR[j])) / N;
    }
}

// Scores boundaries given in increasing order, keeping the first of least impurity
// below the starting best. KC > 0 fixes the class count K at compile time, so that the
// per-boundary loops over the classes unroll; KC = 0 reads it at run time.
template <Criterion C, std::int32_t KC = 0>
class BoundaryScorer {
  public:
    BoundaryScorer(const std::int32_t* totals, std::int32_t K, std::int64_t N,
                   CandidateImpurity best)
        : totals_(totals), K_(K), N_(N), best_(best), right_(static_cast<std::size_t>(K)) {
        batched_ = C == Criterion::Gini && static_cast<std::size_t>(K) <= kBatchClasses;
        if (batched_) {
            for (std::int32_t c = 0; c < K; ++c) totals_d_[c] = totals[c];
        }
    }

    // Boundary b with left class counts left[0 .. K) over nL samples, scored only when
    // score is true (then 0 < nL < N). In a batch the boundary is written either way and
    // kept by advancing the batch only when it counts: sparse histograms skip most bins,
    // and a branch on that would guess wrong half the time.
    void add_if(bool score, std::int32_t b, const std::int32_t* left, std::int64_t nL) {
        if (!batched_) {
            if (!score) return;
            const double split = boundary_impurity<C>(left, right_.data(), totals_, K_, nL, N_);
            if (best_.impurity > split) best_ = {split, b};
            return;
        }
        const std::int32_t K = KC > 0 ? KC : K_;
        for (std::int32_t c = 0; c < K; ++c) {
            left_[static_cast<std::size_t>(c) * kBatch + pending_] = left[c];
        }
        nL_[pending_] = static_cast<double>(nL);
        bin_[pending_] = b;
        pending_ += score ? 1 : 0;
        if (pending_ == kBatch) flush();
    }

    CandidateImpurity finish() {
        flush();
        return best_;
    }

  private:
    void flush() {
        if (pending_ == 0) return;
        gini_of_boundaries(left_, kBatch, totals_d_, static_cast<std::size_t>(K_), nL_, pending_,
                           static_cast<double>(N_), split_);
        for (std::size_t j = 0; j < pending_; ++j) {
            if (best_.impurity > split_[j]) best_ = {split_[j], bin_[j]};
        }
        pending_ = 0;
    }

    const std::int32_t* totals_;
    std::int32_t K_;
    std::int64_t N_;
    CandidateImpurity best_;
    SideCounts right_;
    bool batched_ = false;
    std::size_t pending_ = 0;
    double left_[kBatchClasses * kBatch];
    double totals_d_[kBatchClasses];
    double nL_[kBatch];
    double split_[kBatch];
    std::int32_t bin_[kBatch];
};

template <Criterion C>
CandidateImpurity scan_bins(const Histogram& h, std::size_t N, std::size_t first, std::size_t last,
                            CandidateImpurity best) {
    const auto Ku = static_cast<std::size_t>(h.K);
    const auto total = static_cast<std::int64_t>(N);
    BoundaryScorer<C> scorer(h.totals.data(), h.K, total, best);
    std::int64_t previous_left = -1;
    for (std::size_t b = first; b < last; ++b) {
        const std::int32_t* left = &h.cumulative[b * Ku];
        std::int64_t nL = 0;
        for (std::size_t c = 0; c < Ku; ++c) nL += left[c];
        // An empty bin scores exactly as the boundary before it, which already won any tie.
        const bool score = nL != previous_left && nL != 0 && nL != total;
        previous_left = nL;
        scorer.add_if(score, static_cast<std::int32_t>(b), left, nL);
    }
    return scorer.finish();
}

// scan_bins over every boundary of h as one range, accumulating the left counts bin by bin
// instead of reading them from the cumulative counts.
template <Criterion C, std::int32_t KC>
CandidateImpurity scan_counts(const Histogram& h, std::size_t N) {
    const auto Ku = static_cast<std::size_t>(KC > 0 ? KC : h.K);
    const auto total = static_cast<std::int64_t>(N);
    BoundaryScorer<C, KC> scorer(h.totals.data(), h.K, total, {});
    SideCounts left(Ku);
    std::int64_t nL = 0;
    std::int64_t previous_left = -1;
    const auto last = static_cast<std::size_t>(h.bins - 1);
    for (std::size_t b = 0; b < last; ++b) {
        const std::int32_t* in_bin = &h.counts[b * Ku];
        for (std::size_t c = 0; c < Ku; ++c) {
            left.data()[c] += in_bin[c];
            nL += in_bin[c];
        }
        const bool score = nL != previous_left && nL != 0 && nL != total;
        previous_left = nL;
        scorer.add_if(score, static_cast<std::int32_t>(b), left.data(), nL);
    }
    return scorer.finish();
}

// scan_counts for Gini and at most kBatchClasses classes, in three passes over all
// boundaries: their left counts as doubles (class by class, boundary b at
// table[c * stride + b], the left sizes after the last class), the split impurity of every
// boundary a batch at a time in vector lanes, then the first of least impurity among the
// boundaries with samples on both sides. Boundaries after an empty bin repeat the one before
// them and cannot displace it, so scoring them changes nothing. Each boundary's impurity
// comes from the same operations as in scan_counts, so the result is the same to the bit.
template <std::int32_t KC>
CandidateImpurity scan_gini_table(Histogram& h, std::size_t N) {
    const auto Ku = static_cast<std::size_t>(KC > 0 ? KC : h.K);
    const auto candidates = static_cast<std::size_t>(h.bins - 1);
    const std::size_t stride = candidates;
    h.boundary_table.resize((Ku + 2) * stride + Ku);
    double* const table = h.boundary_table.data();
    double* const sizes = table + Ku * stride;
    double* const split = sizes + stride;
    double* const totals = split + stride;
    const std::int32_t* const counts = h.counts.data();
    std::int32_t running[kBatchClasses] = {};
    for (std::size_t b = 0; b < candidates; ++b) {
        std::int64_t nL = 0;
        for (std::size_t c = 0; c < Ku; ++c) {
            running[c] += counts[b * Ku + c];
            nL += running[c];
            table[c * stride + b] = static_cast<double>(running[c]);
        }
        sizes[b] = static_cast<double>(nL);
    }
    for (std::size_t c = 0; c < Ku; ++c) totals[c] = h.totals[c];
    const auto total = static_cast<double>(static_cast<std::int64_t>(N));
    for (std::size_t first = 0; first < candidates; first += kBatch) {
        const std::size_t count = std::min(kBatch, candidates - first);
        gini_of_boundaries(table + first, stride, totals, Ku, sizes + first, count, total,
                           split + first);
    }
    // A boundary with every counted sample on one side scores NaN (0 times the infinite
    // inverse of the empty side's size), which never compares below the best.
    CandidateImpurity best;
    for (std::size_t b = 0; b < candidates; ++b) {
        if (best.impurity > split[b]) best = {split[b], static_cast<std::int32_t>(b)};
    }
    return best;
}

// scan_counts with the class count fixed at compile time for the usual two and three classes.
template <Criterion C>
CandidateImpurity scan_counts_of(Histogram& h, std::size_t N) {
    if (C == Criterion::Gini && static_cast<std::size_t>(h.K) <= kBatchClasses) {
        if (h.K == 2) return scan_gini_table<2>(h, N);
        if (h.K == 3) return scan_gini_table<3>(h, N);
        return scan_gini_table<0>(h, N);
    }
    if (h.K == 2) return scan_counts<C, 2>(h, N);
    if (h.K == 3) return scan_counts<C, 3>(h, N);
    return scan_counts<C, 0>(h, N);
}

// The boundaries of the bins that hold counted samples, in increasing order, scored as
// scan_bins scores them as one range: only occupied bins can win, as an empty one repeats
// the boundary before it. The occupied bins are marked in a bitmap while their counts are
// added up, and read back in order from the bitmap, so that a node with far fewer entries
// than bins never visits the others. h.sparse_counts is all zeros between calls.
template <Criterion C, std::int32_t KC = 0, typename BinOf>
CandidateImpurity scan_occupied(BinOf bin, const std::int32_t* classes, const std::int32_t* weights,
                                std::size_t count, std::size_t N, std::int32_t bins, std::int32_t K,
                                Histogram& h) {
    const auto Ku = static_cast<std::size_t>(K);
    const auto B = static_cast<std::size_t>(bins);
    if (h.sparse_counts.size() < B * Ku) h.sparse_counts.assign(B * Ku, 0);
    h.occupied.assign((B + 63) / 64, 0);
    std::int32_t* const counts = h.sparse_counts.data();
    std::uint64_t* const occupied = h.occupied.data();
    SideCounts left(Ku);
    SideCounts totals(Ku);
    for_each_entry(weights, count, [&](std::size_t k, std::int32_t w) {
        const std::int32_t c = classes[k];
        if (c < 0 || c >= K) return;
        const auto b = static_cast<std::size_t>(bin(k));
        counts[b * Ku + static_cast<std::size_t>(c)] += w;
        occupied[b / 64] |= std::uint64_t{1} << (b % 64);
        totals.data()[c] += w;
    });
    const auto total = static_cast<std::int64_t>(N);
    const auto score = [&] {
        BoundaryScorer<C, KC> scorer(totals.data(), K, total, {});
        std::int64_t nL = 0;
        for (std::size_t word = 0; word < h.occupied.size(); ++word) {
            for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
                const std::size_t b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                std::int32_t* const in_bin = counts + b * Ku;
                for (std::size_t c = 0; c < Ku; ++c) {
                    left.data()[c] += in_bin[c];
                    nL += in_bin[c];
                    in_bin[c] = 0;
                }
                if (b + 1 < B) {  // the last bin is never a boundary
                    scorer.add_if(nL != total, static_cast<std::int32_t>(b), left.data(), nL);
                }
            }
        }
        return scorer.finish();
    };
    try {
        return score();
    } catch (...) {
        h.sparse_counts.clear();  // the scorer could not be set up: start from fresh zeros
        throw;
    }
}

// scan_occupied with the class count fixed at compile time for two and three classes.
template <Criterion C, typename BinOf>
CandidateImpurity scan_occupied_of(BinOf bin, const std::int32_t* classes,
                                   const std::int32_t* weights, std::size_t count, std::size_t N,
                                   std::int32_t bins, std::int32_t K, Histogram& h) {
    if (K == 2) return scan_occupied<C, 2>(bin, classes, weights, count, N, bins, K, h);
    if (K == 3) return scan_occupied<C, 3>(bin, classes, weights, count, N, bins, K, h);
    return scan_occupied<C>(bin, classes, weights, count, N, bins, K, h);
}

// The best boundary of a node's entries whose bins bin(k) are known, N samples with class
// totals totals (null: counted here): only the occupied bins are visited when the node has
// at most as many entries as there are bins, otherwise every bin is counted and scanned.
template <typename BinOf>
CandidateImpurity best_of_bins(BinOf bin, const std::int32_t* classes, const std::int32_t* weights,
                               std::size_t count, std::size_t N, const std::int32_t* totals,
                               std::int32_t bins, std::int32_t K, Criterion criterion,
                               Histogram& scratch) {
    if (count * kOccupiedPathRatio <= static_cast<std::size_t>(bins)) {
        return with_criterion(criterion, kUnknownCriterion, [&](auto c) {
            return scan_occupied_of<decltype(c)::value>(bin, classes, weights, count, N, bins, K,
                                                        scratch);
        });
    }
    fill_counts(bin, classes, weights, count, bins, K, scratch, totals);
    return with_criterion(criterion, kUnknownCriterion,
                          [&](auto c) { return scan_counts_of<decltype(c)::value>(scratch, N); });
}

}  // namespace

CandidateImpurity scan_histogram(const Histogram& h, std::size_t N, Criterion criterion,
                                 std::size_t first, std::size_t last, CandidateImpurity best) {
    return with_criterion(criterion, kUnknownCriterion, [&](auto c) {
        return scan_bins<decltype(c)::value>(h, N, first, last, best);
    });
}

CandidateImpurity best_boundary(const Histogram& h, std::size_t N, Criterion criterion) {
    if (h.bins - 1 <= 0) return {};
    const auto candidates = static_cast<std::size_t>(h.bins - 1);
    // One range needs no tasks; the result is the range's own.
    if (candidates <= kBoundaryGrain) return scan_histogram(h, N, criterion, 0, candidates, {});
    return parallel_reduce(
        0, candidates, kBoundaryGrain, CandidateImpurity{},
        [&](std::size_t first, std::size_t last, CandidateImpurity best) {
            return scan_histogram(h, N, criterion, first, last, best);
        },
        [](const CandidateImpurity& lower, const CandidateImpurity& upper) {
            return join(lower, upper);
        });
}

CandidateImpurity best_boundary_occupied(const double* values, const std::int32_t* classes,
                                         const std::int32_t* weights, std::size_t count,
                                         std::size_t N, double lo, double inv, std::int32_t bins,
                                         std::int32_t K, Criterion criterion) {
    return with_criterion(criterion, kUnknownCriterion, [&](auto c) {
        Histogram h;
        return scan_occupied<decltype(c)::value>(values_in_bins(values, lo, inv, bins), classes,
                                                 weights, count, N, bins, K, h);
    });
}

FeatureSplit search_feature(const NodeColumn& column, std::int32_t max_bins, std::int32_t K,
                            Criterion criterion, Histogram& scratch) {
    if (max_bins < 1) throw std::invalid_argument("max_bins must be at least 1");
    const double lo = column.range.lo;
    const double hi = column.range.hi;
    FeatureSplit split;
    if (!(lo < hi || lo > hi)) {  // equal or unordered: the feature cannot divide the node
        split.threshold = lo;
        return split;
    }
    const double width = (hi - lo) / max_bins;
    const double inv = 1.0 / width;
    CandidateImpurity best;
    if (static_cast<std::size_t>(max_bins) <= kBoundaryGrain) {
        // One range: the scan needs no cumulative counts.
        best = best_of_bins(values_in_bins(column.values, lo, inv, max_bins), column.classes,
                            column.weights, column.count, column.N, column.class_totals, max_bins,
                            K, criterion, scratch);
    } else {
        build_histogram(column.values, column.classes, column.weights, column.count, lo, inv,
                        max_bins, K, scratch);
        best = best_boundary(scratch, column.N, criterion);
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

FeatureSplit random_split(const NodeColumn& column, double position, std::int32_t K,
                          Criterion criterion) {
    const double lo = column.range.lo;
    const double hi = column.range.hi;
    FeatureSplit split;
    split.threshold = lo;
    if (!(lo < hi)) return split;
    double threshold = lo + position * (hi - lo);
    if (!(threshold < hi)) threshold = lo;
    const auto Ku = static_cast<std::size_t>(std::max(K, 0));
    std::vector<std::int64_t> left(Ku, 0);
    std::vector<std::int64_t> right(Ku, 0);
    std::int64_t nL = 0;
    std::int64_t nR = 0;
    for_each_entry(column.weights, column.count, [&](std::size_t k, std::int32_t w) {
        const std::int32_t c = column.classes[k];
        if (c < 0 || c >= K) return;
        const bool goes_left = column.values[k] <= threshold;
        (goes_left ? nL : nR) += w;
        (goes_left ? left : right)[static_cast<std::size_t>(c)] += w;
    });
    split.threshold = threshold;
    if (nL == 0 || nR == 0) return split;
    const double I_L =
        impurity(left.data(), K, static_cast<double>(nL), criterion, kUnknownCriterion);
    const double I_R =
        impurity(right.data(), K, static_cast<double>(nR), criterion, kUnknownCriterion);
    split.impurity = (static_cast<double>(nL) * I_L + static_cast<double>(nR) * I_R) /
                     static_cast<double>(column.N);
    split.divides = true;
    return split;
}

namespace {

// Weighted count of the values <= threshold: compares and integer sums only, so every build
// gives the same count.
TESSARK_CLONES("avx2", "default")
std::int64_t weighted_at_most(const double* values, const std::int32_t* weights, std::size_t count,
                              double threshold) {
    std::int64_t left = 0;
    for (std::size_t k = 0; k < count; ++k) {
        left += values[k] <= threshold ? static_cast<std::int64_t>(weights[k]) : 0;
    }
    return left;
}

TESSARK_CLONES("avx2", "default")
std::int64_t at_most(const double* values, std::size_t count, double threshold) {
    std::int64_t left = 0;
    for (std::size_t k = 0; k < count; ++k) left += values[k] <= threshold ? 1 : 0;
    return left;
}

}  // namespace

std::size_t count_left(const NodeColumn& column, const FeatureSplit& split) {
    if (!split.divides) return column.N;
    const std::int64_t left =
        column.weights == nullptr
            ? at_most(column.values, column.count, split.threshold)
            : weighted_at_most(column.values, column.weights, column.count, split.threshold);
    return static_cast<std::size_t>(left);
}

namespace {

// Appends every index to left or right by goes_left(k), k its position in indices. Every
// index is written to both lists and kept by the one its side advances: the side of a
// sample is as good as random, which a branch would guess wrong half the time.
template <typename GoesLeft>
void partition_by(const std::vector<int>& indices, GoesLeft goes_left, std::vector<int>& left,
                  std::vector<int>& right) {
    const std::size_t count = indices.size();
    const std::size_t left_start = left.size();
    const std::size_t right_start = right.size();
    left.resize(left_start + count);
    right.resize(right_start + count);
    int* const to_left = left.data() + left_start;
    int* const to_right = right.data() + right_start;
    const int* const rows = indices.data();
    std::size_t n_left = 0;
    std::size_t n_right = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const bool is_left = goes_left(k);
        to_left[n_left] = rows[k];
        to_right[n_right] = rows[k];
        n_left += is_left ? 1 : 0;
        n_right += is_left ? 0 : 1;
    }
    left.resize(left_start + n_left);
    right.resize(right_start + n_right);
}

}  // namespace

void partition(const double* values, const std::vector<int>& indices, const FeatureSplit& split,
               std::vector<int>& left, std::vector<int>& right) {
    if (!split.divides) {
        left.insert(left.end(), indices.begin(), indices.end());
        return;
    }
    const double threshold = split.threshold;
    partition_by(indices, [=](std::size_t k) { return values[k] <= threshold; }, left, right);
}

CandidateImpurity search_codes(const NodeCodes& node, std::int32_t K, Criterion criterion,
                               Histogram& scratch) {
    const std::uint8_t* const codes = node.codes;
    return best_of_bins([codes](std::size_t k) { return static_cast<std::int32_t>(codes[k]); },
                        node.classes, node.weights, node.count, node.N, node.class_totals,
                        node.bins, K, criterion, scratch);
}

std::size_t count_codes_left(const NodeCodes& node, const CodeSplit& split) {
    std::size_t left = 0;
    for_each_entry(node.weights, node.count, [&](std::size_t k, std::int32_t w) {
        left += split.goes_left(node.codes[k]) ? static_cast<std::size_t>(w) : 0;
    });
    return left;
}

void partition_codes(const std::uint8_t* codes, const std::vector<int>& indices,
                     const CodeSplit& split, std::vector<int>& left, std::vector<int>& right) {
    partition_by(indices, [&](std::size_t k) { return split.goes_left(codes[k]); }, left, right);
}

}  // namespace tessark
