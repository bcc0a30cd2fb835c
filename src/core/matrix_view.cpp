/*
 * Copies strided views of doubles or floats into dense double buffers, either a whole matrix or a
 * block of samples. The whole-matrix conversions for doubles choose a path by layout, and the
 * shifted and scaled ones convert first, then adjust the result in place. The block gathers run on
 * the calling thread, so parallel tasks can call them on disjoint ranges, as the row-major
 * conversion does. They mostly read along the contiguous direction and accept strided writes in
 * exchange. The caller sizes the output of every block gather.
 */
#include "core/matrix_view.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/checks.hpp"
#include "core/simd.hpp"

namespace tessark {
namespace {

// Transposes n x m rows (row_stride apart, features contiguous) into column-major order, a
// tile of kTileRows rows at a time: the tile is read column by column while it sits in
// cache, and each column's run is written once. Large outputs are written with
// non-temporal stores, which skip reading the destination lines into cache first.
void transpose_rows(const double* src, std::size_t n, std::size_t m, std::size_t row_stride,
                    double* dst) {
    constexpr std::size_t kTileRows = 64;
    // The threshold of 2^23 bytes is reached at 1048576 doubles, for example 4096 samples of 256
    // features.
    constexpr std::size_t kStreamingBytes = std::size_t(8) << 20;
    [[maybe_unused]] const bool streaming =
        TESSARK_X86 && n * m * sizeof(double) >= kStreamingBytes;
    // Rounded up, so the last tile may be short: n = 130 gives 3 tiles, the last holding rows 128
    // and 129.
    const std::size_t tiles = (n + kTileRows - 1) / kTileRows;
    // Each tile writes its own row range of every column, so tasks never store to the same
    // element.
    parallel_for(0, tiles, 8, [=](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t i0 = t * kTileRows;
            const std::size_t i1 = std::min(n, i0 + kTileRows);
            for (std::size_t j = 0; j < m; ++j) {
                double* out = dst + j * n;
                std::size_t i = i0;
#if TESSARK_X86
                // _mm_stream_pd faults on an address that is not a multiple of 16. An odd n flips
                // the alignment from one column to the next, so it is tested per column; a double
                // is 8 bytes, so one scalar store is enough to fix it.
                if (streaming) {
                    // Align the run to 16 bytes, then store pairs past the cache.
                    if ((reinterpret_cast<std::uintptr_t>(out + i) & 15u) != 0 && i < i1) {
                        out[i] = src[i * row_stride + j];
                        ++i;
                    }
                    for (; i + 1 < i1; i += 2) {
                        // _mm_set_pd takes the high element first, hence row i + 1 before row i.
                        _mm_stream_pd(out + i, _mm_set_pd(src[(i + 1) * row_stride + j],
                                                          src[i * row_stride + j]));
                    }
                }
#endif
                // Copies the whole run when not streaming, otherwise the one value that may be
                // left after the pairs.
                for (; i < i1; ++i) out[i] = src[i * row_stride + j];
            }
        }
#if TESSARK_X86
        // Non-temporal stores are weakly ordered. The fence has to run on the thread that issued
        // them, before its task ends, so that whoever reads dst after the loop sees the values.
        if (streaming) _mm_sfence();
#endif
    });
}

// Columns already contiguous: one copy per column, split in chunks so both cores stream.
void copy_columns(const MatrixView& X, double* dst) {
    const std::size_t n = X.n();
    constexpr std::size_t kChunk = std::size_t(1) << 18;
    // With n = 600000 this is 3 chunks, the last of 75712 rows.
    const std::size_t chunks_per_column = (n + kChunk - 1) / kChunk;
    parallel_for(0, X.m() * chunks_per_column, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            // Work items number the chunks column after column: with 3 chunks per column, item 7
            // is column 2, rows from 262144 on.
            const std::size_t j = c / chunks_per_column;
            const std::size_t b = (c % chunks_per_column) * kChunk;
            const std::size_t e = std::min(n, b + kChunk);
            std::memcpy(dst + j * n + b, X.at(b, j), (e - b) * sizeof(double));
        }
    });
}

// Any strides, including negative and zero ones.
void gather_columns(const MatrixView& X, double* dst) {
    const std::size_t n = X.n();
    parallel_for(0, X.m(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            for (std::size_t i = 0; i < n; ++i) dst[j * n + i] = X(i, j);
        }
    });
}

}  // namespace

// Column contiguity is tested first, so a view that satisfies both tests, such as a single column
// of stride 1, takes the plain copy.
std::vector<double> to_column_major(const MatrixView& X) {
    std::vector<double> out(X.n() * X.m());
    if (out.empty()) return out;
    if (X.columns_contiguous()) {
        copy_columns(X, out.data());
    } else if (X.rows_contiguous() && X.row_stride() >= 0) {
        // The sign test protects the cast, which would turn a negative stride into a huge offset;
        // rows_contiguous() ignores the row stride when n is at most 1.
        transpose_rows(X.data(), X.n(), X.m(), static_cast<std::size_t>(X.row_stride()),
                       out.data());
    } else {
        gather_columns(X, out.data());
    }
    return out;
}

std::vector<double> to_column_major(const FloatMatrixView& X) {
    const std::size_t n = X.n();
    std::vector<double> out(n * X.m());
    // One column is the unit of work, so each output column is written by a single task. An empty
    // matrix passes through without a read.
    parallel_for(0, X.m(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            for (std::size_t i = 0; i < n; ++i) out[j * n + i] = X(i, j);
        }
    });
    return out;
}

// shift, when given, must hold m values. The subtraction is a second pass over the converted copy,
// so it doesn't depend on the layout of X.
std::vector<double> to_column_major(const MatrixView& X, const double* shift) {
    std::vector<double> out = to_column_major(X);
    if (shift == nullptr || out.empty()) return out;
    const std::size_t n = X.n();
    parallel_for(0, X.m(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j)
            for (std::size_t i = 0; i < n; ++i) out[j * n + i] -= shift[j];
    });
    return out;
}

std::vector<double> to_column_major(const MatrixView& X, const double* shift,
                                    const double* row_scale) {
    if (row_scale == nullptr) return to_column_major(X, shift);
    // Starts from the unshifted copy so that centring and scaling share one pass. The mean comes
    // off before the product: value 5, mean 3 and scale 2 give 4.
    std::vector<double> out = to_column_major(X);
    const std::size_t n = X.n();
    parallel_for(0, X.m(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j) {
            const double mu = shift != nullptr ? shift[j] : 0.0;
            for (std::size_t i = 0; i < n; ++i)
                out[j * n + i] = (out[j * n + i] - mu) * row_scale[i];
        }
    });
    return out;
}

std::vector<double> to_row_major(const MatrixView& X) {
    std::vector<double> rows(X.n() * X.m());
    if (rows.empty()) return rows;
    parallel_for(0, X.n(), 4096, [&](std::size_t b, std::size_t e) {
        // The output position follows from b alone, so it doesn't matter how the scheduler splits
        // the samples.
        gather_rows(X, b, e - b, rows.data() + b * X.m());
    });
    return rows;
}

void gather_rows(const MatrixView& X, std::size_t first, std::size_t count, double* rows) {
    // A leading dimension of m packs the rows without gaps.
    gather_row_block(X, nullptr, first, count, X.m(), rows);
}

namespace {

// out[j] <- (row[j] - shift[j]) * factor for j < m (row[j] * factor without a shift). Built
// for each instruction-set level: once X's rows are in cache, the gather is bound by these
// operations.
TESSARK_CLONES("avx512f", "avx2", "default")
void scale_shifted_row(const double* __restrict row, const double* __restrict shift, double factor,
                       std::size_t m, double* __restrict out) {
    // Testing shift once, outside the loops, leaves each loop free of branches for the vectoriser.
    // out must not overlap row or shift, as __restrict promises.
    if (shift == nullptr) {
        for (std::size_t j = 0; j < m; ++j) out[j] = row[j] * factor;
        return;
    }
    for (std::size_t j = 0; j < m; ++j) out[j] = (row[j] - shift[j]) * factor;
}

// gather_row_block with every row scaled: (x_ij - shift_j) * scale[s].
void gather_scaled_rows(const MatrixView& X, const double* shift, std::size_t first,
                        std::size_t count, std::size_t ld, double* rows, const double* scale) {
    const std::size_t m = X.m();
    if (X.columns_contiguous()) {
        for (std::size_t j = 0; j < m; ++j) {
            const double* column = X.at(first, j);
            const double mu = shift != nullptr ? shift[j] : 0.0;
            // scale is indexed within the block, not by sample number: with first = 512, s = 3
            // reads sample 515 but scale[3].
            for (std::size_t s = 0; s < count; ++s) rows[s * ld + j] = (column[s] - mu) * scale[s];
        }
        return;
    }
    for (std::size_t s = 0; s < count; ++s) {
        double* out = rows + s * ld;
        const double factor = scale[s];
        // Contiguous rows can go to the vectorised kernel; other strides are read element by
        // element.
        if (X.rows_contiguous()) {
            scale_shifted_row(X.at(first + s, 0), shift, factor, m, out);
        } else {
            for (std::size_t j = 0; j < m; ++j)
                out[j] = (X(first + s, j) - (shift != nullptr ? shift[j] : 0.0)) * factor;
        }
    }
}

}  // namespace

void gather_row_block(const MatrixView& X, const double* shift, std::size_t first,
                      std::size_t count, std::size_t ld, double* rows, const double* row_scale) {
    // Scaling has its own function, which keeps the multiplication out of the loops below.
    if (row_scale != nullptr) {
        gather_scaled_rows(X, shift, first, count, ld, rows, row_scale);
        return;
    }
    const std::size_t m = X.m();
    if (X.columns_contiguous()) {
        for (std::size_t j = 0; j < m; ++j) {
            const double* column = X.at(first, j);
            // Subtracting 0.0 leaves a value unchanged, so one loop serves both cases.
            const double mu = shift != nullptr ? shift[j] : 0.0;
            // With ld = 5, feature 1 of row 2 lands at rows[11]; entries from m up to ld are
            // skipped.
            for (std::size_t s = 0; s < count; ++s) rows[s * ld + j] = column[s] - mu;
        }
        return;
    }
    for (std::size_t s = 0; s < count; ++s) {
        double* out = rows + s * ld;
        if (X.rows_contiguous()) {
            const double* row = X.at(first + s, 0);
            if (shift == nullptr) {
                std::copy(row, row + m, out);
            } else {
                for (std::size_t j = 0; j < m; ++j) out[j] = row[j] - shift[j];
            }
        } else {
            for (std::size_t j = 0; j < m; ++j)
                out[j] = X(first + s, j) - (shift != nullptr ? shift[j] : 0.0);
        }
    }
}

namespace {

// The float gathers: each value widened to double as it is copied. Columns contiguous are
// read column by column, anything else sample by sample, as the double gathers do.
void gather_float_rows(const FloatMatrixView& X, const double* shift, std::size_t first,
                       std::size_t count, std::size_t ld, double* rows, const double* row_scale) {
    const std::size_t m = X.m();
    // x is already a double here, so centring and scaling are done in double precision, not float.
    // s counts from the start of the block, as row_scale does.
    const auto value = [&](std::size_t s, std::size_t j, double x) {
        const double centred = shift != nullptr ? x - shift[j] : x;
        return row_scale != nullptr ? centred * row_scale[s] : centred;
    };
    if (X.columns_contiguous()) {
        for (std::size_t j = 0; j < m; ++j) {
            const float* column = X.at(first, j);
            for (std::size_t s = 0; s < count; ++s) rows[s * ld + j] = value(s, j, column[s]);
        }
        return;
    }
    for (std::size_t s = 0; s < count; ++s) {
        double* out = rows + s * ld;
        if (X.rows_contiguous()) {
            const float* row = X.at(first + s, 0);
            for (std::size_t j = 0; j < m; ++j) out[j] = value(s, j, row[j]);
        } else {
            for (std::size_t j = 0; j < m; ++j) out[j] = value(s, j, X(first + s, j));
        }
    }
}

}  // namespace

void gather_row_block(const FloatMatrixView& X, const double* shift, std::size_t first,
                      std::size_t count, std::size_t ld, double* rows, const double* row_scale) {
    gather_float_rows(X, shift, first, count, ld, rows, row_scale);
}

void gather_rows(const FloatMatrixView& X, std::size_t first, std::size_t count, double* rows) {
    // No shift, no scales and rows packed at m values.
    gather_float_rows(X, nullptr, first, count, X.m(), rows, nullptr);
}

void gather_column_block(const FloatMatrixView& X, std::size_t first, std::size_t count,
                         double* cols) {
    const std::size_t m = X.m();
    if (X.columns_contiguous()) {
        for (std::size_t j = 0; j < m; ++j) {
            const float* column = X.at(first, j);
            // Columns are count apart, not n, so a short last block is packed too.
            for (std::size_t s = 0; s < count; ++s) cols[j * count + s] = column[s];
        }
        return;
    }
    // Contiguous rows and arbitrary strides share this sample-by-sample order.
    for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t j = 0; j < m; ++j) cols[j * count + s] = X(first + s, j);
    }
}

void gather_column_block(const MatrixView& X, std::size_t first, std::size_t count, double* cols) {
    const std::size_t m = X.m();
    if (X.rows_contiguous()) {
        for (std::size_t s = 0; s < count; ++s) {
            const double* row = X.at(first + s, 0);
            for (std::size_t j = 0; j < m; ++j) cols[j * count + s] = row[j];
        }
        return;
    }
    // Contiguous columns land here as well, and this order reads them sequentially.
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t s = 0; s < count; ++s) cols[j * count + s] = X(first + s, j);
    }
}

// The caller must use the result to index buf: with rows = 2 and m = 3, feature 2 of the first
// sample is at buf[4] after false and at buf[2] after true.
bool gather_centred_block(const MatrixView& X, const double* shift, std::size_t first,
                          std::size_t rows, double* buf) {
    const std::size_t m = X.m();
    if (X.columns_contiguous()) {
        for (std::size_t j = 0; j < m; ++j) {
            const double* col = X.at(first, j);
            double* out = buf + j * rows;
            // shift is read without a null test, so it must hold m values.
            const double mu = shift[j];
            for (std::size_t t = 0; t < rows; ++t) out[t] = col[t] - mu;
        }
        return false;
    }
    gather_row_block(X, shift, first, rows, m, buf);
    return true;
}

}  // namespace tessark
