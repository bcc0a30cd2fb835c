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
// True when X holds exactly n samples of m values (no value when m is 0), without
// forming n * m, which could wrap around.
inline bool holds_exactly(const std::vector<double>& X, std::size_t n, std::size_t m) {
    return m == 0 ? X.empty() : X.size() % m == 0 && X.size() / m == n;
}
// True when X holds at least n samples of m values (any X when m is 0).
inline bool holds_at_least(const std::vector<double>& X, std::size_t n, std::size_t m) {
    return m == 0 || X.size() / m >= n;
}

// A linear model's messages for prediction input that does not fit it.
struct PredictMessages {
    const char* bad_dimensions;    // n or m is 0
    const char* feature_mismatch;  // m is not the trained feature count
    const char* size_mismatch;     // X holds fewer than n * m values
};
// Throws std::invalid_argument unless n and m are non-zero and m is the trained count.
inline void require_predict_input(std::size_t n, std::size_t m, std::size_t trained,
                                  const PredictMessages& messages) {
    require(n != 0 && m != 0, messages.bad_dimensions);
    require(m == trained, messages.feature_mismatch);
}
// The same, and X holding at least n samples of m values.
inline void require_predict_input(const std::vector<double>& X, std::size_t n, std::size_t m,
                                  std::size_t trained, const PredictMessages& messages) {
    require_predict_input(n, m, trained, messages);
    require(holds_at_least(X, n, m), messages.size_mismatch);
}

// True when rows * cols fits the 32-bit signed counts LAPACK and CBLAS take.
bool fits_int32(std::size_t rows, std::size_t cols);

}  // namespace tessark
