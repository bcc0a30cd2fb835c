#include "core/checks.hpp"

#include <climits>
#include <cmath>
#include <string>

#include "core/parallel.hpp"

namespace tessark {

bool all_finite(const double* values, std::size_t n) {
    constexpr std::size_t kGrain = 1 << 16;
    return parallel_reduce(
        0, n, kGrain, true,
        [values](std::size_t b, std::size_t e, bool ok) {
            if (!ok) return false;
            // Summing x - x is NaN exactly when some x is NaN or infinite; cheaper
            // than a branch per value.
            double acc = 0.0;
            for (std::size_t i = b; i < e; ++i) acc += values[i] - values[i];
            return acc == 0.0;
        },
        [](bool a, bool b) { return a && b; });
}

void require_finite_learned(const double* values, std::size_t n, const char* model,
                            const char* quantity) {
    if (all_finite(values, n)) return;
    throw std::invalid_argument(std::string(model) +
                                ": fit overflowed: not every value of the learned " + quantity +
                                " is finite");
}

bool fits_int32(std::size_t rows, std::size_t cols) {
    constexpr auto kMax = static_cast<std::size_t>(INT_MAX);
    if (rows > kMax || cols > kMax) return false;
    return cols == 0 || rows <= kMax / cols;
}

}  // namespace tessark
