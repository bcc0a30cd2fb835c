// Input checks shared by the tree and the forest, so that both refuse the same input with
// the same message before any learned state changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/checks.hpp"
#include "tree/impurity.hpp"

namespace tessark {

// Sizes within 32-bit sample indices, X of n * m values, n labels that truncate to 32-bit
// classes with room for the class count, max_bins >= 1 (std::invalid_argument), and a known
// criterion (std::runtime_error "Unknown criterion").
void check_fit_input(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                     std::size_t m, std::int32_t max_bins, Criterion criterion);

// What predict and predict_proba say of input that does not fit the model.
constexpr PredictMessages kPredictInput{
    nullptr, "predict: X has {m} features, but the model was trained on {trained}",
    "predict: X must hold n * m values", "predict: the model is not fitted yet; call fit first"};
constexpr PredictMessages kPredictProbaInput{
    nullptr, "predict_proba: X has {m} features, but the model was trained on {trained}",
    "predict_proba: X must hold n * m values",
    "predict_proba: the model is not fitted yet; call fit first"};

// n rows of K per-class values of bytes_each bytes: K comes from the largest training label,
// not from the data's size, so the memory is checked before it is allocated.
void check_class_table(std::size_t n, std::size_t K, std::size_t bytes_each, const char* method);

}  // namespace tessark
