/*
 * Tests arrays and views for non-finite values, and turns bad prediction input, overflowed fits
 * and oversized memory requests into std::invalid_argument. The parallel scans cut the data into
 * blocks and combine the verdicts with a logical and; a packed view is scanned as one flat array,
 * while other layouts are walked element by element. The prediction checks build on these: the
 * view overload tests the model first, hands the shape to the count overload, and scans the values
 * last. No state is kept between calls.
 */
#include "core/checks.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/parallel.hpp"

namespace tessark {

bool all_finite_here(const double* values, std::size_t n) {
    // Summing x - x is NaN exactly when some x is NaN or infinite; cheaper than a branch
    // per value. Eight independent sums, so that the additions need not wait for one
    // another and fill vector registers.
    constexpr std::size_t kSums = 8;
    // A finite x adds exactly 0 and a NaN, once in a sum, stays there, so no tolerance is needed
    // at the end. This relies on IEEE arithmetic: under -ffast-math the compiler may fold x - x to
    // 0 and every input would pass.
    double acc[kSums] = {};
    std::size_t i = 0;
    for (; i + kSums <= n; i += kSums) {
        for (std::size_t j = 0; j < kSums; ++j) acc[j] += values[i + j] - values[i + j];
    }
    double total = 0.0;
    // The values left after the last full eight: for n = 19 the loop above stops at i = 16 and
    // three remain.
    for (; i < n; ++i) total += values[i] - values[i];
    for (const double a : acc) total += a;
    return total == 0.0;
}

bool all_finite(const double* values, std::size_t n) {
    constexpr std::size_t kGrain = 1 << 16;
    return parallel_reduce(
        0, n, kGrain, true,
        [values](std::size_t b, std::size_t e, bool ok) {
            // Once ok is false the block is not read at all.
            return ok && all_finite_here(values + b, e - b);
        },
        [](bool a, bool b) { return a && b; });
}

bool none_infinite(const double* values, std::size_t n) {
    // The count of infinities, compares only: NaN compares false.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::size_t infinite = 0;
    for (std::size_t i = 0; i < n; ++i) {
        infinite += (values[i] == kInf || values[i] == -kInf) ? 1 : 0;
    }
    return infinite == 0;
}

void require_finite_learned(const double* values, std::size_t n, const char* model,
                            const char* quantity) {
    if (all_finite(values, n)) return;
    throw std::invalid_argument(std::string(model) +
                                ": fit overflowed: not every value of the learned " + quantity +
                                " is finite");
}

namespace {

// Physical memory, or the address-space limit when one is set lower.
double machine_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // Multiplied as doubles, so the product cannot overflow a long. When sysconf cannot tell (-1),
    // the memory counts as infinite and only an address-space limit can refuse a request.
    double memory = pages > 0 && page_size > 0
                        ? static_cast<double>(pages) * static_cast<double>(page_size)
                        : std::numeric_limits<double>::infinity();
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        memory = std::min(memory, static_cast<double>(limit.rlim_cur));
    }
    return memory;
}

std::string readable_bytes(double bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t u = 0;
    // Decimal units: 2500000 becomes 2.5 MB. The bound on u stops at EB, so larger or infinite
    // sizes stay in that unit.
    while (bytes >= 1000.0 && u + 1 < sizeof(units) / sizeof(units[0])) {
        bytes /= 1000.0;
        ++u;
    }
    char text[64];
    std::snprintf(text, sizeof(text), u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return text;
}

}  // namespace

void require_memory(double bytes, const std::string& what) {
    const double memory = machine_memory();
    // A NaN size compares false here and is therefore refused.
    if (bytes <= memory) return;
    throw std::invalid_argument(what + " would need " + readable_bytes(bytes) + ", more than the " +
                                readable_bytes(memory) + " of memory on this machine");
}

namespace {

// text with "{m}" and "{trained}" replaced by the two counts.
std::string with_counts(const char* text, std::size_t m, std::size_t trained) {
    std::string out(text);
    const auto put = [&out](const std::string& key, std::size_t value) {
        // Only the first occurrence of a key is replaced, and a text without it is left as it is.
        const std::size_t at = out.find(key);
        if (at != std::string::npos) out.replace(at, key.size(), std::to_string(value));
    };
    put("{m}", m);
    put("{trained}", trained);
    return out;
}

}  // namespace

void require_predict_input(std::size_t n, std::size_t m, std::size_t trained,
                           const PredictMessages& messages) {
    if (messages.bad_dimensions != nullptr) require(n != 0 && m != 0, messages.bad_dimensions);
    // This check runs whatever the messages hold, so feature_mismatch must not be null when the
    // counts differ.
    if (m != trained) {
        throw std::invalid_argument(with_counts(messages.feature_mismatch, m, trained));
    }
}

void require_predict_input(bool fitted, const MatrixView& X, std::size_t trained,
                           const PredictMessages& messages) {
    if (messages.not_fitted != nullptr) require(fitted, messages.not_fitted);
    require_predict_input(X.n(), X.m(), trained, messages);
    // Last because it alone reads the values, a full pass over X.
    if (messages.not_finite != nullptr) require(all_finite(X), messages.not_finite);
}

bool all_finite(const MatrixView& X) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    if (n == 0 || m == 0) return true;
    if (X.packed_columns() || X.packed_rows()) return all_finite(X.data(), n * m);
    // The grain counts samples here, not values. Elements are reached through the view, so gaps
    // between strided rows or columns are never tested.
    return parallel_reduce(
        0, n, 1024, true,
        [&X, m](std::size_t b, std::size_t e, bool ok) {
            if (!ok) return false;
            double acc = 0.0;
            for (std::size_t i = b; i < e; ++i) {
                for (std::size_t j = 0; j < m; ++j) acc += X(i, j) - X(i, j);
            }
            return acc == 0.0;
        },
        [](bool a, bool b) { return a && b; });
}

bool fits_int32(std::size_t rows, std::size_t cols) {
    constexpr auto kMax = static_cast<std::size_t>(INT_MAX);
    if (rows > kMax || cols > kMax) return false;
    // Dividing avoids forming a product that could wrap, and cols == 0 avoids dividing by zero.
    // For 50000 x 50000, kMax / cols is 42949, so the answer is false.
    return cols == 0 || rows <= kMax / cols;
}

}  // namespace tessark
