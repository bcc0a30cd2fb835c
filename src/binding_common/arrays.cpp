/*
 * Carries values between NumPy arrays and native vectors, in both directions. A 2-D input becomes
 * a strided view of its own memory, or of a private column-major buffer when its address or
 * strides do not suit the element type; y is flattened into a vector of n doubles. A result vector
 * is moved to the heap and tied to a capsule, so the returned array uses the values without
 * copying them and frees them when it dies. All of this handles Python objects, so the interpreter
 * lock must be held.
 */
#include "binding_common/arrays.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessark::binding_common {
namespace {

// The array's layout as a view when its data and strides are whole, aligned values.
template <typename T>
bool whole_values(const py::array_t<T, py::array::forcecast>& X) {
    constexpr auto kItem = static_cast<py::ssize_t>(sizeof(T));
    // The strides are tested as well as the address: doubles inside 12-byte packed records may
    // start aligned, yet 12 % 8 = 4 rules them out.
    return reinterpret_cast<std::uintptr_t>(X.data()) % alignof(T) == 0 &&
           X.strides(0) % kItem == 0 && X.strides(1) % kItem == 0;
}

}  // namespace

template <typename T>
BasicInputMatrix<T>::BasicInputMatrix(const py::array_t<T, py::array::forcecast>& X,
                                      const char* not_2d_message)
    : view_(nullptr, 0, 0, 1, 0) {
    // Must come before shape(1), which raises pybind11's own index error on a 1-D array.
    if (X.ndim() != 2) throw std::runtime_error(not_2d_message);
    const auto n = static_cast<std::size_t>(X.shape(0));
    const auto m = static_cast<std::size_t>(X.shape(1));
    // Signed, because a reversed axis has a negative stride: -24 / 8 must give -3, not a huge
    // unsigned number.
    constexpr auto kItem = static_cast<py::ssize_t>(sizeof(T));
    // An empty matrix has no value to point at, but it keeps its n and m for the callers.
    if (n == 0 || m == 0) {
        view_ = BasicMatrixView<T>::column_major(nullptr, n, m);
    } else if (whole_values(X)) {
        // Steps are counted in values, not bytes: a C-ordered 3 x 4 float64 array has strides 32
        // and 8, giving steps 4 and 1.
        view_ = BasicMatrixView<T>(X.data(), n, m, X.strides(0) / kItem, X.strides(1) / kItem);
    } else {
        // Misaligned data: copy each value bytewise into a column-major buffer of our own.
        const auto* base = reinterpret_cast<const char*>(X.data());
        converted_.resize(n * m);
        for (std::size_t j = 0; j < m; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                // memcpy because reading through a misaligned T* is undefined. With n = 3, row 1
                // of column 2 lands in slot 2 * 3 + 1 = 7.
                std::memcpy(&converted_[j * n + i],
                            base + static_cast<py::ssize_t>(i) * X.strides(0) +
                                static_cast<py::ssize_t>(j) * X.strides(1),
                            sizeof(T));
            }
        }
        view_ = BasicMatrixView<T>::column_major(converted_.data(), n, m);
    }
}

template <typename T>
std::vector<double> BasicInputMatrix<T>::column_major() const {
    return to_column_major(view_);
}

// The member definitions live in this source file, so another element type needs its own line here
// or it fails to link.
template class BasicInputMatrix<double>;
template class BasicInputMatrix<float>;

std::vector<double> first_values(const InputArray& y, std::size_t n) {
    const auto size = static_cast<std::size_t>(y.size());
    if (size < n) {
        throw std::invalid_argument("fit: y holds " + std::to_string(size) + " values but X has " +
                                    std::to_string(n) + " rows");
    }
    std::vector<double> out(n);
    // Returns before memcpy, which must not be given a null pointer even for zero bytes.
    if (n == 0) return out;
    const int flags = y.flags();
    const bool contiguous = (flags & py::array::c_style) != 0 || (flags & py::array::f_style) != 0;
    if (contiguous) {
        std::memcpy(out.data(), y.data(), n * sizeof(double));
    } else {
        // A strided view: take its values in logical (row-major) order.
        const auto flat = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(y);
        if (!flat) throw py::error_already_set();
        std::memcpy(out.data(), flat.data(), n * sizeof(double));
    }
    return out;
}

// A single number is accepted for exactly one row. With n = 0 it is refused here, although
// first_values would accept it.
std::vector<double> fit_targets(const InputArray& y, std::size_t n) {
    // None and plain numbers arrive as a 0-dimensional array of one value: say so rather
    // than count its one value against the rows of X.
    if (y.ndim() == 0 && n != 1) {
        throw std::invalid_argument(
            "fit: y is missing or not an array (got None or a single "
            "value); pass one value per row of X (" +
            std::to_string(n) + " rows)");
    }
    return first_values(y, n);
}

py::array_t<double> to_array_1d(std::vector<double>&& values) {
    auto owner = std::make_unique<std::vector<double>>(std::move(values));
    std::vector<double>* raw = owner.get();
    // Until release() the unique_ptr still owns the vector, so nothing leaks if creating the
    // capsule throws.
    py::capsule capsule(raw, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owner.release();  // now owned by the capsule
    // Passing the capsule as base makes the array refer to the data; without a base pybind11 would
    // copy it.
    return py::array_t<double>({static_cast<py::ssize_t>(raw->size())}, raw->data(), capsule);
}

py::array_t<double> to_array_2d(std::vector<double>&& values, std::size_t rows, std::size_t cols) {
    // Resized before the data pointer is taken, since growing may reallocate. Surplus values are
    // cut and missing ones become 0.
    values.resize(rows * cols);
    auto owner = std::make_unique<std::vector<double>>(std::move(values));
    std::vector<double>* raw = owner.get();
    py::capsule capsule(raw, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owner.release();
    return py::array_t<double>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)},
                               raw->data(), capsule);
}

py::array_t<double> rows_of(std::vector<double>&& values, std::size_t n) {
    // Whole division: 12 values for n = 4 give 3 columns, while 10 give 2 and the last two are
    // dropped by to_array_2d.
    const std::size_t cols = n == 0 ? 0 : values.size() / n;
    return to_array_2d(std::move(values), n, cols);
}

}  // namespace tessark::binding_common
