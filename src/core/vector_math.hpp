// Element-wise math over arrays, vectorised where the processor allows.
#pragma once

#include <cstddef>

namespace tessark {

// x[i] <- exp(x[i]) for i < n. Uses the C library's vector exponential (AVX-512 or AVX2,
// chosen at run time), which is within a few units in the last place of std::exp.
void exp_inplace(double* x, std::size_t n);
// x[i] <- log(x[i]) for i < n, the same way.
void log_inplace(double* x, std::size_t n);

}  // namespace tessark
