// A fixed number of kernel columns of n values each, evicted least recently used first.
// Used for kernels whose columns are computed on demand rather than stored in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/large_buffer.hpp"

namespace tessark {

class ColumnCache {
  public:
    ColumnCache() = default;
    // Room for min(n, max(2, budget_bytes / (8 n))) columns.
    ColumnCache(std::size_t n, std::size_t budget_bytes);

    std::size_t capacity() const { return owner_.size(); }
    // Column i when stored, else nullptr; a hit counts as a use.
    double* find(std::size_t i);
    // Column i when stored, else nullptr; does not count as a use.
    const double* peek(std::size_t i) const;
    // A slot for column i, which must not be stored yet; evicts the least recently used
    // column other than column keep when the cache is full. The caller fills the slot.
    double* insert(std::size_t i, std::size_t keep);

  private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t n_ = 0;
    LargeBuffer store_;                 // capacity columns of n values
    std::vector<std::size_t> slot_of_;  // per column index: its slot or kNone
    std::vector<std::size_t> owner_;    // per slot: its column index or kNone
    std::vector<std::uint64_t> last_use_;
    std::uint64_t clock_ = 0;
};

}  // namespace tessark
