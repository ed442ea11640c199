// SPDX-License-Identifier: MIT
#include "sampler/prometheus_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "sampler/clean_text.h"
#include "sampler/output_text.h"
#include "sampler/report.h"
#include "sampler/report_fields.h"

namespace {

// Writes a Report as Prometheus text, driven by the field tables: append_prometheus_report walks
// the process, group and report fields and skips those without a Prometheus name. For row figures
// append_row_family passes over all rows once per field, which keeps a family's samples together
// under one head, and append_labels repeats the row's labels on each sample. The kind of a
// FieldValue picks how its number is written.
void append_family_head(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

template <typename Integer>
void append_value(std::string& out, Integer value) {
    // The longest 64-bit integer takes 20 characters, so the result needs no error check. to_chars
    // adds no terminating null, hence the length taken from ptr.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out += ' ';
    out.append(text, static_cast<std::size_t>(result.ptr - text));
    out += '\n';
}

void append_value(std::string& out, double value) {
    out += ' ';
    // The format spells these NaN, +Inf and -Inf, where to_chars would write nan and inf.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        // Gives the shortest digits that read back as the same double, whatever the locale; 32
        // characters are enough for that.
        const auto result = std::to_chars(text, text + sizeof text, value);
        out.append(text, result.ptr);
    }
    out += '\n';
}

void append_field_value(std::string& out, const FieldValue& value) {
    using Kind = FieldValue::Kind;
    // The last branch writes count for whatever kind is left, so callers drop Kind::none first.
    if (value.kind == Kind::real) append_value(out, value.real);
    else if (value.kind == Kind::signed_count) append_value(out, value.signed_count);
    else if (value.kind == Kind::flag) append_value(out, value.flag ? 1 : 0);
    else append_value(out, value.count);
}

// Every label of a row family: the fields that name one, in table order.
template <class Row>
void append_labels(std::string& out, std::span<const FieldOf<Row>> fields, const Row& row, const Report& report) {
    // The separator also records whether a label was written: it stays '{' until the first one, so
    // a row without labels gets no braces at all.
    char separator = '{';
    for (const FieldOf<Row>& field : fields) {
        if (field.prometheus_label == nullptr) continue;
        out += separator;
        separator = ',';
        out += field.prometheus_label;
        out += "=\"";
        const FieldValue value = field.value(row, report);
        // A value of another kind leaves an empty label, so the label names stay the same across a
        // family.
        if (value.kind == FieldValue::Kind::text) append_prometheus_label_value(out, value.text);
        else if (value.kind == FieldValue::Kind::signed_count) out += std::to_string(value.signed_count);
        else if (value.kind == FieldValue::Kind::count) out += std::to_string(value.count);
        out += '"';
    }
    if (separator == ',') out += '}';
}

// One family of a row figure, a sample per row whose value is known. A
// family without samples is left out.
template <class Row>
void append_row_family(std::string& out, const Report& report, std::span<const FieldOf<Row>> fields,
                       const std::vector<Row>& rows, const FieldOf<Row>& field) {
    bool head = false;
    for (const Row& row : rows) {
        const FieldValue value = field.value(row, report);
        if (value.kind == FieldValue::Kind::none) continue;
        if (!head) append_family_head(out, field.prometheus, field.help);
        head = true;
        out += field.prometheus;
        append_labels(out, fields, row, report);
        append_field_value(out, value);
    }
}

}  // namespace

void append_prometheus_label_value(std::string& out, std::string_view text) {
    const std::string valid = valid_utf8(text);
    const std::string_view rest = valid;
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t length = 0;
        const int32_t code = utf8_code_at(rest.substr(at), length);
        // These escapes come before the unsafe test, so a line feed becomes \n and not a question
        // mark.
        if (code == '\\') out += "\\\\";
        else if (code == '"') out += "\\\"";
        else if (code == '\n') out += "\\n";
        // The format escapes nothing else: node_exporter would serve a
        // control character or mark as it is, to whoever reads the page.
        else if (is_unsafe_code(static_cast<char32_t>(code))) out += '?';
        else out += rest.substr(at, length);
        // length is in bytes and must not be 0, or the loop would stand still.
        at += length;
    }
}

void append_prometheus_report(std::string& out, const Report& report) {
    for (const RowField& field : process_fields())
        if (field.prometheus != nullptr) append_row_family(out, report, process_fields(), report.rows, field);
    for (const GroupField& field : group_fields())
        if (field.prometheus != nullptr) append_row_family(out, report, group_fields(), report.groups, field);
    for (const ReportField& field : report_fields()) {
        if (field.prometheus == nullptr) continue;
        const FieldValue value = field.value(report);
        // An unknown figure has no series rather than a made-up 0.
        if (value.kind == FieldValue::Kind::none) continue;
        append_family_head(out, field.prometheus, field.help);
        out += field.prometheus;
        append_field_value(out, value);
    }
}
