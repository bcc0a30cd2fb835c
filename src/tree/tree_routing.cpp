#include "tree/tree_routing.hpp"

#include <algorithm>
#include <cstddef>

#include "core/simd.hpp"

namespace tessark {
namespace {

using RouteKernel = void (*)(const RouteStep*, std::int32_t, const double*, std::size_t,
                             std::size_t, std::int32_t*);

// One routing step without a branch: the outcome of the comparison is unpredictable, so a
// mask costs less than a mispredicted jump. NaN goes left only when the step's feature
// carries kMissingLeft (negative).
inline std::int32_t next_node(std::int32_t at, const double* row, const RouteStep& step) {
    const double x = row[static_cast<std::size_t>(step.feature & kFeatureBits)];
    const bool left = x <= step.threshold || (step.feature < 0 && x != x);
    const std::int32_t left_mask = -static_cast<std::int32_t>(left);
    return ((at + 1) & left_mask) | (step.right & ~left_mask);
}

void route_baseline(const RouteStep* route, std::int32_t depth, const double* rows,
                    std::size_t count, std::size_t m, std::int32_t* leaves) {
    // Several samples advance in lockstep: their steps are independent, so the loads of one
    // overlap those of the others.
    constexpr std::size_t kLanes = 8;
    std::size_t first = 0;
    for (; first + kLanes <= count; first += kLanes) {
        const double* block = rows + first * m;
        std::int32_t at[kLanes] = {};
        for (std::int32_t d = 0; d < depth; ++d) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                at[j] = next_node(at[j], block + j * m, route[at[j]]);
            }
        }
        std::copy(at, at + kLanes, leaves + first);
    }
    for (; first < count; ++first) {
        const double* row = rows + first * m;
        std::int32_t at = 0;
        for (std::int32_t d = 0; d < depth; ++d) {
            at = next_node(at, row, route[at]);
        }
        leaves[first] = at;
    }
}

#if TESSARK_X86

// The gathers below read a node as two 64-bit words: the threshold, then the feature (low
// half) and the right child (high half).
static_assert(sizeof(RouteStep) == 16 && offsetof(RouteStep, feature) == 8 &&
                  offsetof(RouteStep, right) == 12,
              "the AVX-512 routing reads RouteStep as two 64-bit words");

// Groups of 8 * Vectors rows, eight to a register, each row's node in a 64-bit lane. A step
// is three gathers (the node's two words, then the row's value of its feature); Vectors
// independent registers keep enough of them in flight to hide their latency. The comparison
// is the scalar one (ordered: NaN on either side goes right), so the leaves are the same.
// The masked forms, with every lane on and a zero source, spare the compiler's warning about
// the undefined source of the plain ones.
template <int Vectors>
TESSARK_TARGET("avx512f")
std::size_t route_groups_avx512(const RouteStep* route, std::int32_t depth, const double* rows,
                                std::size_t count, std::size_t m, std::int32_t* leaves) {
    constexpr std::size_t kGroup = 8 * Vectors;
    const auto stride = static_cast<long long>(m);
    const __m512i row_offsets = _mm512_setr_epi64(0, stride, 2 * stride, 3 * stride, 4 * stride,
                                                  5 * stride, 6 * stride, 7 * stride);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i feature_bits = _mm512_set1_epi64(kFeatureBits);
    const __m512i missing_bit = _mm512_set1_epi64(kMissingLeft);
    const __mmask8 all = 0xff;
    std::size_t first = 0;
    for (; first + kGroup <= count; first += kGroup) {
        __m512i at[Vectors];
        for (int v = 0; v < Vectors; ++v) at[v] = _mm512_setzero_si512();
        for (std::int32_t d = 0; d < depth; ++d) {
            for (int v = 0; v < Vectors; ++v) {
                const double* block = rows + (first + 8 * static_cast<std::size_t>(v)) * m;
                const __m512i word = _mm512_add_epi64(at[v], at[v]);
                const __m512d threshold =
                    _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all, word, route, 8);
                const __m512i link = _mm512_mask_i64gather_epi64(
                    _mm512_setzero_si512(), all, _mm512_add_epi64(word, one), route, 8);
                const __m512i where =
                    _mm512_add_epi64(row_offsets, _mm512_and_si512(link, feature_bits));
                const __m512d x =
                    _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all, where, block, 8);
                const __mmask8 missing_left = _mm512_test_epi64_mask(link, missing_bit);
                const __mmask8 left = _mm512_cmp_pd_mask(x, threshold, _CMP_LE_OQ) |
                                      (_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q) & missing_left);
                at[v] = _mm512_mask_blend_epi64(left, _mm512_maskz_srli_epi64(all, link, 32),
                                                _mm512_add_epi64(at[v], one));
            }
        }
        for (int v = 0; v < Vectors; ++v) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(leaves + first + 8 * v),
                                _mm512_maskz_cvtepi64_epi32(all, at[v]));
        }
    }
    return first;
}

TESSARK_TARGET("avx512f")
void route_avx512(const RouteStep* route, std::int32_t depth, const double* rows, std::size_t count,
                  std::size_t m, std::int32_t* leaves) {
    std::size_t first = route_groups_avx512<8>(route, depth, rows, count, m, leaves);
    first +=
        route_groups_avx512<1>(route, depth, rows + first * m, count - first, m, leaves + first);
    route_baseline(route, depth, rows + first * m, count - first, m, leaves + first);
}

#endif

}  // namespace

void route_rows(const RouteStep* route, std::int32_t depth, const double* rows, std::size_t count,
                std::size_t m, std::int32_t* leaves) {
#if TESSARK_X86
    static const RouteKernel kernel =
        simd::pick<RouteKernel>(route_avx512, route_baseline, route_baseline);
#else
    static const RouteKernel kernel = route_baseline;
#endif
    kernel(route, depth, rows, count, m, leaves);
}

}  // namespace tessark
