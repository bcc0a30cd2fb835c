// Argument checks shared by the estimators.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessark {

// Throws std::invalid_argument(message) unless condition holds.
inline void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

// True when every one of the n values is finite (no NaN, no infinity).
bool all_finite(const double* values, std::size_t n);
inline bool all_finite(const std::vector<double>& v) {
    return all_finite(v.data(), v.size());
}

// True when rows * cols fits the 32-bit signed counts LAPACK and CBLAS take.
bool fits_int32(std::size_t rows, std::size_t cols);

}  // namespace tessark
