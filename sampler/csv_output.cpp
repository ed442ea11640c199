// SPDX-License-Identifier: MIT
#include "sampler/csv_output.h"

#include <charconv>
#include <cstdint>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"
#include "sampler/report_fields.h"

namespace {

// Turns a report into CSV text appended to the caller's string; the caller puts the header in
// before the rows. Header and rows walk the same two tables, report_fields() and then the process
// or group fields, skipping entries without a csv name, so a value stands under its own column as
// long as both walks agree. append_value picks a formatter by the value's kind, and text is the
// one kind that goes through the quoting in append_csv_field.
void append_number(std::string& out, uint64_t value) {
    // The largest uint64_t has 20 digits, so the conversion cannot run out of room; to_chars
    // writes no terminator, hence the end taken from result.ptr.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// The shortest text that reads back as the same double.
void append_real(std::string& out, double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_signed(std::string& out, int64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// A value as a field: unknown is empty, a flag 1 or 0. Text is cleaned as
// in the text report: a control character would break the line or reach
// the terminal that shows the file.
void append_value(std::string& out, const FieldValue& value) {
    using Kind = FieldValue::Kind;
    switch (value.kind) {
        case Kind::none: return;
        case Kind::count: append_number(out, value.count); return;
        case Kind::signed_count: append_signed(out, value.signed_count); return;
        case Kind::real: append_real(out, value.real); return;
        case Kind::text: append_csv_field(out, clean_text(value.text)); return;
        case Kind::flag: out += value.flag ? '1' : '0'; return;
        case Kind::utc_millis: out += utc_millis_text(value.signed_count); return;
        case Kind::pid_list: break;
    }
    // Joined by spaces so the list stays one field without quotes: pids 12 and 40 give "12 40", an
    // empty list an empty field.
    for (std::size_t i = 0; i < value.pids.size(); ++i) {
        if (i > 0) out += ' ';
        append_signed(out, value.pids[i]);
    }
}

// Calls each(name) for every column: the report's own, then the row's.
template <class Row, class Each>
void for_each_column(std::span<const FieldOf<Row>> fields, Each&& each) {
    for (const ReportField& field : report_fields())
        if (field.csv != nullptr) each(field.csv);
    for (const FieldOf<Row>& field : fields)
        if (field.csv != nullptr) each(field.csv);
}

template <class Row>
void append_header(std::string& out, std::span<const FieldOf<Row>> fields) {
    // out may already hold text, so the first column is recognised by growth since here, not by an
    // empty string.
    const std::size_t start = out.size();
    for_each_column(fields, [&](const char* name) {
        if (out.size() > start) out += ',';
        out += name;
    });
    out += '\n';
}

template <class Row>
void append_row(std::string& out, std::span<const FieldOf<Row>> fields, const Row& row, const Report& report) {
    // Zero means no field yet. Length cannot tell, as in append_header, because a first value may
    // be empty: an unknown followed by 5 must give ",5".
    char separator = 0;
    auto next = [&] {
        if (separator != 0) out += separator;
        separator = ',';
    };
    // The same order and the same null test as for_each_column; a change to one without the other
    // shifts values under wrong names.
    for (const ReportField& field : report_fields()) {
        if (field.csv == nullptr) continue;
        next();
        append_value(out, field.value(report));
    }
    for (const FieldOf<Row>& field : fields) {
        if (field.csv == nullptr) continue;
        next();
        append_value(out, field.value(row, report));
    }
    out += '\n';
}

}  // namespace

void append_csv_header(std::string& out) { append_header(out, process_fields()); }

void append_csv_header(std::string& out, const Report& report) {
    if (is_grouped(report)) append_header(out, group_fields());
    else append_header(out, process_fields());
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    // Inside the quotes only a quote needs doubling: a"b becomes "a""b", while commas and line
    // ends stay as they are.
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_rows(std::string& out, const Report& report) {
    // Rows come from the filled vectors without asking is_grouped, so they fit the header when a
    // report fills only the vector of its kind.
    for (const ReportRow& row : report.rows) append_row(out, process_fields(), row, report);
    for (const GroupRow& row : report.groups) append_row(out, group_fields(), row, report);
}
