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

// Memory asked for by a setting or a label value rather than by the data's size: refused
// up front when it is more than this machine has, since the attempt would end in
// std::bad_alloc or take gigabytes first. Throws std::invalid_argument("<what> would need
// <bytes>, more than the <memory> of memory on this machine").
void require_memory(double bytes, const std::string& what);

// True when rows * cols fits the 32-bit signed counts LAPACK and CBLAS take.
bool fits_int32(std::size_t rows, std::size_t cols);

}  // namespace tessark
