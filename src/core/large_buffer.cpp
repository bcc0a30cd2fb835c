#include "core/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace tessark {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void LargeBuffer::resize(std::size_t count) {
    if (count <= capacity_) {
        size_ = count;
        return;
    }
    if (count > (~std::size_t{0} - kHugePage) / sizeof(double)) throw std::bad_alloc();
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t bytes = (count * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, bytes);
    if (p == nullptr) throw std::bad_alloc();
    // Only advice: without transparent huge pages the buffer works the same, with more faults.
    madvise(p, bytes, MADV_HUGEPAGE);
    data_.reset(static_cast<double*>(p));
    size_ = count;
    capacity_ = bytes / sizeof(double);
}

void LargeBuffer::Free::operator()(double* p) const {
    std::free(p);
}

}  // namespace tessark
