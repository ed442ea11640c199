// SPDX-License-Identifier: MIT
// The header check on arbitrary file content: it never crashes and what it
// reports as the line read follows its line-end rule.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sampler/csv_log.h"

namespace {

void check(int fd, const std::string& expected, LineEnd line_end) {
    const HeaderCheck result = check_header(fd, expected, line_end);
    if (result.state != HeaderState::different) {
        if (!result.line.empty()) std::abort();
        return;
    }
    if (result.line == expected || result.line.size() > 4095) std::abort();
    if (result.line.find('\n') != std::string::npos) std::abort();
    if (line_end == LineEnd::cut_at_first_cr_lf && result.line.find('\r') != std::string::npos) std::abort();
    if (line_end == LineEnd::strip_trailing && !result.line.empty() && result.line.back() == '\r') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The content as a file in memory, read through its descriptor as the
    // logs read theirs.
    const int fd = memfd_create("csv-header", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string frame_header = "timestamp,app,event,disk_read_sectors,disk_write_sectors";
    check(fd, console_log_header, LineEnd::cut_at_first_cr_lf);
    check(fd, frame_header, LineEnd::strip_trailing);
    close(fd);
    return 0;
}
