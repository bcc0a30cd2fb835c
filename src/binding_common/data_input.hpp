// X as the package hands it over, read where it lies: a dense float64 or float32 array, or
// a csr or csc matrix of float64 or float32 values. visit_data calls the visitor with the
// one view that matches (MatrixView, FloatMatrixView, SparseView<double> or
// SparseView<float>); every branch must return the same type. Anything else dense (ints,
// lists) is converted to float64 first. The views are valid during the visitor's call; a
// visitor that runs long releases the GIL itself.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "binding_common/arrays.hpp"
#include "binding_common/sparse_input.hpp"

namespace tessark::binding_common {

// True when X holds float32 values (a float32 array, or a sparse matrix of them).
inline bool holds_float32(const py::handle& X) {
    if (!py::hasattr(X, "dtype")) return false;
    return py::dtype::from_args(X.attr("dtype")).is(py::dtype::of<float>());
}

template <typename Visitor>
decltype(auto) visit_data(const py::object& X, const char* not_2d_message, Visitor&& visit) {
    const bool single = holds_float32(X);
    if (is_sparse(X)) {
        if (single) {
            const SparseInput<float> input(X);
            return visit(input.view());
        }
        const SparseInput<double> input(X);
        return visit(input.view());
    }
    if (single && py::isinstance<py::array>(X)) {
        const FloatInputMatrix input(FloatInputArray::ensure(X), not_2d_message);
        return visit(input.view());
    }
    const auto array = InputArray::ensure(X);
    if (!array) throw py::error_already_set();
    const InputMatrix input(array, not_2d_message);
    return visit(input.view());
}

}  // namespace tessark::binding_common
