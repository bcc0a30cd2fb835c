/*
 * Turns sizes and label values into refusals, each check relying on those before it: the length of
 * y is settled before its labels are read, and their range before the largest one sizes a
 * histogram.
 */
#include "tree/input_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"

namespace tessark {

void check_fit_input(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                     std::size_t m, std::int32_t max_bins, Criterion criterion) {
    constexpr auto kMaxCount = static_cast<std::size_t>(std::numeric_limits<int>::max());
    require(n <= kMaxCount && m <= kMaxCount, "fit: too many samples or features");
    require(holds_exactly(X, n, m), "fit: X must hold n * m values");
    require(y.size() >= n, "fit: y must hold n labels");
    for (std::size_t i = 0; i < n; ++i) {
        // NaN fails both comparisons. The open bounds allow for truncation: 2147483646.9 becomes
        // class 2147483646, whose count of 2147483647 still fits 32 bits.
        require(y[i] > -2147483649.0 && y[i] < 2147483647.0,
                "fit: y must hold finite class labels below 2147483647");
    }
    require(max_bins >= 1, "max_bins must be at least 1");
    if (!known_criterion(criterion)) throw std::runtime_error("Unknown criterion");
    // The split histograms hold max_bins x K counts, K the largest label + 1: both come from
    // values, not from the data's size.
    double K = 1.0;
    // Starting from 1 keeps one class when all labels are negative; a largest label of 2.7 gives K
    // = 3.
    for (std::size_t i = 0; i < n; ++i) K = std::max(K, std::trunc(y[i]) + 1.0);
    // The leading 2.0 makes the whole product floating point, so it cannot overflow an integer:
    // 255 bins and 3 classes give 6120 bytes.
    require_memory(2.0 * sizeof(std::int32_t) * max_bins * K,
                   "max_bins = " + std::to_string(max_bins) + " with " +
                       std::to_string(static_cast<long long>(K)) +
                       " classes (the largest label + 1) in each split histogram");
}

void check_class_table(std::size_t n, std::size_t K, std::size_t bytes_each, const char* method) {
    // Each factor is widened before multiplying, since a std::size_t product could wrap to a small
    // number and pass.
    require_memory(
        static_cast<double>(n) * static_cast<double>(K) * static_cast<double>(bytes_each),
        std::string(method) + ": " + std::to_string(n) + " rows of " + std::to_string(K) +
            " classes (the largest label + 1)");
}

}  // namespace tessark
