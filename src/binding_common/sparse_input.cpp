#include "binding_common/sparse_input.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessark::binding_common {
namespace {

std::string format_of(const py::handle& obj) {
    return py::str(obj.attr("format")).cast<std::string>();
}

// The attribute as a one-dimensional contiguous array, never converted: a copy here would
// no longer be reading the matrix where it lies.
py::array contiguous_attribute(const py::object& matrix, const char* name) {
    py::array array = matrix.attr(name).cast<py::array>();
    if (array.ndim() != 1 || !(array.flags() & py::array::c_style)) {
        throw std::invalid_argument(std::string("the sparse matrix's ") + name +
                                    " must be a contiguous one-dimensional array");
    }
    return array;
}

// The matrix itself, once its format is seen to be one the view reads.
const py::object& compressed(const py::object& matrix) {
    const std::string format = format_of(matrix);
    if (format != "csr" && format != "csc") {
        throw std::invalid_argument("sparse input must be in csr or csc format, got " + format);
    }
    return matrix;
}

}  // namespace

bool is_sparse(const py::handle& obj) {
    return py::hasattr(obj, "format") && py::hasattr(obj, "nnz") && py::hasattr(obj, "shape");
}

// The members are initialised in their order of declaration: the format is checked
// before any array is looked up.
template <typename T>
SparseInput<T>::SparseInput(const py::object& matrix)
    : data_(contiguous_attribute(compressed(matrix), "data")),
      indices_(contiguous_attribute(matrix, "indices")),
      indptr_(contiguous_attribute(matrix, "indptr")),
      view_(0, 0, CompressedAxis::rows, nullptr, nullptr, nullptr, false) {
    const std::string format = format_of(matrix);
    const auto shape = matrix.attr("shape").cast<py::tuple>();
    if (shape.size() != 2) throw std::invalid_argument("sparse input must be two-dimensional");
    const auto n = shape[0].cast<std::size_t>();
    const auto m = shape[1].cast<std::size_t>();
    if (!py::isinstance<py::array_t<T>>(data_) || data_.dtype().kind() != 'f' ||
        data_.itemsize() != sizeof(T)) {
        throw std::invalid_argument(std::string("the sparse matrix's values must be ") +
                                    (sizeof(T) == 8 ? "float64" : "float32"));
    }
    // Compared by value: arrays rebuilt by pickle carry equal dtypes that are other objects.
    const bool wide = indices_.dtype().equal(py::dtype::of<std::int64_t>());
    const bool narrow = indices_.dtype().equal(py::dtype::of<std::int32_t>());
    if ((!wide && !narrow) || !indptr_.dtype().equal(indices_.dtype())) {
        throw std::invalid_argument(
            "the sparse matrix's indices and indptr must both be int32 or both int64");
    }
    const bool rows = format == "csr";
    const std::size_t lines = rows ? n : m;
    if (static_cast<std::size_t>(indptr_.size()) != lines + 1 || indices_.size() != data_.size()) {
        throw std::invalid_argument(
            "the sparse matrix's indptr, indices and data do not fit its shape");
    }
    view_ =
        SparseView<T>(n, m, rows ? CompressedAxis::rows : CompressedAxis::columns,
                      static_cast<const T*>(data_.data()), indices_.data(), indptr_.data(), wide);
    if (!well_formed(view_, static_cast<std::size_t>(indices_.size()))) {
        throw std::invalid_argument(
            "the sparse matrix's structure is broken: indptr must rise from 0 to at most the "
            "number of stored values, and each row's (csr) or column's (csc) indices must be "
            "in range and strictly increasing (call sort_indices() and sum_duplicates() first)");
    }
}

template class SparseInput<float>;
template class SparseInput<double>;

}  // namespace tessark::binding_common
