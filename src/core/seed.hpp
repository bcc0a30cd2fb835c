// Seeds that make a random choice repeat from run to run. -1 keeps drawing from the random
// device; a value in [0, 2^32) seeds a 32-bit Mersenne Twister.
#pragma once

#include <cstdint>
#include <random>

#include "core/checks.hpp"

namespace tessark {

inline void require_seed(std::int64_t seed) {
    require(seed == -1 || (seed >= 0 && seed <= 0xFFFFFFFFLL),
            "random seed must be -1 or in [0, 4294967295]");
}

// An engine seeded with seed, or from the random device when seed is -1.
inline std::mt19937 engine_for_seed(std::int64_t seed) {
    if (seed < 0) {
        std::random_device device;
        return std::mt19937(device());
    }
    return std::mt19937(static_cast<std::uint32_t>(seed));
}

}  // namespace tessark
