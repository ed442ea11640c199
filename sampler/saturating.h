// SPDX-License-Identifier: MIT
#pragma once
// Byte counts added without wrapping: counters near the top of the range
// stay at the top instead of turning into small ones.

#include <cstdint>
#include <limits>

inline uint64_t add_saturating(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}
