// SPDX-License-Identifier: MIT
#include "sampler/watch_view.h"

#include <algorithm>
#include <cstdio>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"

namespace {

// The report's lines for at most rows ranked processes.
std::vector<std::string> report_lines(const WatchFrame& frame, int rows) {
    std::string text;
    append_report(text, rows, frame.window, frame.total, false, frame.processes_read);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string fit(std::string_view text, int columns, bool utf8, int& used) {
    std::string fitted;
    used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        int32_t code = lead;
        if (utf8 && lead >= 0x80) code = utf8_code_at(text.substr(at), length);
        else if (lead >= 0x80) code = -1;
        const bool shown = code >= 0 && !is_unsafe_code(static_cast<char32_t>(code));
        const int cells = shown && code >= 0x1100 ? 2 : 1;
        if (used + cells > columns) break;
        if (shown) fitted.append(text.substr(at, length));
        else fitted += '?';
        used += cells;
        at += length;
    }
    return fitted;
}

}  // namespace

std::string fit_to_columns(std::string_view text, int columns, bool utf8) {
    int used = 0;
    return fit(text, columns, utf8, used);
}

std::string pad_to_columns(std::string_view text, int columns, bool utf8) {
    int used = 0;
    std::string fitted = fit(text, columns, utf8, used);
    if (used < columns) fitted.append(static_cast<std::size_t>(columns - used), ' ');
    return fitted;
}

std::string watch_header(const WatchFrame& frame) {
    char clock[16] = "";
    std::strftime(clock, sizeof clock, "%H:%M:%S", &frame.local_time);
    char text[256];
    const double seconds = frame.window.elapsed;
    std::snprintf(text, sizeof text, "iotally  %s  window %ss  %d processes read  ", clock,
                  seconds_text(seconds).c_str(), frame.processes_read);
    std::string header = text;
    if (!frame.disk_known) return header + "disk n/a";
    header += "disk R " + format_rate(rate_of(frame.disk_read_bytes, seconds));
    header += "  W " + format_rate(rate_of(frame.disk_write_bytes, seconds));
    return header;
}

std::vector<std::string> watch_screen(const WatchFrame& frame, ScreenSize size, bool utf8) {
    std::vector<std::string> lines = {watch_header(frame)};
    if (!frame.note.empty()) lines.push_back(frame.note);
    // The total line and at least one row, or the total line alone: a
    // report cut to no rows would claim that nothing moved.
    const int room = size.rows - static_cast<int>(lines.size()) - 1;
    std::vector<std::string> report = report_lines(frame, std::min(frame.top_n, std::max(room, 1)));
    if (room < 1) report.resize(1);
    lines.insert(lines.end(), report.begin(), report.end());
    if (static_cast<int>(lines.size()) > size.rows) lines.resize(static_cast<std::size_t>(std::max(size.rows, 0)));
    for (std::string& line : lines) line = fit_to_columns(line, size.columns, utf8);
    return lines;
}

std::vector<std::string> watch_waiting_screen(double window, ScreenSize size, bool utf8) {
    char text[128];
    std::snprintf(text, sizeof text, "iotally: the first report comes after the %gs window (q quits)", window);
    if (size.rows < 1) return {};
    return {fit_to_columns(text, size.columns, utf8)};
}

std::string seconds_text(double seconds) {
    char text[32];
    if (seconds >= 100 && seconds < 1e15) std::snprintf(text, sizeof text, "%.0f", seconds);
    else std::snprintf(text, sizeof text, "%.3g", seconds);
    return text;
}

std::string watch_stamp_line(const timespec& realtime) {
    std::tm parts{};
    char date[32] = "";
    if (::gmtime_r(&realtime.tv_sec, &parts)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    char line[64];
    // Milliseconds truncated, so a time never rounds up into the next second.
    std::snprintf(line, sizeof line, "# %s.%03ldZ\n", date, realtime.tv_nsec / 1000000);
    return line;
}
