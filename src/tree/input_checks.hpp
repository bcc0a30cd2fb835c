// Input checks shared by the tree and the forest, so that both refuse the same input with
// the same message before any learned state changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/impurity.hpp"

namespace tessark {

// Sizes within 32-bit sample indices, X of n * m values, n labels that truncate to 32-bit
// classes with room for the class count, max_bins >= 1 (std::invalid_argument), and a known
// criterion (std::runtime_error "Unknown criterion").
void check_fit_input(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                     std::size_t m, std::int32_t max_bins, Criterion criterion);

// A fitted model and m equal to the trained feature count; the messages start with the
// method's name (std::invalid_argument).
void check_predict_input(bool fitted, std::int32_t n_features, std::size_t m, const char* method);
// The same, and X holding n * m values.
void check_predict_input(bool fitted, std::int32_t n_features, const std::vector<double>& X,
                         std::size_t n, std::size_t m, const char* method);

// n rows of K per-class values of bytes_each bytes: K comes from the largest training label,
// not from the data's size, so the memory is checked before it is allocated.
void check_class_table(std::size_t n, std::size_t K, std::size_t bytes_each, const char* method);

}  // namespace tessark
