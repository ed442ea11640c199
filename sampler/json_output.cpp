// SPDX-License-Identifier: MIT
#include "sampler/json_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"
#include "sampler/report_fields.h"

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
    // The longest 64-bit values, such as 18446744073709551615, take 20 characters, so to_chars
    // cannot run out of room. It writes no terminator, hence the append up to result.ptr.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// The key goes out unescaped, so a field's json name must hold no quote, backslash or control
// character.
void append_key(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

// Reads the member of value that matches its kind; utc_millis shares signed_count. Every scalar
// kind returns from the switch, and pid_list alone breaks out to the array code below it.
void append_value(std::string& out, const FieldValue& value) {
    using Kind = FieldValue::Kind;
    switch (value.kind) {
        case Kind::none: out += "null"; return;
        case Kind::count: append_integer(out, value.count); return;
        case Kind::signed_count: append_integer(out, value.signed_count); return;
        case Kind::real: append_json_number(out, value.real); return;
        case Kind::text: append_json_string(out, value.text); return;
        case Kind::flag: out += value.flag ? "true" : "false"; return;
        case Kind::utc_millis: append_json_string(out, utc_millis_text(value.signed_count)); return;
        case Kind::pid_list: break;
    }
    out += '[';
    for (std::size_t i = 0; i < value.pids.size(); ++i) {
        if (i > 0) out += ',';
        append_integer(out, value.pids[i]);
    }
    out += ']';
}

template <class Row>
void append_row(std::string& out, std::span<const FieldOf<Row>> fields, const Row& row, const Report& report) {
    // The separator also records whether a field was written: the first one puts out '{' and
    // switches it to ','. Fields without a json name are skipped before that, so they leave no
    // stray comma.
    char separator = '{';
    for (const FieldOf<Row>& field : fields) {
        if (field.json == nullptr) continue;
        out += separator;
        separator = ',';
        append_key(out, field.json);
        append_value(out, field.value(row, report));
    }
    // Still '{' means that no field was written and no brace opened, so the whole empty object is
    // due here.
    out += separator == '{' ? "{}" : "}";
}

template <class Row>
void append_rows(std::string& out, const char* key, std::span<const FieldOf<Row>> fields,
                 const std::vector<Row>& rows, const Report& report) {
    append_key(out, key);
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        append_row(out, fields, rows[i], report);
    }
    out += ']';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // A named copy, because rest is a view into it and needs it alive until the loop ends.
    const std::string valid = valid_utf8(text);
    const std::string_view rest = valid;
    out += '"';
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t length = 0;
        const int32_t code = utf8_code_at(rest.substr(at), length);
        append_escaped(out, code, rest.substr(at, length));
        // Steps by the whole code point, so a multi-byte character is never split between two
        // appends.
        at += length;
    }
    out += '"';
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308.
    // Unlike printf, to_chars ignores the locale, so a decimal comma cannot get into the JSON.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_json_report(std::string& out, const Report& report) {
    out += '{';
    for (const ReportField& field : report_fields()) {
        if (field.json == nullptr) continue;
        append_key(out, field.json);
        append_value(out, field.value(report));
        // The comma can follow every field because the "processes" member is always written next,
        // even as an empty list.
        out += ',';
    }
    append_rows(out, "processes", process_fields(), report.rows, report);
    // Group rows come in place of process rows, which stay an empty list.
    if (is_grouped(report)) {
        out += ',';
        append_rows(out, "groups", group_fields(), report.groups, report);
    }
    out += "}\n";
}
