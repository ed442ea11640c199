// SPDX-License-Identifier: MIT
// The stat-line parser against a plain reading of the same rules: fields
// split on spaces and line feeds after the last ')', field 20 and 42 all
// digits. The name between the parentheses can be anything, so the input
// is taken whole, and any line must parse the same both ways.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/task_stat.h"

namespace {

// Digits whose value fits 64 bits, leading zeros or not.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    const std::string value = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    // 20 digits may pass 2^64 - 1.
    return value.size() < 20 || (value.size() == 20 && value <= "18446744073709551615");
}

bool reference_parse(std::string_view line, TaskStat& stat) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return false;
    std::vector<std::string> fields;
    std::string field;
    for (const char c : line.substr(close + 1)) {
        if (c == ' ' || c == '\n') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    // fields[0] is field 3.
    if (fields.size() < 40 || !all_digits(fields[17]) || !all_digits(fields[39])) return false;
    stat.state = fields[0][0];
    stat.num_threads = std::strtoull(fields[17].c_str(), nullptr, 10);
    stat.blkio_ticks = std::strtoull(fields[39].c_str(), nullptr, 10);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    TaskStat ours, theirs;
    const bool parsed = parse_task_stat(line, ours);
    if (parsed != reference_parse(line, theirs)) std::abort();
    if (parsed && (ours.state != theirs.state || ours.num_threads != theirs.num_threads ||
                   ours.blkio_ticks != theirs.blkio_ticks))
        std::abort();
    const std::string_view name = task_stat_name(line);
    if (!name.empty() && (name.data() < line.data() || name.data() + name.size() > line.data() + line.size()))
        std::abort();
    return 0;
}
