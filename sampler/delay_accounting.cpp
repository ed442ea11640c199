// SPDX-License-Identifier: MIT
#include "sampler/delay_accounting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Reads the kernel's delay accounting switch as on, off or unknown; read_delay_accounting fetches
// the text and leaves its meaning to the parser here.
DelayAccounting parse_delay_accounting(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty() || text.size() > 10) return DelayAccounting::unknown;
    bool zero = true;
    for (const char c : text) {
        if (c < '0' || c > '9') return DelayAccounting::unknown;
        // Stays true only while each digit is 0, so "00" is off and "10" is on.
        zero = zero && c == '0';
    }
    return zero ? DelayAccounting::off : DelayAccounting::on;
}

DelayAccounting read_delay_accounting(const std::string& proc_root) {
    const std::string path = proc_root + "/sys/kernel/task_delayacct";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DelayAccounting::unknown;
    char text[32];
    ssize_t got = 0;
    // One read is enough: text longer than ten digits is refused by the parser anyway.
    do got = ::read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return DelayAccounting::unknown;
    return parse_delay_accounting(std::string_view(text, static_cast<std::size_t>(got)));
}
