// scipy.sparse matrices and arrays in compressed rows (csr) or compressed columns (csc),
// read where they lie: the view points into the object's own data, indices and indptr
// arrays, which this object keeps alive for the duration of one binding call.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/sparse_view.hpp"

namespace tessark::binding_common {

namespace py = pybind11;

// True when obj looks like a scipy.sparse matrix or array of any format.
bool is_sparse(const py::handle& obj);

// A csr or csc matrix whose values are T (float64 for double, float32 for float) and whose
// indices and indptr are both int32 or both int64. Throws std::invalid_argument, saying
// what is wrong, for another format or dtype, arrays of the wrong sizes, or a structure
// the view cannot read safely (see well_formed; each line's indices must be sorted, as
// scipy's sort_indices() leaves them).
template <typename T>
class SparseInput {
  public:
    explicit SparseInput(const py::object& matrix);
    SparseInput(const SparseInput&) = delete;
    SparseInput& operator=(const SparseInput&) = delete;

    const SparseView<T>& view() const { return view_; }

  private:
    py::array data_;
    py::array indices_;
    py::array indptr_;
    SparseView<T> view_;
};

}  // namespace tessark::binding_common
