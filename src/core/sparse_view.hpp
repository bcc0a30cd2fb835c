// A read-only view of an n x m sparse matrix held elsewhere in compressed form, as
// scipy.sparse keeps it: compressed rows (each row's entries together) or compressed
// columns (each column's). Along the compressed axis the matrix is a list of lines (rows,
// or columns); line l's entries sit at positions offsets[l] .. offsets[l + 1] of indices
// (the position across: a column, or a row) and values. Indices and offsets are 32- or
// 64-bit, whichever the owner chose; values are float or double (T). The indices of each
// line are sorted and distinct (the owner sorts them first), so that a line's entries in a
// range of positions across are found by binary search.
//
// The view owns nothing; its owner keeps the arrays alive while the view is used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessark {

enum class CompressedAxis { rows, columns };

template <typename T>
class SparseView {
  public:
    SparseView(std::size_t n, std::size_t m, CompressedAxis axis, const T* values,
               const void* indices, const void* offsets, bool wide_indices)
        : n_(n),
          m_(m),
          axis_(axis),
          values_(values),
          indices_(indices),
          offsets_(offsets),
          wide_(wide_indices) {}

    std::size_t n() const { return n_; }
    std::size_t m() const { return m_; }
    CompressedAxis axis() const { return axis_; }
    bool compressed_rows() const { return axis_ == CompressedAxis::rows; }
    // Lines along the compressed axis, and positions across them.
    std::size_t lines() const { return compressed_rows() ? n_ : m_; }
    std::size_t across() const { return compressed_rows() ? m_ : n_; }
    std::size_t stored() const { return offset(lines()); }

    // The offset of line l's first entry (line lines() for the end of the last line).
    std::size_t offset(std::size_t line) const {
        return wide_ ? static_cast<std::size_t>(static_cast<const std::int64_t*>(offsets_)[line])
                     : static_cast<std::size_t>(static_cast<const std::int32_t*>(offsets_)[line]);
    }

    // Calls visit(position across, value) for every stored entry of line l, in order.
    template <typename Visit>
    void for_each_in_line(std::size_t l, Visit&& visit) const {
        for_each_in_line(l, 0, across(), visit);
    }

    // The same for the entries at positions across in [from, to) only, found by binary
    // search.
    template <typename Visit>
    void for_each_in_line(std::size_t l, std::size_t from, std::size_t to, Visit&& visit) const {
        if (wide_) {
            visit_range(static_cast<const std::int64_t*>(indices_), l, from, to, visit);
        } else {
            visit_range(static_cast<const std::int32_t*>(indices_), l, from, to, visit);
        }
    }

  private:
    template <typename Index, typename Visit>
    void visit_range(const Index* indices, std::size_t l, std::size_t from, std::size_t to,
                     Visit& visit) const {
        const Index* first = indices + offset(l);
        const Index* last = indices + offset(l + 1);
        if (from > 0) first = std::lower_bound(first, last, static_cast<Index>(from));
        if (to < across()) last = std::lower_bound(first, last, static_cast<Index>(to));
        const T* value = values_ + (first - indices);
        for (const Index* at = first; at != last; ++at, ++value) {
            visit(static_cast<std::size_t>(*at), *value);
        }
    }

    std::size_t n_;
    std::size_t m_;
    CompressedAxis axis_;
    const T* values_;
    const void* indices_;
    const void* offsets_;
    bool wide_;
};

// True when X's structure can be read safely and as the view assumes, for arrays of
// `capacity` stored entries: offsets start at 0, never decrease and end within capacity,
// and every line's indices increase strictly and stay below across(). One parallel pass
// over the indices; the values are not read.
template <typename T>
bool well_formed(const SparseView<T>& X, std::size_t capacity);

}  // namespace tessark
