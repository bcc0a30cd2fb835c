#include "core/sparse_view.hpp"

#include <atomic>

#include "core/parallel.hpp"

namespace tessark {

template <typename T>
bool well_formed(const SparseView<T>& X, std::size_t capacity) {
    const std::size_t lines = X.lines();
    // The offsets first, read raw: a negative one reads as a huge size_t and fails here.
    if (X.offset(0) != 0) return false;
    for (std::size_t l = 0; l < lines; ++l) {
        if (X.offset(l + 1) < X.offset(l)) return false;
    }
    if (X.offset(lines) > capacity) return false;
    std::atomic<bool> ok{true};
    parallel_for(0, lines, 1024, [&](std::size_t first, std::size_t last) {
        for (std::size_t l = first; l < last && ok.load(std::memory_order_relaxed); ++l) {
            bool increasing = true;
            std::size_t previous = 0;
            bool started = false;
            X.for_each_in_line(l, [&](std::size_t c, T) {
                // A negative index reads as a huge size_t, past across().
                if (c >= X.across() || (started && c <= previous)) increasing = false;
                previous = c;
                started = true;
            });
            if (!increasing) ok.store(false, std::memory_order_relaxed);
        }
    });
    return ok.load();
}

template bool well_formed<float>(const SparseView<float>&, std::size_t);
template bool well_formed<double>(const SparseView<double>&, std::size_t);

}  // namespace tessark
