// Argument checks shared by the estimators.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/matrix_view.hpp"

namespace tessark {

// Throws std::invalid_argument(message) unless condition holds.
inline void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

// True when every one of the n values is finite (no NaN, no infinity).
bool all_finite(const double* values, std::size_t n);
// The same on the calling thread alone, for a block a parallel task already holds.
bool all_finite_here(const double* values, std::size_t n);
inline bool all_finite(const std::vector<double>& v) {
    return all_finite(v.data(), v.size());
}
// True when none of the n values is an infinity (NaN is allowed).
bool none_infinite(const double* values, std::size_t n);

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

// A fitted model's messages for prediction input that does not fit it, each the class's
// own. A null message leaves its check out.
struct PredictMessages {
    const char* bad_dimensions;        // n or m is 0
    const char* feature_mismatch;      // m is not the trained feature count; "{m}" and
                                       // "{trained}" in it stand for the two counts
    const char* size_mismatch;         // X holds fewer than n * m values
    const char* not_fitted = nullptr;  // there is no model yet
    const char* not_finite = nullptr;  // X holds NaN or infinity
};
// Throws std::invalid_argument unless n and m are non-zero and m is the trained count.
void require_predict_input(std::size_t n, std::size_t m, std::size_t trained,
                           const PredictMessages& messages);
// The same, and X holding at least n samples of m values.
inline void require_predict_input(const std::vector<double>& X, std::size_t n, std::size_t m,
                                  std::size_t trained, const PredictMessages& messages) {
    require_predict_input(n, m, trained, messages);
    require(holds_at_least(X, n, m), messages.size_mismatch);
}
// The checks of a model that may not be fitted yet, for input read in place: fitted first,
// then the shape, then (when the model says so) finite values.
void require_predict_input(bool fitted, const MatrixView& X, std::size_t trained,
                           const PredictMessages& messages);

// The std::vector entry points' X as a column-major view, once it is seen to hold at least
// n samples of m values (std::invalid_argument(size_mismatch) otherwise).
inline MatrixView column_major_view(const std::vector<double>& X, std::size_t n, std::size_t m,
                                    const char* size_mismatch) {
    require(holds_at_least(X, n, m), size_mismatch);
    return MatrixView::column_major(X.data(), n, m);
}

// True when every value of X is finite, read in X's own layout.
bool all_finite(const MatrixView& X);

// True when rows * cols fits the 32-bit signed counts LAPACK and CBLAS take.
bool fits_int32(std::size_t rows, std::size_t cols);

}  // namespace tessark
