// An uninitialised array of doubles for large scratch matrices. Nothing is zeroed (the
// owner writes every entry before reading it), and the memory is aligned to and advised
// for huge pages, so filling a buffer of many megabytes costs few page faults.
#pragma once

#include <cstddef>
#include <memory>

namespace tessark {

class LargeBuffer {
  public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t count) { resize(count); }

    // Makes room for count values, keeping the allocation when it is large enough already;
    // the contents are unspecified afterwards.
    void resize(std::size_t count);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double* data() { return data_.get(); }
    const double* data() const { return data_.get(); }
    double& operator[](std::size_t i) { return data_[i]; }
    double operator[](std::size_t i) const { return data_[i]; }

  private:
    struct Free {
        void operator()(double* p) const;
    };
    std::unique_ptr<double[], Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tessark
