// The training X of a tree or forest fit, from whatever the package hands over (dense
// float64 or float32, csr or csc), made into the feature-major float64 columns the growth
// reads.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace tessark::package_module {

struct TreeColumns {
    std::vector<double> values;  // values[f * n + i] = X(i, f)
    std::size_t n = 0;
    std::size_t m = 0;
};

// The columns of X, made with the interpreter lock released. Raises ValueError when X is
// not 2-dimensional or is sparse in another format, of another dtype, or malformed.
TreeColumns tree_columns(const pybind11::object& X);

}  // namespace tessark::package_module
