// SPDX-License-Identifier: MIT
#include "sampler/task_stat.h"

#include <limits>

namespace {

// Fields after the name, counted from field 3.
constexpr int first_field = 3;
constexpr int threads_field = 20;
constexpr int blkio_field = 42;

bool is_separator(char c) { return c == ' ' || c == '\n'; }

// Plain decimal digits that fit 64 bits.
bool parse_digits(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so that parsed * 10 + digit cannot wrap. At
        // 1844674407370955161 a next digit of 5 passes and gives the largest 64-bit value, while 6
        // is refused.
        if (parsed > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

}  // namespace

// Walks the tokens after the last ')' with a counter that starts at 3 and stops after field 42, so
// later fields are neither needed nor checked.
bool parse_task_stat(std::string_view line, TaskStat& stat) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return false;
    TaskStat parsed;
    int field = first_field;
    std::size_t at = close + 1;
    while (field <= blkio_field) {
        while (at < line.size() && is_separator(line[at])) ++at;
        if (at == line.size()) return false;
        std::size_t end = at;
        while (end < line.size() && !is_separator(line[end])) ++end;
        const std::string_view token = line.substr(at, end - at);
        // The token holds at least one character, as at stands on a non-separator here.
        if (field == first_field) parsed.state = token[0];
        if (field == threads_field && !parse_digits(token, parsed.num_threads)) return false;
        if (field == blkio_field && !parse_digits(token, parsed.blkio_ticks)) return false;
        ++field;
        at = end;
    }
    stat = parsed;
    return true;
}

std::string_view task_stat_name(std::string_view line) {
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    // For "7 (a) b) S" open is 2 and close is 7, so the four characters from 3 on give "a) b".
    return line.substr(open + 1, close - open - 1);
}
