// SPDX-License-Identifier: MIT
// The io file parser against the library's own line reading and scanning:
// pieces of any size must give what a 256-byte fgets and sscanf give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sampler/proc_sampler.h"

namespace {

ProcIoValues reference_parse(const uint8_t* data, std::size_t size) {
    ProcIoValues values;
    if (size == 0) return values;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file) std::abort();
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::strncmp(line, "read_bytes:", 11) == 0 && std::sscanf(line, "read_bytes: %llu", &value) == 1)
            values.read_bytes = value;
        else if (std::strncmp(line, "write_bytes:", 12) == 0 && std::sscanf(line, "write_bytes: %llu", &value) == 1)
            values.write_bytes = value;
        else if (std::strncmp(line, "cancelled_write_bytes:", 22) == 0 &&
                 std::sscanf(line, "cancelled_write_bytes: %llu", &value) == 1)
            values.cancelled_write_bytes = value;
    }
    std::fclose(file);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const ProcIoValues whole = parse_proc_io(text, size);
    const ProcIoValues expected = reference_parse(data, size);
    if (whole.read_bytes != expected.read_bytes || whole.write_bytes != expected.write_bytes ||
        whole.cancelled_write_bytes != expected.cancelled_write_bytes)
        std::abort();
    // The first byte picks a piece size for a second, split run.
    const std::size_t step = size > 0 ? 1 + data[0] % 64 : 1;
    ProcIoParser parser;
    for (std::size_t at = 0; at < size; at += step) parser.feed(text + at, size - at < step ? size - at : step);
    parser.finish();
    if (parser.values.read_bytes != whole.read_bytes || parser.values.write_bytes != whole.write_bytes ||
        parser.values.cancelled_write_bytes != whole.cancelled_write_bytes)
        std::abort();
    return 0;
}
