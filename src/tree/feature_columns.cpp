#include "tree/feature_columns.hpp"

#include "core/parallel.hpp"

namespace tessark {

template <typename T>
std::vector<double> feature_columns(const BasicMatrixView<T>& X) {
    return to_column_major(X);
}

template <typename T>
std::vector<double> feature_columns(const SparseView<T>& X) {
    const std::size_t n = X.n();
    std::vector<double> out(n * X.m(), 0.0);
    // Every line writes places no other line writes: columns of their own (compressed
    // columns), or each row's own place in every column (compressed rows).
    const bool by_column = !X.compressed_rows();
    parallel_for(0, X.lines(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t l = first; l < last; ++l) {
            X.for_each_in_line(l, [&](std::size_t across, T value) {
                const std::size_t at = by_column ? l * n + across : across * n + l;
                out[at] = static_cast<double>(value);
            });
        }
    });
    return out;
}

template std::vector<double> feature_columns(const BasicMatrixView<double>&);
template std::vector<double> feature_columns(const BasicMatrixView<float>&);
template std::vector<double> feature_columns(const SparseView<double>&);
template std::vector<double> feature_columns(const SparseView<float>&);

}  // namespace tessark
