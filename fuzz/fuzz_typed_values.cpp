// SPDX-License-Identifier: MIT
// The parsers of --keep, --max-size, --detail-above, --from and --to on any
// bytes: what they accept is within their bounds, a duration or a size
// reads back the same when written out again, a clock time is never in
// the future and never more than two days back, and an ISO time written
// as local time with its offset reads back as the same second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sampler/typed_values.h"

namespace {

// 2026-12-22T09:00:00.500Z
constexpr int64_t kNow = 1797930000500;

void check_duration(std::string_view text) {
    int64_t seconds = 0;
    if (!parse_duration(text, seconds)) return;
    if (seconds <= 0 || seconds > max_duration_seconds) std::abort();
    int64_t again = 0;
    if (!parse_duration(std::to_string(seconds) + "s", again) || again != seconds) std::abort();
    if (format_duration(static_cast<double>(seconds)).empty()) std::abort();
}

void check_size(std::string_view text) {
    uint64_t bytes = 0;
    if (!parse_size(text, bytes)) return;
    uint64_t again = 0;
    if (bytes < min_size_bytes || !parse_size(std::to_string(bytes), again) || again != bytes) std::abort();
}

void check_percent(std::string_view text) {
    double percent = -1;
    if (parse_percent(text, percent) && !(percent >= 0 && percent <= 100)) std::abort();
}

void check_time(std::string_view text) {
    int64_t millis = 0;
    if (!parse_time(text, kNow, millis)) return;
    if (is_clock_form(text)) {
        if (millis > kNow || millis < kNow - 2 * 86400 * 1000 - 3600 * 1000) std::abort();
        return;
    }
    int64_t again = 0;
    const int64_t second = millis >= 0 ? millis / 1000 * 1000 : (millis - 999) / 1000 * 1000;
    if (!parse_time(format_local_time(millis), kNow, again) || again != second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_duration(text);
    check_size(text);
    check_percent(text);
    check_time(text);
    return 0;
}
