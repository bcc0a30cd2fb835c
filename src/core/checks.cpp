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

namespace {

// Physical memory, or the address-space limit when one is set lower.
double machine_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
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
    if (bytes <= memory) return;
    throw std::invalid_argument(what + " would need " + readable_bytes(bytes) + ", more than the " +
                                readable_bytes(memory) + " of memory on this machine");
}

bool fits_int32(std::size_t rows, std::size_t cols) {
    constexpr auto kMax = static_cast<std::size_t>(INT_MAX);
    if (rows > kMax || cols > kMax) return false;
    return cols == 0 || rows <= kMax / cols;
}

}  // namespace tessark
