// Nearest centroid for a block of samples, screened with the expansion
// |x - c|^2 = |x|^2 + |c|^2 - 2 x.c. Its dot products cost one multiply-add per feature,
// where the exact in-order sum of squared differences costs three operations. The estimate
// has a proven error bound, and a sample is labelled from it only when the bound shows that
// the exact sums put that centroid strictly ahead of every other; the rest are computed
// exactly. Labels and tie flags are therefore always those of block_nearest_exact.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cluster/distance.hpp"
#include "core/simd.hpp"

namespace tessark {
namespace {

constexpr double kUnit = 0x1p-53;  // unit roundoff of double
// Squared distances near the bottom of the double range lose relative precision; the
// bounds are widened by this much so that the estimate never decides such samples.
constexpr double kTiny = 1e-290;
constexpr std::size_t kGroup = 4;  // centroids per tile

using simd::Lanes4;
using simd::Lanes8;

// est[q * 2L + t] <- x.c for the 2L samples from `first` and centroids c0 + q, q < Q, with
// the products of each sample held in registers for the whole loop over the features.
template <typename Lanes, std::size_t Q>
[[gnu::always_inline]] inline void dot_tile(const double* X, std::size_t ld, std::size_t m,
                                            std::size_t first, const double* centroids,
                                            std::size_t k, std::size_t c0, double* est) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    Lanes acc[Q][2] = {};
    for (std::size_t j = 0; j < m; ++j) {
        const double* col = X + j * ld + first;
        Lanes x0;
        Lanes x1;
        std::memcpy(&x0, col, sizeof x0);
        std::memcpy(&x1, col + kLanes, sizeof x1);
        const double* a = centroids + j * k + c0;
        for (std::size_t q = 0; q < Q; ++q) {
            acc[q][0] += x0 * a[q];
            acc[q][1] += x1 * a[q];
        }
    }
    std::memcpy(est, acc, sizeof acc);
}

// Screens the leading samples of the block, a whole number of tiles of 2L samples: for each,
// label <- the centroid of smallest estimate, best <- that estimate, second <- the smallest
// estimate of any other centroid. xx receives the samples' squared norms. Returns how many
// samples were screened.
template <typename Lanes>
[[gnu::always_inline]] inline std::size_t screen(const double* X, std::size_t ld, std::size_t m,
                                                 std::size_t begin, std::size_t len,
                                                 const double* centroids, std::size_t k,
                                                 const double* cc, double* xx, double* label,
                                                 double* best, double* second) {
    constexpr std::size_t kTile = 2 * sizeof(Lanes) / sizeof(double);
    const std::size_t full = len / kTile * kTile;
    for (std::size_t t = 0; t < full; ++t) {
        xx[t] = 0.0;
        best[t] = std::numeric_limits<double>::infinity();
        second[t] = std::numeric_limits<double>::infinity();
        label[t] = -1.0;
    }
    for (std::size_t j = 0; j < m; ++j) {
        const double* col = X + j * ld + begin;
        for (std::size_t t = 0; t < full; ++t) xx[t] += col[t] * col[t];
    }
    double est[kGroup * kTile];
    for (std::size_t t0 = 0; t0 < full; t0 += kTile) {
        for (std::size_t c0 = 0; c0 < k;) {
            const std::size_t q_count = k - c0 >= kGroup ? kGroup : 1;
            if (q_count == kGroup) {
                dot_tile<Lanes, kGroup>(X, ld, m, begin + t0, centroids, k, c0, est);
            } else {
                dot_tile<Lanes, 1>(X, ld, m, begin + t0, centroids, k, c0, est);
            }
            for (std::size_t q = 0; q < q_count; ++q) {
                const double cd = static_cast<double>(c0 + q);
                const double norm = cc[c0 + q];
                const double* dot = est + q * kTile;
                for (std::size_t t = 0; t < kTile; ++t) {
                    const std::size_t s = t0 + t;
                    const double e = (xx[s] + norm) - 2.0 * dot[t];
                    const bool closer = e < best[s];
                    const double other = closer ? best[s] : e;
                    second[s] = other < second[s] ? other : second[s];
                    best[s] = closer ? e : best[s];
                    label[s] = closer ? cd : label[s];
                }
            }
            c0 += q_count;
        }
    }
    return full;
}

using Screener = std::size_t (*)(const double*, std::size_t, std::size_t, std::size_t, std::size_t,
                                 const double*, std::size_t, const double*, double*, double*,
                                 double*, double*);

// One build per instruction set; the estimates need not agree between builds, only stay
// within the bound, so multiply-adds may be fused here.
TESSARK_TARGET("avx512f")
std::size_t screen_avx512(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                          std::size_t len, const double* centroids, std::size_t k, const double* cc,
                          double* xx, double* label, double* best, double* second) {
    return screen<Lanes8>(X, ld, m, begin, len, centroids, k, cc, xx, label, best, second);
}
TESSARK_TARGET("avx2,fma")
std::size_t screen_avx2(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                        std::size_t len, const double* centroids, std::size_t k, const double* cc,
                        double* xx, double* label, double* best, double* second) {
    return screen<Lanes4>(X, ld, m, begin, len, centroids, k, cc, xx, label, best, second);
}
std::size_t screen_baseline(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                            std::size_t len, const double* centroids, std::size_t k,
                            const double* cc, double* xx, double* label, double* best,
                            double* second) {
    return screen<Lanes4>(X, ld, m, begin, len, centroids, k, cc, xx, label, best, second);
}

// True when the estimates prove that the exact kernel's squared distance to the best
// centroid is below every other one and below the largest double.
//
// The estimate s of D = |x - c|^2 is formed from three sums of m products (|x|^2, |c|^2,
// x.c), each within m u / (1 - m u) of its exact value relative to its sum of absolute
// products, which is at most |x|^2 + |c|^2 for all three with the factor 2 on x.c; two
// more roundings form s. So |s - D| <= (2m + 4) u (|x|^2 + |c|^2) for m u small, and twice
// that is used. The exact kernel's value d is within a relative (m + 3) u of D (m rounded
// squares of rounded differences summed in order); twice that is used, which also covers
// the rounding of the bound expressions themselves.
bool decided(double xx, double cc_max, double best, double second, std::size_t m) {
    const double md = static_cast<double>(m);
    const double norms = xx + cc_max;
    if (!(4.0 * norms < kLargestDouble)) return false;
    const double e = 2.0 * (2.0 * md + 4.0) * kUnit * norms;
    const double spread = 2.0 * (md + 3.0) * kUnit;
    const double hi = (best + e) * (1.0 + spread) + kTiny;
    const double lo = (second - e) * (1.0 - spread) - kTiny;
    return hi < lo && hi < kLargestDouble;
}

// Exact label and tie flag of one sample, as block_nearest_exact gives them.
void nearest_exact(const double* X, std::size_t ld, std::size_t m, std::size_t i,
                   const double* centroids, std::size_t k, std::vector<double>& row,
                   std::vector<double>& sq, std::int32_t& label, std::uint8_t* tied) {
    for (std::size_t j = 0; j < m; ++j) row[j] = X[j * ld + i];
    sq_distances_to_all(row.data(), m, centroids, k, sq.data());
    double best = kLargestDouble;
    std::int32_t found = -1;
    bool tie = false;
    for (std::size_t c = 0; c < k; ++c) {
        if (sq[c] < best) {
            best = sq[c];
            found = static_cast<std::int32_t>(c);
            tie = false;
        } else if (sq[c] == best) {
            tie = true;
        }
    }
    label = found;
    if (tied != nullptr) *tied = tie || found < 0;
}

}  // namespace

void block_nearest(const double* X, std::size_t ld, std::size_t m, std::size_t begin,
                   std::size_t len, const double* centroids, std::size_t k, std::int32_t* labels,
                   std::uint8_t* tied) {
    std::vector<double> cc(k, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t c = 0; c < k; ++c) cc[c] += centroids[j * k + c] * centroids[j * k + c];
    }
    double cc_max = 0.0;
    for (const double v : cc) cc_max = v > cc_max || std::isnan(v) ? v : cc_max;
    if (!(4.0 * cc_max < kLargestDouble)) {
        block_nearest_exact(X, ld, m, begin, len, centroids, k, labels, tied);
        return;
    }
    static const Screener screen_block =
        simd::pick<Screener>(screen_avx512, screen_avx2, screen_baseline);
    double xx[kDistanceBlock];
    double label[kDistanceBlock];
    double best[kDistanceBlock];
    double second[kDistanceBlock];
    const std::size_t screened =
        screen_block(X, ld, m, begin, len, centroids, k, cc.data(), xx, label, best, second);
    std::size_t undecided = 0;
    for (std::size_t t = 0; t < screened; ++t) {
        undecided += !decided(xx[t], cc_max, best[t], second[t], m);
    }
    // Data far from the origin, relative to its spread, leaves most samples undecided; the
    // exact block kernel is then cheaper than one sample at a time.
    if (undecided * 4 > screened) {
        block_nearest_exact(X, ld, m, begin, len, centroids, k, labels, tied);
        return;
    }
    std::vector<double> row(m);
    std::vector<double> sq(k);
    for (std::size_t t = 0; t < screened; ++t) {
        if (decided(xx[t], cc_max, best[t], second[t], m)) {
            labels[t] = static_cast<std::int32_t>(label[t]);
            if (tied != nullptr) tied[t] = 0;
        } else {
            nearest_exact(X, ld, m, begin + t, centroids, k, row, sq, labels[t],
                          tied == nullptr ? nullptr : tied + t);
        }
    }
    // The last few samples, short of a whole tile.
    if (screened < len) {
        block_nearest_exact(X, ld, m, begin + screened, len - screened, centroids, k,
                            labels + screened, tied == nullptr ? nullptr : tied + screened);
    }
}

}  // namespace tessark
