// SPDX-License-Identifier: MIT
// The header check on arbitrary file content: it never crashes and what it
// reports as the line read follows its line-end rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sampler/csv_log.h"

namespace {

// One file per fuzzing process, removed after every input.
std::string scratch_path() { return "/tmp/fuzz-csv-header-" + std::to_string(getpid()); }

void check(const std::string& path, const std::string& expected, LineEnd line_end) {
    const HeaderCheck result = check_header(path, expected, line_end);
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
    const std::string path = scratch_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    const std::string frame_header = "timestamp,app,event,disk_read_sectors,disk_write_sectors";
    check(path, console_log_header, LineEnd::cut_at_first_cr_lf);
    check(path, frame_header, LineEnd::strip_trailing);
    unlink(path.c_str());
    return 0;
}
