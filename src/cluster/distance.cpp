#include "cluster/distance.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/simd.hpp"

namespace tessark {
namespace {

// out[t] += squared distances over features [j0, j0 + count), count <= 4, added one
// feature after the other as an in-order sum would.
inline void add_features(const double* X, std::size_t ld, std::size_t begin, std::size_t len,
                         const double* p, std::size_t stride, std::size_t j0, std::size_t count,
                         double* out) {
    const double* c0 = X + j0 * ld + begin;
    const double p0 = p[j0 * stride];
    if (count == 4) {
        const double* c1 = c0 + ld;
        const double* c2 = c1 + ld;
        const double* c3 = c2 + ld;
        const double p1 = p[(j0 + 1) * stride];
        const double p2 = p[(j0 + 2) * stride];
        const double p3 = p[(j0 + 3) * stride];
        for (std::size_t t = 0; t < len; ++t) {
            const double d0 = c0[t] - p0;
            const double d1 = c1[t] - p1;
            const double d2 = c2[t] - p2;
            const double d3 = c3[t] - p3;
            out[t] = (((out[t] + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
        }
        return;
    }
    for (std::size_t j = 0; j < count; ++j) {
        const double* col = c0 + j * ld;
        const double pj = p[(j0 + j) * stride];
        for (std::size_t t = 0; t < len; ++t) {
            const double diff = col[t] - pj;
            out[t] += diff * diff;
        }
    }
}

}  // namespace

// Kernels are built for AVX-512, AVX2 and the baseline, and the processor picks one at
// load time. Multiplications and additions are never fused into one rounding, so every
// build computes the same values.
#define TESSARK_DISTANCE_KERNEL \
    TESSARK_CLONES("avx512f", "avx2", "default") __attribute__((optimize("fp-contract=off")))

TESSARK_DISTANCE_KERNEL void block_sq_distances(const double* X, std::size_t ld, std::size_t m,
                                                std::size_t begin, std::size_t len, const double* p,
                                                std::size_t stride, double* out) {
    std::fill(out, out + len, 0.0);
    for (std::size_t j = 0; j < m; j += 4) {
        add_features(X, ld, begin, len, p, stride, j, std::min<std::size_t>(4, m - j), out);
    }
}

TESSARK_DISTANCE_KERNEL void block_nearest_exact(const double* X, std::size_t ld, std::size_t m,
                                                 std::size_t begin, std::size_t len,
                                                 const double* centroids, std::size_t k,
                                                 std::int32_t* labels, std::uint8_t* tied) {
    double d[kDistanceBlock];
    double best[kDistanceBlock];
    double label[kDistanceBlock];  // as doubles, so the selection below vectorises
    double tie[kDistanceBlock];    // 1.0 while another centroid is exactly as near as the best
    std::fill(best, best + len, std::numeric_limits<double>::max());
    std::fill(label, label + len, -1.0);
    std::fill(tie, tie + len, 0.0);
    for (std::size_t c = 0; c < k; ++c) {
        std::fill(d, d + len, 0.0);
        for (std::size_t j = 0; j < m; j += 4) {
            add_features(X, ld, begin, len, centroids + c, k, j, std::min<std::size_t>(4, m - j),
                         d);
        }
        const double cd = static_cast<double>(c);
        if (tied != nullptr) {
            for (std::size_t t = 0; t < len; ++t) {
                const bool closer = d[t] < best[t];
                tie[t] = closer ? 0.0 : (d[t] == best[t] ? 1.0 : tie[t]);
                best[t] = closer ? d[t] : best[t];
                label[t] = closer ? cd : label[t];
            }
            continue;
        }
        for (std::size_t t = 0; t < len; ++t) {
            const bool closer = d[t] < best[t];
            best[t] = closer ? d[t] : best[t];
            label[t] = closer ? cd : label[t];
        }
    }
    for (std::size_t t = 0; t < len; ++t) labels[t] = static_cast<std::int32_t>(label[t]);
    if (tied == nullptr) return;
    // A sample no centroid came within the largest double of is reported as tied too.
    for (std::size_t t = 0; t < len; ++t) tied[t] = tie[t] != 0.0 || label[t] < 0.0;
}

namespace {

// Centroids side by side in the lanes of a vector, written with vector extensions so that
// the sums of a block of centroids stay in registers for the whole loop over the features.
using simd::Lanes4;
using simd::Lanes8;

// out[c0 + c] <- squared distance from x to centroid c0 + c, for B vectors of centroids.
template <typename Lanes, std::size_t B>
[[gnu::always_inline]] inline void distances_to_block(const double* x, std::size_t m,
                                                      const double* centroids, std::size_t k,
                                                      std::size_t c0, double* out) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    Lanes acc[B] = {};
    for (std::size_t j = 0; j < m; ++j) {
        const double xj = x[j];
        const double* row = centroids + j * k + c0;
        for (std::size_t q = 0; q < B; ++q) {
            Lanes v;
            std::memcpy(&v, row + kLanes * q, sizeof v);
            const Lanes diff = xj - v;
            acc[q] += diff * diff;
        }
    }
    std::memcpy(out + c0, acc, sizeof acc);
}

template <typename Lanes>
[[gnu::always_inline]] inline void distances_to_all(const double* x, std::size_t m,
                                                    const double* centroids, std::size_t k,
                                                    double* out) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    // Sixteen centroids a pass: enough independent sums to hide the latency of additions.
    constexpr std::size_t kVectors = 16 / kLanes;
    std::size_t c0 = 0;
    for (; c0 + kVectors * kLanes <= k; c0 += kVectors * kLanes) {
        distances_to_block<Lanes, kVectors>(x, m, centroids, k, c0, out);
    }
    for (; c0 + kLanes <= k; c0 += kLanes) {
        distances_to_block<Lanes, 1>(x, m, centroids, k, c0, out);
    }
    for (; c0 < k; ++c0) {
        double d = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double diff = x[j] - centroids[j * k + c0];
            d += diff * diff;
        }
        out[c0] = d;
    }
}

// One build per instruction set, each with the vector width that suits it: a wider type
// than the registers would be split through memory. As in the other kernels, products and
// sums are never fused.
#define TESSARK_UNFUSED optimize("fp-contract=off")
TESSARK_TARGET("avx512f")
__attribute__((TESSARK_UNFUSED)) void distances_to_all_avx512(const double* x, std::size_t m,
                                                              const double* centroids,
                                                              std::size_t k, double* out) {
    distances_to_all<Lanes8>(x, m, centroids, k, out);
}
TESSARK_TARGET("avx2")
__attribute__((TESSARK_UNFUSED)) void distances_to_all_avx2(const double* x, std::size_t m,
                                                            const double* centroids, std::size_t k,
                                                            double* out) {
    distances_to_all<Lanes4>(x, m, centroids, k, out);
}
__attribute__((TESSARK_UNFUSED)) void distances_to_all_baseline(const double* x, std::size_t m,
                                                                const double* centroids,
                                                                std::size_t k, double* out) {
    distances_to_all<Lanes4>(x, m, centroids, k, out);
}
#undef TESSARK_UNFUSED

using AllDistances = void (*)(const double*, std::size_t, const double*, std::size_t, double*);

}  // namespace

void sq_distances_to_all(const double* x, std::size_t m, const double* centroids, std::size_t k,
                         double* out) {
    static const AllDistances kernel = simd::pick<AllDistances>(
        distances_to_all_avx512, distances_to_all_avx2, distances_to_all_baseline);
    kernel(x, m, centroids, k, out);
}

}  // namespace tessark
