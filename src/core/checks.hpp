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

// A fit on finite input can still overflow (a sum of squares, an exponential, a long step);
// what it learned passes this check before it replaces the previous model. Throws
// std::invalid_argument naming the model and the quantity unless all n values are finite.
void require_finite_learned(const double* values, std::size_t n, const char* model,
                            const char* quantity);
inline void require_finite_learned(const std::vector<double>& values, const char* model,
                                   const char* quantity) {
    require_finite_learned(values.data(), values.size(), model, quantity);
}
inline void require_finite_learned(double value, const char* model, const char* quantity) {
    require_finite_learned(&value, 1, model, quantity);
}

// True when rows * cols fits the 32-bit signed counts LAPACK and CBLAS take.
bool fits_int32(std::size_t rows, std::size_t cols);

}  // namespace tessark
