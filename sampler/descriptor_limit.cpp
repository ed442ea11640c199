// SPDX-License-Identifier: MIT
#include "sampler/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// RLIM_INFINITY and anything past the int range count as the int range:
// descriptors are ints.
long long clamp_limit(rlim_t value) {
    constexpr rlim_t top = static_cast<rlim_t>(std::numeric_limits<int>::max());
    return static_cast<long long>(std::min(value, top));
}

std::mutex limit_mutex;

}  // namespace

long long raise_descriptor_limit(long long wanted) {
    const std::lock_guard<std::mutex> lock(limit_mutex);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const long long soft = clamp_limit(limit.rlim_cur);
    const long long hard = clamp_limit(limit.rlim_max);
    if (wanted <= soft || soft >= hard) return soft;
    const long long target = std::min(wanted, hard);
    limit.rlim_cur = static_cast<rlim_t>(target);
    // Past fs.nr_open the kernel refuses (EPERM); the old limit then stands.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return soft;
    return target;
}
