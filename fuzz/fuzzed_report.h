// SPDX-License-Identifier: MIT
#pragma once
// What the output writers' fuzz targets share: report figures taken from
// the fuzzer's bytes, and the rule a written name must read back by.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/utf8_check.h"
#include "sampler/output_text.h"
#include "sampler/report_model.h"

// Up to eight rows with any names and counters.
inline void consume_rows(FuzzedDataProvider& input, Report& figures) {
    const std::size_t rows = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < rows && input.remaining_bytes() > 0; ++i)
        figures.rows.push_back({input.ConsumeIntegral<int32_t>(), input.ConsumeRandomLengthString(300),
                                input.ConsumeIntegral<uint64_t>(), input.ConsumeIntegral<uint64_t>()});
}

// Any double, NaN and infinities included.
inline double consume_double_bits(FuzzedDataProvider& input) {
    const uint64_t bits = input.ConsumeIntegral<uint64_t>();
    double value = 0;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

// The sampled and unreadable counts and the whole-disk figures.
inline void consume_counts_and_disk(FuzzedDataProvider& input, Report& figures) {
    figures.processes_sampled = input.ConsumeIntegral<int>();
    figures.processes_unreadable = input.ConsumeIntegral<int>();
    figures.disk_known = input.ConsumeBool();
    figures.disk_read_bytes = input.ConsumeIntegral<uint64_t>();
    figures.disk_write_bytes = input.ConsumeIntegral<uint64_t>();
}

// A name reads back as itself when it is valid UTF-8, else as its repair.
inline bool name_reads_back(const std::string& written, const std::string& comm) {
    return is_valid_utf8(comm) ? written == comm : written == valid_utf8(comm);
}

// The name as read back with every unsafe character but those `kept`
// lets through as "?"; invalid bytes repaired (as U+FFFD each maximal
// subpart) or, with per_byte, one "?" for each byte.
template <typename Kept>
std::string shown_name(const std::string& comm, bool per_byte, Kept kept) {
    const std::string text = per_byte ? comm : valid_utf8(comm);
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        uint32_t cp = 0;
        if (!decode_utf8(text, at, cp)) {
            shown += '?';
            at = start + 1;
        } else if (is_unsafe_code_point(cp) && !kept(cp)) {
            shown += '?';
        } else {
            shown.append(text, start, at - start);
        }
    }
    return shown;
}
