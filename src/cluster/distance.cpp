#include "cluster/distance.hpp"

namespace tessark {

// Built for AVX2 as well as the baseline and picked at load time by the processor. AVX2
// alone brings no fused multiply-add, so every value is the same in both builds.
__attribute__((target_clones("avx2", "default"))) void block_sq_distances(
    const double* X, std::size_t n, std::size_t m, std::size_t begin, std::size_t len,
    const double* p, std::size_t stride, double* out) {
    for (std::size_t t = 0; t < len; ++t) out[t] = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double* col = X + j * n + begin;
        const double pj = p[j * stride];
        for (std::size_t t = 0; t < len; ++t) {
            const double diff = col[t] - pj;
            out[t] += diff * diff;
        }
    }
}

}  // namespace tessark
