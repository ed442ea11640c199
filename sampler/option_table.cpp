// SPDX-License-Identifier: MIT
#include "sampler/option_table.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "sampler/report_fields.h"
#include "sampler/typed_values.h"

namespace {

// Turns option text into typed settings through one table that pairs each name with the function
// applying its value. A caller finds the row with declared_option_for and hands the value to the
// row's apply, which either stores it in DriverOptions and returns true or writes an error line
// and returns false. Apart from the two file paths, the recording options also leave their names
// in recording.given. The help text is built from the same rows, so a new row shows up in parsing
// and help together.
bool apply_sort(const std::string& value, DriverOptions& options, std::string& error) {
    if (parse_sort_key(value, options.settings.sort)) return true;
    error = format_to_string("iotally: error: invalid --sort '%s' (want total, read, write or wait)", value.c_str());
    return false;
}

bool apply_wait(const std::string&, DriverOptions& options, std::string&) {
    options.settings.wait = true;
    return true;
}

bool apply_accumulate(const std::string&, DriverOptions& options, std::string&) {
    options.settings.accumulate = true;
    return true;
}

bool apply_all(const std::string&, DriverOptions& options, std::string&) {
    options.settings.all = true;
    return true;
}

bool apply_filter(const std::string& value, DriverOptions& options, std::string&) {
    options.settings.filter = value;
    return true;
}

bool apply_user(const std::string& value, DriverOptions& options, std::string& error) {
    uint32_t uid = 0;
    if (!parse_user(value, uid)) {
        error = format_to_string("iotally: error: unknown --user '%s' (no such user)", value.c_str());
        return false;
    }
    // Both forms are stored, the resolved uid and the text as typed, and only after the lookup
    // succeeded, so an unknown user leaves the earlier settings as they were.
    options.settings.user = uid;
    options.settings.user_text = value;
    return true;
}

// Digits, 1 to INT_MAX; value is set only when valid.
bool parse_pid(std::string_view text, int32_t& value) {
    // INT_MAX has ten digits, so longer text is refused before the loop, which keeps parsed at
    // 9999999999 or less, well inside a long long. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    long long parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        parsed = parsed * 10 + (c - '0');
    }
    // Ten digits can still be too large: 2147483647 passes, 2147483648 does not. Zero is refused
    // too.
    if (parsed < 1 || parsed > INT_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

bool apply_pids(const std::string& value, DriverOptions& options, std::string& error) {
    // Gathered in a local list so that one bad entry leaves the pids in options unchanged.
    std::vector<int32_t> pids;
    std::string_view rest = value;
    for (;;) {
        const std::size_t comma = rest.find(',');
        int32_t pid = 0;
        // With no comma left, comma is npos and substr takes the whole rest. An empty piece fails
        // in parse_pid, so an empty value, "12," and "12,,7" are all refused.
        if (!parse_pid(rest.substr(0, comma), pid)) {
            error = format_to_string("iotally: error: invalid --pid '%s' (want PID[,PID...])", value.c_str());
            return false;
        }
        pids.push_back(pid);
        if (comma == std::string_view::npos) break;
        // Steps past the comma as well: for "12,7" the comma is at 2, three characters go, and "7"
        // is left.
        rest.remove_prefix(comma + 1);
    }
    // Replaces the list, so a repeated --pid overrides the earlier one and does not add to it.
    // Duplicates within one value are kept.
    options.settings.pids = std::move(pids);
    return true;
}

bool apply_group(const std::string& value, DriverOptions& options, std::string& error) {
    if (parse_group_kind(value, options.settings.group)) return true;
    error = format_to_string("iotally: error: invalid --group '%s' (want process, cgroup, unit, container or user)",
                             value.c_str());
    return false;
}

// Notes that the option was typed, which its stored value alone cannot show when it equals the
// default. Returns true so that an apply function can end with it as its success result; an option
// typed twice is listed twice.
bool given(DriverOptions& options, const char* name) {
    options.recording.given.emplace_back(name);
    return true;
}

bool apply_record(const std::string& value, DriverOptions& options, std::string&) {
    options.recording.record_path = value;
    return true;
}

bool apply_replay(const std::string& value, DriverOptions& options, std::string&) {
    options.recording.replay_path = value;
    return true;
}

bool apply_keep(const std::string& value, DriverOptions& options, std::string& error) {
    // The name is noted only once the value has parsed, so a refused --keep never counts as given.
    // The other recording options that take a parsed value follow the same order.
    if (parse_duration(value, options.recording.keep_seconds)) return given(options, "--keep");
    error = format_to_string("iotally: error: invalid --keep '%s' (want a duration like 12h or 7d)", value.c_str());
    return false;
}

bool apply_max_size(const std::string& value, DriverOptions& options, std::string& error) {
    if (parse_size(value, options.recording.max_bytes)) return given(options, "--max-size");
    error = format_to_string("iotally: error: invalid --max-size '%s' (want a size like 500M or 1G, at least 64K)",
                             value.c_str());
    return false;
}

bool apply_detail_above(const std::string& value, DriverOptions& options, std::string& error) {
    if (parse_percent(value, options.recording.detail_above)) return given(options, "--detail-above");
    error = format_to_string("iotally: error: invalid --detail-above '%s' (want a percentage from 0 to 100)",
                             value.c_str());
    return false;
}

int64_t now_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are widened to 64 bits before the multiplication, and the nanoseconds are cut, not
    // rounded: 5 s and 250999999 ns give 5250.
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool apply_time(const std::string& value, const char* name, std::optional<int64_t>& into, DriverOptions& options,
                std::string& error) {
    int64_t millis = 0;
    // The current time goes in because HH:MM carries no date of its own. The result lands in a
    // local first, so on failure the optional keeps what it had, and an empty one still means that
    // no bound was set.
    if (parse_time(value, now_millis(), millis)) {
        into = millis;
        return given(options, name);
    }
    error = format_to_string("iotally: error: invalid %s '%s' (want HH:MM, or ISO 8601 with Z or an offset)", name,
                             value.c_str());
    return false;
}

bool apply_from(const std::string& value, DriverOptions& options, std::string& error) {
    return apply_time(value, "--from", options.recording.from_ms, options, error);
}

bool apply_to(const std::string& value, DriverOptions& options, std::string& error) {
    // Once parsed, the bound is plain milliseconds and no longer shows which form was typed, so
    // the form is kept beside it. It is set on each --to, so a later ISO time clears the flag an
    // earlier HH:MM left.
    options.recording.to_is_clock = is_clock_form(value);
    return apply_time(value, "--to", options.recording.to_ms, options, error);
}

bool apply_info(const std::string&, DriverOptions& options, std::string&) {
    options.recording.info = true;
    return given(options, "--info");
}

// Row order is the order of the help lines within each heading. A row with a value name also needs
// its missing-value error; a flag has nullptr for both. The runs column decides the heading too: a
// row without either console bit is listed as a recording option.
constexpr DeclaredOption table[] = {
    {"--sort", "KEY", "rank by total (default), read or write bytes, or wait (implies --wait)",
     "iotally: error: --sort needs a value (total, read, write or wait)", console_runs, apply_sort},
    {"--accumulate", nullptr, "watch: each report totals the bytes since the first reading", nullptr, console_runs,
     apply_accumulate},
    {"--all", nullptr, "every process, also those that moved no bytes", nullptr, console_runs, apply_all},
    {"--filter", "TEXT", "only processes whose name or command line holds TEXT",
     "iotally: error: --filter needs a value", console_runs, apply_filter},
    {"--user", "NAME|UID", "only processes of that user", "iotally: error: --user needs a value", console_runs,
     apply_user},
    {"--pid", "PID[,PID...]", "only these processes", "iotally: error: --pid needs a value", console_runs,
     apply_pids},
    {"--group", "KIND", "rows by process (default), cgroup, unit, container or user",
     "iotally: error: --group needs a value (process, cgroup, unit, container or user)", console_runs, apply_group},
    {"--wait", nullptr,
     "each process's I/O wait as a share of the window, summed over its threads (can pass 100 %)",
     nullptr, console_runs, apply_wait},
    {"--record", "FILE", "append every window to the SQLite recording FILE (window 10 s)",
     "iotally: error: --record needs a file", record_runs, apply_record},
    {"--keep", "DURATION", "record: delete windows older than that (s, m, h, d, w; default 7d)",
     "iotally: error: --keep needs a value (a duration like 12h or 7d)", record_runs, apply_keep},
    {"--max-size", "SIZE", "record: keep the file within SIZE (K, M, G; default 1G)",
     "iotally: error: --max-size needs a value (a size like 500M or 1G)", record_runs, apply_max_size},
    {"--detail-above", "PERCENT", "record: 1 s windows while I/O pressure is above it (default 10)",
     "iotally: error: --detail-above needs a value (a percentage from 0 to 100)", record_runs, apply_detail_above},
    {"--replay", "FILE", "the windows of a recording: the view in a terminal, else every report",
     "iotally: error: --replay needs a file", replay_runs, apply_replay},
    {"--from", "TIME", "replay from TIME: HH:MM, or ISO 8601 with Z or an offset",
     "iotally: error: --from needs a value (HH:MM, or ISO 8601 with Z or an offset)", replay_runs, apply_from},
    {"--to", "TIME", "replay up to TIME; with --from, one report for the whole range",
     "iotally: error: --to needs a value (HH:MM, or ISO 8601 with Z or an offset)", replay_runs, apply_to},
    {"--info", nullptr, "replay: first and last window, their count, gaps, the file's size", nullptr, replay_runs,
     apply_info},
};

// Report options choose rows in every console run; recording options
// belong to --record or --replay alone.
bool recording_option(const DeclaredOption& option) { return (option.runs & console_runs) == 0; }

}  // namespace

// The span points at a table with static storage, so it and the rows reached through it stay valid
// for the whole run.
std::span<const DeclaredOption> declared_options() { return table; }

std::string declared_help_line(const DeclaredOption& option) {
    std::string names = option.name;
    // A flag has a null value, which must not be appended to a string.
    if (option.value != nullptr) names += std::string(" ") + option.value;
    // The name column pads but never cuts. "--detail-above PERCENT" fills its 22 characters
    // exactly; a longer name would push its help text out of line with the others.
    return format_to_string("  %-22s %s", names.c_str(), option.help);
}

std::string declared_help_text() {
    // Two passes over the table put each row under its heading wherever it stands, so a new row
    // need not be placed next to its own kind.
    std::string text = "report options (console, with or without a display):\n";
    for (const DeclaredOption& option : table)
        if (!recording_option(option)) text += declared_help_line(option) + "\n";
    text += "recording options (console, with or without a display):\n";
    for (const DeclaredOption& option : table)
        if (recording_option(option)) text += declared_help_line(option) + "\n";
    return text;
}

const DeclaredOption* declared_option_for(std::string_view arg) {
    for (const DeclaredOption& option : table) {
        const std::size_t length = std::strlen(option.name);
        // substr stops at the end of arg, so a shorter argument such as "--so" simply compares
        // unequal.
        if (arg.substr(0, length) != option.name) continue;
        // A matching prefix is not enough: "--sortx" is passed over, and so is "--all=1", because
        // a flag takes no value. "--sort=" does match, with an empty value left for the caller to
        // pass on. The size test comes first, so arg[length] is read only when that character
        // exists.
        if (arg.size() == length || (option.value != nullptr && arg[length] == '=')) return &option;
    }
    return nullptr;
}
