#include "tree/split_search.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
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
// A weighted Gini search scores its occupied bins in one pass (score_occupied_gini), cheaper
// than filling and scanning every bin up to this many entries per bin.
constexpr std::size_t kWeightedOccupiedEntries = 4;

constexpr const char* kUnknownCriterion = "Unknown criterion in impurity calculation";

// True for the weight sums of a weighted fit, false for sample counts.
template <typename Count>
constexpr bool kWeighted = std::is_floating_point<Count>::value;

// counts[0] + ... + counts[K - 1], in class order.
template <typename Count>
CountSum<Count> class_sum(const Count* counts, std::size_t K) {
    CountSum<Count> sum = 0;
    for (std::size_t c = 0; c < K; ++c) sum += counts[c];
    return sum;
}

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
// bin(k) is the bin of entry k. Weight sums get their totals from the scan, bin after bin
// (bin_order_totals).
template <typename BinOf, typename Count>
void fill_counts(BinOf bin, const std::int32_t* classes, const Count* weights, std::size_t count,
                 std::int32_t bins, std::int32_t K, CountHistogram<Count>& h,
                 const Count* totals = nullptr) {
    const auto B = static_cast<std::size_t>(bins);
    const auto Ku = static_cast<std::size_t>(K);
    h.bins = bins;
    h.K = K;
    h.counts.assign(B * Ku, 0);
    Count* const counts = h.counts.data();
    if (kWeighted<Count>) {
        for_each_entry(weights, count, [&](std::size_t k, Count w) {
            const std::int32_t c = classes[k];
            if (c < 0 || c >= K) return;
            const auto b = static_cast<std::size_t>(bin(k));
            counts[b * Ku + static_cast<std::size_t>(c)] += w;
        });
        return;
    }
    if (totals != nullptr) {
        h.totals.assign(totals, totals + Ku);
        for_each_entry(weights, count, [&](std::size_t k, Count w) {
            const std::int32_t c = classes[k];
            if (c < 0 || c >= K) return;
            const auto b = static_cast<std::size_t>(bin(k));
            counts[b * Ku + static_cast<std::size_t>(c)] += w;
        });
        return;
    }
    h.totals.assign(Ku, 0);
    Count* const sums = h.totals.data();
    for_each_entry(weights, count, [&](std::size_t k, Count w) {
        const std::int32_t c = classes[k];
        if (c < 0 || c >= K) return;
        const auto b = static_cast<std::size_t>(bin(k));
        counts[b * Ku + static_cast<std::size_t>(c)] += w;
        sums[c] += w;
    });
}

}  // namespace

namespace {

// A weighted histogram's class totals added up bin after bin, as the left side of the
// boundaries adds them, so that the boundary with every bin on the left has exactly these
// totals; returns their sum, in class order.
template <typename Count>
CountSum<Count> bin_order_totals(CountHistogram<Count>& h) {
    const auto B = static_cast<std::size_t>(h.bins);
    const auto Ku = static_cast<std::size_t>(h.K);
    h.totals.resize(Ku);
    for (std::size_t c = 0; c < Ku; ++c) {
        Count sum = 0;
        for (std::size_t b = 0; b < B; ++b) sum += h.counts[b * Ku + c];
        h.totals[c] = sum;
    }
    return class_sum(h.totals.data(), Ku);
}

template <typename Count>
void build_histogram_of(const double* values, const std::int32_t* classes, const Count* weights,
                        std::size_t count, double lo, double inv, std::int32_t bins, std::int32_t K,
                        CountHistogram<Count>& h) {
    fill_counts(values_in_bins(values, lo, inv, bins), classes, weights, count, bins, K, h);
    if (kWeighted<Count>) h.totals.resize(static_cast<std::size_t>(K));
    const auto B = static_cast<std::size_t>(bins);
    const auto Ku = static_cast<std::size_t>(K);
    h.cumulative.resize(B * Ku);
    for (std::size_t c = 0; c < Ku; ++c) {
        Count running = 0;
        for (std::size_t b = 0; b < B; ++b) {
            running += h.counts[b * Ku + c];
            h.cumulative[b * Ku + c] = running;
        }
        if (kWeighted<Count>) h.totals[c] = running;
    }
}

}  // namespace

void build_histogram(const double* values, const std::int32_t* classes, const std::int32_t* weights,
                     std::size_t count, double lo, double inv, std::int32_t bins, std::int32_t K,
                     Histogram& h) {
    build_histogram_of(values, classes, weights, count, lo, inv, bins, K, h);
}

namespace {

// Class counts of one side of a boundary: on the stack for the usual few classes.
template <typename Count>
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
    Count* data() { return data_; }

  private:
    static constexpr std::size_t kInline = 16;
    Count inline_[kInline] = {};
    std::vector<Count> heap_;
    Count* data_;
};

// Weighted impurity of the boundary that puts the class counts left (nL samples) on the left
// of a node of N samples with class totals totals; right receives the other side's counts.
template <Criterion C, typename Count>
inline double boundary_impurity(const Count* left, Count* right, const Count* totals,
                                std::int32_t K, CountSum<Count> nL, CountSum<Count> N) {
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
template <Criterion C, std::int32_t KC = 0, typename Count = std::int32_t>
class BoundaryScorer {
  public:
    using Sum = CountSum<Count>;
    BoundaryScorer(const Count* totals, std::int32_t K, Sum N, CandidateImpurity best)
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
    void add_if(bool score, std::int32_t b, const Count* left, Sum nL) {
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

    const Count* totals_;
    std::int32_t K_;
    Sum N_;
    CandidateImpurity best_;
    SideCounts<Count> right_;
    bool batched_ = false;
    std::size_t pending_ = 0;
    double left_[kBatchClasses * kBatch];
    double totals_d_[kBatchClasses];
    double nL_[kBatch];
    double split_[kBatch];
    std::int32_t bin_[kBatch];
};

// N is the node's sample count; a weighted histogram's is the sum of its totals.
template <Criterion C, typename Count>
CandidateImpurity scan_bins(const CountHistogram<Count>& h, CountSum<Count> N, std::size_t first,
                            std::size_t last, CandidateImpurity best) {
    using Sum = CountSum<Count>;
    const auto Ku = static_cast<std::size_t>(h.K);
    const auto total = static_cast<Sum>(N);
    BoundaryScorer<C, 0, Count> scorer(h.totals.data(), h.K, total, best);
    Sum previous_left = -1;
    for (std::size_t b = first; b < last; ++b) {
        const Count* left = &h.cumulative[b * Ku];
        Sum nL = 0;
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
// Weight sums add the left side up class by class at every boundary, as the node's total
// is added up, so that a boundary with every sample on the left has exactly that total.
template <Criterion C, std::int32_t KC, typename Count>
CandidateImpurity scan_counts(const CountHistogram<Count>& h, CountSum<Count> N) {
    using Sum = CountSum<Count>;
    const auto Ku = static_cast<std::size_t>(KC > 0 ? KC : h.K);
    const auto total = static_cast<Sum>(N);
    BoundaryScorer<C, KC, Count> scorer(h.totals.data(), h.K, total, {});
    SideCounts<Count> left(Ku);
    Sum nL = 0;
    Sum previous_left = -1;
    const auto last = static_cast<std::size_t>(h.bins - 1);
    for (std::size_t b = 0; b < last; ++b) {
        const Count* in_bin = &h.counts[b * Ku];
        for (std::size_t c = 0; c < Ku; ++c) {
            left.data()[c] += in_bin[c];
            nL += in_bin[c];
        }
        if (kWeighted<Count>) nL = class_sum(left.data(), Ku);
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
template <std::int32_t KC, typename Count>
CandidateImpurity scan_gini_table(CountHistogram<Count>& h, CountSum<Count> N) {
    const auto Ku = static_cast<std::size_t>(KC > 0 ? KC : h.K);
    const auto candidates = static_cast<std::size_t>(h.bins - 1);
    const std::size_t stride = candidates;
    h.boundary_table.resize((Ku + 2) * stride + Ku);
    double* const table = h.boundary_table.data();
    double* const sizes = table + Ku * stride;
    double* const split = sizes + stride;
    double* const totals = split + stride;
    const Count* const counts = h.counts.data();
    Count running[kBatchClasses] = {};
    for (std::size_t b = 0; b < candidates; ++b) {
        CountSum<Count> nL = 0;
        for (std::size_t c = 0; c < Ku; ++c) {
            running[c] += counts[b * Ku + c];
            nL += running[c];
            table[c * stride + b] = static_cast<double>(running[c]);
        }
        sizes[b] = static_cast<double>(nL);
    }
    if (kWeighted<Count>) {
        // Weight sums: the totals continue the running sums over the last bin.
        CountSum<Count> sum = 0;
        for (std::size_t c = 0; c < Ku; ++c) {
            running[c] += counts[candidates * Ku + c];
            sum += running[c];
        }
        N = sum;
        h.totals.assign(running, running + Ku);
    }
    for (std::size_t c = 0; c < Ku; ++c) totals[c] = h.totals[c];
    const auto total = static_cast<double>(N);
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
template <Criterion C, typename Count>
CandidateImpurity scan_counts_of(CountHistogram<Count>& h, CountSum<Count> N) {
    if (C == Criterion::Gini && static_cast<std::size_t>(h.K) <= kBatchClasses) {
        if (h.K == 2) return scan_gini_table<2>(h, N);
        if (h.K == 3) return scan_gini_table<3>(h, N);
        return scan_gini_table<0>(h, N);
    }
    if (kWeighted<Count>) N = bin_order_totals(h);
    if (h.K == 2) return scan_counts<C, 2>(h, N);
    if (h.K == 3) return scan_counts<C, 3>(h, N);
    return scan_counts<C, 0>(h, N);
}

// The occupied bins of a weighted Gini search of K classes and B bins (h.sparse_counts and
// h.occupied filled, the boundary table sized (K + 3) B) scored in one pass instead of two: the
// left sums of every boundary are written to the table while they are added up bin after bin, so
// that the node's totals are known at the last bin without a pass of their own; the table is then
// scored a batch at a time. Each boundary sees the operations and the order of scan_occupied's
// scorer, so the result is the same to the bit. Sets the visited counts back to zero.
template <std::int32_t KC, typename Count>
CandidateImpurity score_occupied_gini(CountHistogram<Count>& h, std::size_t K, std::size_t B) {
    const std::size_t Ku = KC > 0 ? static_cast<std::size_t>(KC) : K;
    const std::size_t stride = B;
    double* const table = h.boundary_table.data();
    double* const sizes = table + Ku * stride;
    double* const split = sizes + stride;
    double* const bin_of_boundary = split + stride;
    Count* const counts = h.sparse_counts.data();
    const std::uint64_t* const occupied = h.occupied.data();
    Count running[kBatchClasses] = {};
    std::size_t boundaries = 0;
    for (std::size_t word = 0; word < h.occupied.size(); ++word) {
        for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
            const std::size_t b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            Count* const in_bin = counts + b * Ku;
            for (std::size_t c = 0; c < Ku; ++c) {
                running[c] += in_bin[c];
                in_bin[c] = 0;
            }
            if (b + 1 < B) {  // the last bin is never a boundary
                for (std::size_t c = 0; c < Ku; ++c) {
                    table[c * stride + boundaries] = static_cast<double>(running[c]);
                }
                sizes[boundaries] = static_cast<double>(class_sum(running, Ku));
                bin_of_boundary[boundaries] = static_cast<double>(b);
                ++boundaries;
            }
        }
    }
    double totals[kBatchClasses];
    for (std::size_t c = 0; c < Ku; ++c) totals[c] = static_cast<double>(running[c]);
    const auto N = static_cast<double>(class_sum(running, Ku));
    for (std::size_t first = 0; first < boundaries; first += kBatch) {
        const std::size_t count = std::min(kBatch, boundaries - first);
        gini_of_boundaries(table + first, stride, totals, Ku, sizes + first, count, N,
                           split + first);
    }
    // Boundaries with every sample on the left are not candidates.
    CandidateImpurity best;
    for (std::size_t j = 0; j < boundaries; ++j) {
        if (sizes[j] != N && best.impurity > split[j]) {
            best = {split[j], static_cast<std::int32_t>(bin_of_boundary[j])};
        }
    }
    return best;
}

// The boundaries of the bins that hold counted samples, in increasing order, scored as
// scan_bins scores them as one range: only occupied bins can win, as an empty one repeats
// the boundary before it. The occupied bins are marked in a bitmap while their counts are
// added up, and read back in order from the bitmap, so that a node with far fewer entries
// than bins never visits the others. h.sparse_counts is all zeros between calls.
template <Criterion C, std::int32_t KC = 0, typename BinOf, typename Count>
CandidateImpurity scan_occupied(BinOf bin, const std::int32_t* classes, const Count* weights,
                                std::size_t count, CountSum<Count> N, std::int32_t bins,
                                std::int32_t K, CountHistogram<Count>& h) {
    using Sum = CountSum<Count>;
    const auto Ku = static_cast<std::size_t>(K);
    const auto B = static_cast<std::size_t>(bins);
    if (h.sparse_counts.size() < B * Ku) h.sparse_counts.assign(B * Ku, 0);
    h.occupied.assign((B + 63) / 64, 0);
    Count* const counts = h.sparse_counts.data();
    std::uint64_t* const occupied = h.occupied.data();
    SideCounts<Count> left(Ku);
    SideCounts<Count> totals(Ku);
    const bool table = kWeighted<Count> && C == Criterion::Gini && Ku <= kBatchClasses;
    if (table) h.boundary_table.resize((Ku + 3) * B);  // before any count: nothing to undo
    for_each_entry(weights, count, [&](std::size_t k, Count w) {
        const std::int32_t c = classes[k];
        if (c < 0 || c >= K) return;
        const auto b = static_cast<std::size_t>(bin(k));
        counts[b * Ku + static_cast<std::size_t>(c)] += w;
        occupied[b / 64] |= std::uint64_t{1} << (b % 64);
        if (!kWeighted<Count>) totals.data()[c] += w;
    });
    if (table) return score_occupied_gini<KC>(h, Ku, B);
    if (kWeighted<Count>) {
        // Weight sums: the totals bin after bin, in the order the left side adds them up.
        Count* const sums = totals.data();
        for (std::size_t word = 0; word < h.occupied.size(); ++word) {
            for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
                const auto b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                for (std::size_t c = 0; c < Ku; ++c) sums[c] += counts[b * Ku + c];
            }
        }
        N = class_sum(totals.data(), Ku);
    }
    const auto total = static_cast<Sum>(N);
    const auto score = [&] {
        BoundaryScorer<C, KC, Count> scorer(totals.data(), K, total, {});
        Sum nL = 0;
        for (std::size_t word = 0; word < h.occupied.size(); ++word) {
            for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
                const std::size_t b = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                Count* const in_bin = counts + b * Ku;
                for (std::size_t c = 0; c < Ku; ++c) {
                    left.data()[c] += in_bin[c];
                    nL += in_bin[c];
                    in_bin[c] = 0;
                }
                if (kWeighted<Count>) nL = class_sum(left.data(), Ku);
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
template <Criterion C, typename BinOf, typename Count>
CandidateImpurity scan_occupied_of(BinOf bin, const std::int32_t* classes, const Count* weights,
                                   std::size_t count, CountSum<Count> N, std::int32_t bins,
                                   std::int32_t K, CountHistogram<Count>& h) {
    if (K == 2) return scan_occupied<C, 2>(bin, classes, weights, count, N, bins, K, h);
    if (K == 3) return scan_occupied<C, 3>(bin, classes, weights, count, N, bins, K, h);
    return scan_occupied<C>(bin, classes, weights, count, N, bins, K, h);
}

// The best boundary of a node's entries whose bins bin(k) are known, N samples with class
// totals totals (null: counted here): only the occupied bins are visited when the node has
// at most as many entries as there are bins (a weighted Gini search: kWeightedOccupiedEntries
// entries per bin), otherwise every bin is counted and scanned; both give the same boundary.
// Weight sums count their own totals and N.
template <typename BinOf, typename Count>
CandidateImpurity best_of_bins(BinOf bin, const std::int32_t* classes, const Count* weights,
                               std::size_t count, CountSum<Count> N, const Count* totals,
                               std::int32_t bins, std::int32_t K, Criterion criterion,
                               CountHistogram<Count>& scratch) {
    const bool one_pass = kWeighted<Count> && criterion == Criterion::Gini &&
                          static_cast<std::size_t>(K) <= kBatchClasses &&
                          count <= kWeightedOccupiedEntries * static_cast<std::size_t>(bins);
    if (one_pass || count * kOccupiedPathRatio <= static_cast<std::size_t>(bins)) {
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

namespace {

template <typename Count>
CandidateImpurity best_boundary_of(const CountHistogram<Count>& h, CountSum<Count> N,
                                   Criterion criterion) {
    if (h.bins - 1 <= 0) return {};
    const auto candidates = static_cast<std::size_t>(h.bins - 1);
    const auto scan = [&](std::size_t first, std::size_t last, CandidateImpurity best) {
        return with_criterion(criterion, kUnknownCriterion, [&](auto c) {
            return scan_bins<decltype(c)::value>(h, N, first, last, best);
        });
    };
    // One range needs no tasks; the result is the range's own.
    if (candidates <= kBoundaryGrain) return scan(0, candidates, {});
    return parallel_reduce(0, candidates, kBoundaryGrain, CandidateImpurity{}, scan,
                           [](const CandidateImpurity& lower, const CandidateImpurity& upper) {
                               return join(lower, upper);
                           });
}

}  // namespace

CandidateImpurity best_boundary(const Histogram& h, std::size_t N, Criterion criterion) {
    return best_boundary_of(h, static_cast<std::int64_t>(N), criterion);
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

namespace {

// The entries' multiplicities, or their weights for a weighted search.
inline const std::int32_t* entry_weights(const NodeColumn& column, const Histogram&) {
    return column.weights;
}
inline const double* entry_weights(const NodeColumn& column, const WeightedHistogram&) {
    return column.sample_weights;
}
// The node's class counts when known; weight sums are counted from the histogram.
inline const std::int32_t* entry_totals(const NodeColumn& column, const Histogram&) {
    return column.class_totals;
}
inline const double* entry_totals(const NodeColumn&, const WeightedHistogram&) {
    return nullptr;
}

template <typename Count>
FeatureSplit search_feature_of(const NodeColumn& column, std::int32_t max_bins, std::int32_t K,
                               Criterion criterion, CountHistogram<Count>& scratch) {
    if (max_bins < 1) throw std::invalid_argument("max_bins must be at least 1");
    const Count* const weights = entry_weights(column, scratch);
    const Count* const totals = entry_totals(column, scratch);
    const auto N = static_cast<CountSum<Count>>(column.N);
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
                            weights, column.count, N, totals, max_bins, K, criterion, scratch);
    } else {
        build_histogram_of(column.values, column.classes, weights, column.count, lo, inv, max_bins,
                           K, scratch);
        const CountSum<Count> total =
            kWeighted<Count> ? class_sum(scratch.totals.data(), static_cast<std::size_t>(K)) : N;
        best = best_boundary_of(scratch, total, criterion);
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

template <typename Count>
FeatureSplit random_split_of(const NodeColumn& column, const Count* weights, double position,
                             std::int32_t K, Criterion criterion) {
    using Sum = CountSum<Count>;
    const double lo = column.range.lo;
    const double hi = column.range.hi;
    FeatureSplit split;
    split.threshold = lo;
    if (!(lo < hi)) return split;
    double threshold = lo + position * (hi - lo);
    if (!(threshold < hi)) threshold = lo;
    const auto Ku = static_cast<std::size_t>(std::max(K, 0));
    std::vector<Sum> left(Ku, 0);
    std::vector<Sum> right(Ku, 0);
    Sum nL = 0;
    Sum nR = 0;
    for_each_entry(weights, column.count, [&](std::size_t k, Count w) {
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
    // A weighted node's size is the sum of its sides' weights.
    const double N =
        kWeighted<Count> ? static_cast<double>(nL + nR) : static_cast<double>(column.N);
    split.impurity = (static_cast<double>(nL) * I_L + static_cast<double>(nR) * I_R) / N;
    split.divides = true;
    return split;
}

}  // namespace

FeatureSplit search_feature(const NodeColumn& column, std::int32_t max_bins, std::int32_t K,
                            Criterion criterion, Histogram& scratch) {
    return search_feature_of(column, max_bins, K, criterion, scratch);
}

FeatureSplit search_feature(const NodeColumn& column, std::int32_t max_bins, std::int32_t K,
                            Criterion criterion, WeightedHistogram& scratch) {
    return search_feature_of(column, max_bins, K, criterion, scratch);
}

FeatureSplit random_split(const NodeColumn& column, double position, std::int32_t K,
                          Criterion criterion) {
    if (column.sample_weights != nullptr) {
        return random_split_of(column, column.sample_weights, position, K, criterion);
    }
    return random_split_of(column, column.weights, position, K, criterion);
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

double weight_left(const NodeColumn& column, const FeatureSplit& split) {
    double left = 0.0;
    for (std::size_t k = 0; k < column.count; ++k) {
        if (!split.divides || column.values[k] <= split.threshold) left += column.sample_weights[k];
    }
    return left;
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

CandidateImpurity search_codes(const NodeCodes& node, std::int32_t K, Criterion criterion,
                               WeightedHistogram& scratch) {
    const std::uint8_t* const codes = node.codes;
    const double* const no_totals = nullptr;  // counted from the histogram
    return best_of_bins([codes](std::size_t k) { return static_cast<std::int32_t>(codes[k]); },
                        node.classes, node.sample_weights, node.count, 0.0, no_totals, node.bins, K,
                        criterion, scratch);
}

std::size_t count_codes_left(const NodeCodes& node, const CodeSplit& split) {
    std::size_t left = 0;
    for_each_entry(node.weights, node.count, [&](std::size_t k, std::int32_t w) {
        left += split.goes_left(node.codes[k]) ? static_cast<std::size_t>(w) : 0;
    });
    return left;
}

double weight_codes_left(const NodeCodes& node, const CodeSplit& split) {
    double left = 0.0;
    for (std::size_t k = 0; k < node.count; ++k) {
        left += split.goes_left(node.codes[k]) ? node.sample_weights[k] : 0.0;
    }
    return left;
}

void partition_codes(const std::uint8_t* codes, const std::vector<int>& indices,
                     const CodeSplit& split, std::vector<int>& left, std::vector<int>& right) {
    partition_by(indices, [&](std::size_t k) { return split.goes_left(codes[k]); }, left, right);
}

}  // namespace tessark
