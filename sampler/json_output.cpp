// SPDX-License-Identifier: MIT
#include "sampler/json_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"

namespace {

// One code point of valid UTF-8, its bytes in text. Every unsafe one is
// escaped, so that the bytes of a report never hold a control character or
// mark even where a reader shows them as they are.
void append_escaped(std::string& out, int32_t code, std::string_view text) {
    switch (code) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (!is_unsafe_code(static_cast<char32_t>(code))) {
        out += text;
        return;
    }
    // Every unsafe code point is below U+10000: four hex digits.
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_key(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

void append_bytes_or_null(std::string& out, const char* key, bool known, uint64_t bytes) {
    append_key(out, key);
    if (known) append_integer(out, bytes);
    else out += "null";
    out += ',';
}

void append_process(std::string& out, const ReportRow& row, double window) {
    out += "{\"pid\":";
    append_integer(out, row.pid);
    out += ",\"comm\":";
    append_json_string(out, row.comm);
    out += ",\"read_bytes\":";
    append_integer(out, row.read_bytes);
    out += ",\"write_bytes\":";
    append_integer(out, row.write_bytes);
    out += ",\"read_bytes_per_second\":";
    append_integer(out, rate_of(row.read_bytes, window));
    out += ",\"write_bytes_per_second\":";
    append_integer(out, rate_of(row.write_bytes, window));
    out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    const std::string valid = valid_utf8(text);
    const std::string_view rest = valid;
    out += '"';
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t length = 0;
        const int32_t code = utf8_code_at(rest.substr(at), length);
        append_escaped(out, code, rest.substr(at, length));
        at += length;
    }
    out += '"';
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_json_report(std::string& out, const ReportFigures& figures) {
    out += "{\"time\":";
    append_json_string(out, utc_millis_text(figures.time_millis));
    out += ",\"window_seconds\":";
    append_json_number(out, figures.window_seconds);
    out += ",\"processes_listed\":";
    append_integer(out, figures.processes_listed);
    out += ",\"processes_sampled\":";
    append_integer(out, figures.processes_sampled);
    out += ",\"processes_unreadable\":";
    append_integer(out, figures.processes_unreadable);
    out += ',';
    append_bytes_or_null(out, "disk_read_bytes", figures.disk_known, figures.disk_read_bytes);
    append_bytes_or_null(out, "disk_write_bytes", figures.disk_known, figures.disk_write_bytes);
    out += "\"processes\":[";
    for (std::size_t i = 0; i < figures.rows.size(); ++i) {
        if (i > 0) out += ',';
        append_process(out, figures.rows[i], figures.window_seconds);
    }
    out += "]}\n";
}
