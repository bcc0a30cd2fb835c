// The products of scipy.sparse matrices with dense ones that the package's sparse paths
// are built from, as functions of arrays: read in place, float32 or float64 values.
#include <string>

#include "binding_common/arrays.hpp"
#include "binding_common/sparse_input.hpp"
#include "core/sparse_products.hpp"
#include "core/summaries.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"

namespace tessark {
namespace package_module {
namespace {

// Dense operands in C order, converted to float64 when they are not.
using DenseArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using binding_common::SparseInput;

// X B (transpose false) or X^T B (transpose true) for a 2-D dense B whose rows match X's
// columns (or rows).
template <typename T>
py::array_t<double> product(const py::object& X, const DenseArray& B, bool transpose) {
    const SparseInput<T> input(X);
    const SparseView<T>& view = input.view();
    const std::size_t inner = transpose ? view.n() : view.m();
    const std::size_t outer = transpose ? view.m() : view.n();
    if (B.ndim() != 2 || static_cast<std::size_t>(B.shape(0)) != inner) {
        throw std::invalid_argument("B must be a 2-D array with " + std::to_string(inner) +
                                    " rows");
    }
    const auto K = static_cast<std::size_t>(B.shape(1));
    py::array_t<double> out(
        std::vector<py::ssize_t>{static_cast<py::ssize_t>(outer), static_cast<py::ssize_t>(K)});
    double* const values = out.mutable_data();
    run_released([&] {
        if (transpose) {
            sparse_transpose_times(view, B.data(), K, K, values, K);
        } else {
            sparse_times(view, B.data(), K, K, values, K);
        }
    });
    return out;
}

py::array_t<double> product_of(const py::object& X, const DenseArray& B, bool transpose) {
    if (!binding_common::is_sparse(X))
        throw std::invalid_argument("X must be a scipy.sparse matrix");
    const py::object data = py::getattr(X, "data", py::none());
    if (py::isinstance<py::array_t<float>>(data)) return product<float>(X, B, transpose);
    return product<double>(X, B, transpose);
}

// (count, mean, scatter) of a sparse csr block (float32 or float64 values), as the dense
// partitions' column moments.
template <typename T>
py::tuple column_moments_of(const py::object& X) {
    const SparseInput<T> input(X);
    if (!input.view().compressed_rows()) {
        throw std::invalid_argument("sparse_column_moments: X must be in csr format");
    }
    ColumnMoments moments = run_released([&] { return column_moments(input.view()); });
    const std::size_t m = input.view().m();
    return py::make_tuple(input.view().n(), binding_common::to_array_1d(std::move(moments.mean)),
                          binding_common::to_array_2d(std::move(moments.scatter), m, m));
}

py::tuple sparse_column_moments(const py::object& X) {
    if (binding_common::is_sparse(X) &&
        py::isinstance<py::array_t<float>>(py::getattr(X, "data", py::none())))
        return column_moments_of<float>(X);
    return column_moments_of<double>(X);
}

}  // namespace

void register_sparse_products(py::module_& m) {
    m.def(
        "sparse_times",
        [](const py::object& X, const DenseArray& B) { return product_of(X, B, false); },
        py::arg("X"), py::arg("B"),
        "X @ B for a csr or csc matrix X (float32 or float64 values, sorted indices), read "
        "where it lies, and a dense B.");
    m.def(
        "sparse_transpose_times",
        [](const py::object& X, const DenseArray& A) { return product_of(X, A, true); },
        py::arg("X"), py::arg("A"), "X.T @ A for X as in sparse_times and a dense A.");
    m.def("sparse_column_moments", &sparse_column_moments, py::arg("X"),
          "(count, column means, m x m cross products of the rows centred on the means) of a "
          "csr matrix, centred implicitly.");
}

}  // namespace package_module
}  // namespace tessark
