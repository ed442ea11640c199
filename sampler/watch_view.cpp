// SPDX-License-Identifier: MIT
#include "sampler/watch_view.h"

#include <cstdio>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"

namespace {

// Walks the text one character at a time and leaves in used the cells taken, which pad_to_columns
// needs because bytes and cells differ. When utf8 is false each byte from 0x80 on gets code -1 and
// is shown as "?".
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
        // A replaced character counts as one cell, the width of its "?".
        const int cells = shown && code >= 0x1100 ? 2 : 1;
        // A wide character is never split: with 2 columns, "a" then U+4E2D stops at used 1, and
        // pad_to_columns adds one space.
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
    // The test also keeps a negative columns out of the cast.
    if (used < columns) fitted.append(static_cast<std::size_t>(columns - used), ' ');
    return fitted;
}

std::string seconds_text(double seconds) {
    char text[32];
    // Below 1e15 the digits fit the 32 bytes; NaN fails both tests and takes %.3g.
    if (seconds >= 100 && seconds < 1e15) std::snprintf(text, sizeof text, "%.0f", seconds);
    else std::snprintf(text, sizeof text, "%.3g", seconds);
    return text;
}

std::string watch_stamp_line(const timespec& realtime) {
    std::tm parts{};
    char date[32] = "";
    // If the conversion fails, date stays empty.
    if (::gmtime_r(&realtime.tv_sec, &parts)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    char line[64];
    // Milliseconds truncated, so a time never rounds up into the next second.
    std::snprintf(line, sizeof line, "# %s.%03ldZ\n", date, realtime.tv_nsec / 1000000);
    return line;
}
