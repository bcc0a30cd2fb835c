// The two loop shapes every estimator uses, over tbb::blocked_range with the automatic
// partitioner. An exception thrown in a body is rethrown on the calling thread.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <cstddef>
#include <utility>

namespace tessark {

// Calls body(begin, end) on disjoint sub-ranges covering [first, last).
template <typename Body>
void parallel_for(std::size_t first, std::size_t last, std::size_t grain, Body&& body) {
    if (first >= last) return;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(first, last, grain == 0 ? 1 : grain),
        [&body](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Reduces partial(begin, end, T) over [first, last) with combine(T, T).
template <typename T, typename Partial, typename Combine>
T parallel_reduce(std::size_t first, std::size_t last, std::size_t grain, T identity,
                  Partial&& partial, Combine&& combine) {
    if (first >= last) return identity;
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(first, last, grain == 0 ? 1 : grain), identity,
        [&partial](const tbb::blocked_range<std::size_t>& r, T acc) {
            return partial(r.begin(), r.end(), std::move(acc));
        },
        combine);
}

}  // namespace tessark
