/*
 * Keeps columns in equal slots of one buffer, with slot_of_ and owner_ as inverse maps and a
 * rising clock that orders slots by use. After find() misses, a caller uses insert() and fills the
 * returned slot.
 */
#include "svm/column_cache.hpp"

#include <algorithm>

namespace tessark {

ColumnCache::ColumnCache(std::size_t n, std::size_t budget_bytes) : n_(n), slot_of_(n, kNone) {
    // At least 1, so n = 0 does not divide by zero. For n = 1000 a column takes 8000 bytes, and a
    // budget of 1000000 gives 125 slots.
    const std::size_t per_column = std::max<std::size_t>(1, n * sizeof(double));
    const std::size_t capacity = std::min(n, std::max<std::size_t>(2, budget_bytes / per_column));
    store_.resize(capacity * n);
    owner_.assign(capacity, kNone);
    last_use_.assign(capacity, 0);
}

double* ColumnCache::find(std::size_t i) {
    const std::size_t slot = slot_of_[i];
    if (slot == kNone) return nullptr;
    last_use_[slot] = ++clock_;
    return store_.data() + slot * n_;
}

const double* ColumnCache::peek(std::size_t i) const {
    const std::size_t slot = slot_of_[i];
    return slot == kNone ? nullptr : store_.data() + slot * n_;
}

double* ColumnCache::insert(std::size_t i, std::size_t keep) {
    // An empty slot has last use 0 and so goes first; the scan is cheap next to computing
    // a column.
    std::size_t victim = kNone;
    for (std::size_t s = 0; s < owner_.size(); ++s) {
        if (owner_[s] != kNone && owner_[s] == keep) continue;
        if (victim == kNone || last_use_[s] < last_use_[victim]) victim = s;
    }
    // The evicted column's entry must be cleared, or find() would return the new column's values
    // for it.
    if (owner_[victim] != kNone) slot_of_[owner_[victim]] = kNone;
    owner_[victim] = i;
    slot_of_[i] = victim;
    last_use_[victim] = ++clock_;
    return store_.data() + victim * n_;
}

}  // namespace tessark
