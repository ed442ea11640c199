// SPDX-License-Identifier: MIT
#pragma once
// The field table: every figure a report carries, declared once with its
// name, its heading and width in the terminal view, its unit, its names in
// JSON, CSV and Prometheus, and the sort key it stands for. Every writer
// walks these tables, so a new figure is one more entry here, not a branch
// in five writers.

#include <cstdint>
#include <span>
#include <string_view>

#include "sampler/report_model.h"

// A field's value in one report or row. `none` is a value that is not
// known: JSON null, an empty CSV field, no Prometheus sample.
struct FieldValue {
    enum class Kind { none, count, signed_count, real, text, flag, utc_millis, pid_list };
    Kind kind = Kind::none;
    uint64_t count = 0;
    int64_t signed_count = 0;  // also the milliseconds of utc_millis
    double real = 0;
    std::string_view text;         // points into the report, valid while it lives
    bool flag = false;
    std::span<const int32_t> pids;  // likewise
};

FieldValue none_value();
FieldValue count_value(uint64_t value);
FieldValue signed_value(int64_t value);
FieldValue real_value(double value);
FieldValue text_value(std::string_view value);
FieldValue flag_value(bool value);
FieldValue utc_value(int64_t millis);
FieldValue pids_value(std::span<const int32_t> pids);

enum class Unit { none, bytes, bytes_per_second, seconds, fraction, text, flag };

// How a field of a row appears in each output; a null name keeps it out.
// Process rows and group rows each have a table of these.
template <class Row>
struct FieldOf {
    const char* name;        // the field's own name
    const char* heading;     // terminal view column heading
    int width;               // terminal view column width; 0 takes what the others leave
    Unit unit;
    const char* json;        // member of each row object
    const char* csv;         // column of each row
    const char* prometheus;  // a gauge family with one sample per row
    const char* prometheus_label;  // or a label of every row family
    const char* help;              // the family's HELP text
    std::optional<SortKey> sort;   // the sort key this field stands for
    FieldValue (*value)(const Row& row, const Report& report);
};

using RowField = FieldOf<ReportRow>;
using GroupField = FieldOf<GroupRow>;

// How a figure of the whole report appears in each output. One table
// serves every output in its own order: JSON and Prometheus each take the
// entries that name them, in table order, so a figure both write in a
// different place is two entries.
struct ReportField {
    const char* name;
    Unit unit;
    const char* json;        // member of the report object, before its rows
    const char* csv;         // column that starts every row
    const char* prometheus;  // a gauge family with one sample; a none value leaves it out
    const char* help;
    FieldValue (*value)(const Report& report);
};

// The figures of a process row, in the order JSON and CSV write them.
std::span<const RowField> process_fields();

// The figures of a group row, in the order JSON and CSV write them.
std::span<const GroupField> group_fields();

// The figures of the whole report, in the order JSON writes them.
std::span<const ReportField> report_fields();

// The field of that name; nullptr when there is none.
const RowField* find_row_field(std::string_view name);

// The name --sort and the JSON "sort" member use for a key.
const char* sort_key_name(SortKey key);

// "total", "read", "write" or "wait"; false for anything else.
bool parse_sort_key(std::string_view name, SortKey& key);

// The name --group and the group rows use for a kind.
const char* group_kind_name(GroupKind kind);

// "process", "cgroup", "unit", "container" or "user"; false for anything
// else.
bool parse_group_kind(std::string_view name, GroupKind& kind);
