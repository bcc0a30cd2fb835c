#include "bindings/arrays.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/parallel.hpp"

namespace tessark::bindings {
namespace {

// Transposes a row-major (C-ordered) n x m block into column-major order. Rows are
// handled in tiles so that both the reads and the m output streams stay in cache.
void transpose_rows(const double* src, std::size_t n, std::size_t m, double* dst) {
    constexpr std::size_t kTileRows = 64;
    constexpr std::size_t kTileCols = 64;
    const std::size_t tiles = (n + kTileRows - 1) / kTileRows;
    parallel_for(0, tiles, 16, [=](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t i0 = t * kTileRows;
            const std::size_t i1 = std::min(n, i0 + kTileRows);
            for (std::size_t j0 = 0; j0 < m; j0 += kTileCols) {
                const std::size_t j1 = std::min(m, j0 + kTileCols);
                for (std::size_t i = i0; i < i1; ++i) {
                    const double* row = src + i * m;
                    for (std::size_t j = j0; j < j1; ++j) dst[j * n + i] = row[j];
                }
            }
        }
    });
}

// Any strides, including negative and zero ones, given in bytes.
void gather_strided(const char* base, std::size_t n, std::size_t m, py::ssize_t row_stride,
                    py::ssize_t col_stride, double* dst) {
    parallel_for(0, m, 1, [=](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            const char* column = base + static_cast<py::ssize_t>(j) * col_stride;
            for (std::size_t i = 0; i < n; ++i) {
                double v;
                std::memcpy(&v, column + static_cast<py::ssize_t>(i) * row_stride, sizeof v);
                dst[j * n + i] = v;
            }
        }
    });
}

}  // namespace

ColumnMajor to_column_major(const InputArray& X, const char* not_2d_message) {
    if (X.ndim() != 2) throw std::runtime_error(not_2d_message);
    ColumnMajor out;
    out.n = static_cast<std::size_t>(X.shape(0));
    out.m = static_cast<std::size_t>(X.shape(1));
    const std::size_t n = out.n;
    const std::size_t m = out.m;
    out.values.resize(n * m);
    if (n == 0 || m == 0) return out;

    const auto* base = reinterpret_cast<const char*>(X.data());
    const py::ssize_t rs = X.strides(0);
    const py::ssize_t cs = X.strides(1);
    constexpr auto kItem = static_cast<py::ssize_t>(sizeof(double));
    double* dst = out.values.data();
    if ((rs == kItem || n == 1) && (cs == kItem * static_cast<py::ssize_t>(n) || m == 1)) {
        std::memcpy(dst, base, n * m * sizeof(double));  // already column-major
    } else if ((cs == kItem || m == 1) && (rs == kItem * static_cast<py::ssize_t>(m) || n == 1)) {
        transpose_rows(reinterpret_cast<const double*>(base), n, m, dst);
    } else {
        gather_strided(base, n, m, rs, cs, dst);
    }
    return out;
}

std::vector<double> first_values(const InputArray& y, std::size_t n) {
    const auto size = static_cast<std::size_t>(y.size());
    if (size < n) {
        throw std::invalid_argument("fit: y holds " + std::to_string(size) +
                                    " values but X has " + std::to_string(n) + " rows");
    }
    std::vector<double> out(n);
    if (n == 0) return out;
    const int flags = y.flags();
    const bool contiguous =
        (flags & py::array::c_style) != 0 || (flags & py::array::f_style) != 0;
    if (contiguous) {
        std::memcpy(out.data(), y.data(), n * sizeof(double));
    } else {
        // A strided view: take its values in logical (row-major) order.
        const auto flat =
            py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(y);
        if (!flat) throw py::error_already_set();
        std::memcpy(out.data(), flat.data(), n * sizeof(double));
    }
    return out;
}

py::array_t<double> to_array_1d(std::vector<double>&& values) {
    auto owner = std::make_unique<std::vector<double>>(std::move(values));
    std::vector<double>* raw = owner.get();
    py::capsule capsule(raw, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owner.release();  // now owned by the capsule
    return py::array_t<double>({static_cast<py::ssize_t>(raw->size())}, raw->data(), capsule);
}

py::array_t<double> to_array_2d(std::vector<double>&& values, std::size_t rows,
                                std::size_t cols) {
    values.resize(rows * cols);
    auto owner = std::make_unique<std::vector<double>>(std::move(values));
    std::vector<double>* raw = owner.get();
    py::capsule capsule(raw, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owner.release();
    return py::array_t<double>(
        {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)}, raw->data(), capsule);
}

}  // namespace tessark::bindings
