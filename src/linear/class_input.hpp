// The samples a linear classifier reads, where they lie: a dense matrix of doubles or of
// floats (widened to double a block of rows at a time), or a sparse matrix in compressed
// rows or columns of either.
#pragma once

#include <cstddef>
#include <variant>

#include "core/matrix_view.hpp"
#include "core/sparse_view.hpp"

namespace tessark {

using ClassInput = std::variant<MatrixView, FloatMatrixView, SparseView<double>, SparseView<float>>;

inline std::size_t input_rows(const ClassInput& X) {
    return std::visit([](const auto& view) { return view.n(); }, X);
}

inline std::size_t input_features(const ClassInput& X) {
    return std::visit([](const auto& view) { return view.m(); }, X);
}

inline bool input_is_sparse(const ClassInput& X) {
    return std::holds_alternative<SparseView<double>>(X) ||
           std::holds_alternative<SparseView<float>>(X);
}

}  // namespace tessark
