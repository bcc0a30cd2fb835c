#include "bindings/arrays.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/parallel.hpp"
#include "core/simd.hpp"

namespace tessark::bindings {
namespace {

// Transposes a row-major (C-ordered) n x m block into column-major order, a tile of
// kTileRows rows at a time: the tile is read column by column while it sits in cache, and
// each column's run is written once. Large outputs are written with non-temporal stores,
// which skip reading the destination lines into cache first.
void transpose_rows(const double* src, std::size_t n, std::size_t m, double* dst) {
    constexpr std::size_t kTileRows = 64;
    constexpr std::size_t kStreamingBytes = std::size_t(8) << 20;
    [[maybe_unused]] const bool streaming =
        TESSARK_X86 && n * m * sizeof(double) >= kStreamingBytes;
    const std::size_t tiles = (n + kTileRows - 1) / kTileRows;
    parallel_for(0, tiles, 8, [=](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t i0 = t * kTileRows;
            const std::size_t i1 = std::min(n, i0 + kTileRows);
            for (std::size_t j = 0; j < m; ++j) {
                double* out = dst + j * n;
                std::size_t i = i0;
#if TESSARK_X86
                if (streaming) {
                    // Align the run to 16 bytes, then store pairs past the cache.
                    if ((reinterpret_cast<std::uintptr_t>(out + i) & 15u) != 0 && i < i1) {
                        out[i] = src[i * m + j];
                        ++i;
                    }
                    for (; i + 1 < i1; i += 2) {
                        _mm_stream_pd(out + i, _mm_set_pd(src[(i + 1) * m + j], src[i * m + j]));
                    }
                }
#endif
                for (; i < i1; ++i) out[i] = src[i * m + j];
            }
        }
#if TESSARK_X86
        if (streaming) _mm_sfence();
#endif
    });
}

// Already column-major: a plain copy, split in two halves so both cores stream.
void copy_contiguous(const double* src, std::size_t count, double* dst) {
    constexpr std::size_t kChunk = std::size_t(1) << 18;
    parallel_for(0, (count + kChunk - 1) / kChunk, 1, [=](std::size_t first, std::size_t last) {
        const std::size_t b = first * kChunk;
        const std::size_t e = std::min(count, last * kChunk);
        std::memcpy(dst + b, src + b, (e - b) * sizeof(double));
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

ColumnMajor::ColumnMajor(const InputArray& X, const char* not_2d_message) {
    if (X.ndim() != 2) throw std::runtime_error(not_2d_message);
    n = static_cast<std::size_t>(X.shape(0));
    m = static_cast<std::size_t>(X.shape(1));
    values_.resize(n * m);
    if (n == 0 || m == 0) return;

    const auto* base = reinterpret_cast<const char*>(X.data());
    const py::ssize_t rs = X.strides(0);
    const py::ssize_t cs = X.strides(1);
    constexpr auto kItem = static_cast<py::ssize_t>(sizeof(double));
    double* dst = values_.data();
    if ((rs == kItem || n == 1) && (cs == kItem * static_cast<py::ssize_t>(n) || m == 1)) {
        copy_contiguous(reinterpret_cast<const double*>(base), n * m, dst);
    } else if ((cs == kItem || m == 1) && (rs == kItem * static_cast<py::ssize_t>(m) || n == 1)) {
        transpose_rows(reinterpret_cast<const double*>(base), n, m, dst);
    } else {
        gather_strided(base, n, m, rs, cs, dst);
    }
}

std::vector<double> first_values(const InputArray& y, std::size_t n) {
    const auto size = static_cast<std::size_t>(y.size());
    if (size < n) {
        throw std::invalid_argument("fit: y holds " + std::to_string(size) + " values but X has " +
                                    std::to_string(n) + " rows");
    }
    std::vector<double> out(n);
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

py::array_t<double> to_array_1d(std::vector<double>&& values) {
    auto owner = std::make_unique<std::vector<double>>(std::move(values));
    std::vector<double>* raw = owner.get();
    py::capsule capsule(raw, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owner.release();  // now owned by the capsule
    return py::array_t<double>({static_cast<py::ssize_t>(raw->size())}, raw->data(), capsule);
}

py::array_t<double> to_array_2d(std::vector<double>&& values, std::size_t rows, std::size_t cols) {
    values.resize(rows * cols);
    auto owner = std::make_unique<std::vector<double>>(std::move(values));
    std::vector<double>* raw = owner.get();
    py::capsule capsule(raw, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owner.release();
    return py::array_t<double>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)},
                               raw->data(), capsule);
}

}  // namespace tessark::bindings
