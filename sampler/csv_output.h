// SPDX-License-Identifier: MIT
#pragma once
// Reports as CSV (RFC 4180 quoting, lines ending in LF like the logs): one
// header for the whole stream or file, then one row per shown process.

#include <string>
#include <string_view>

#include "sampler/report_model.h"

// "time,pid,comm,read_bytes,write_bytes,read_bytes_per_second,write_bytes_per_second\n"
void append_csv_header(std::string& out);

// The header of the report's kind of rows: with --group
// "time,kind,group,source,process_count,read_bytes,write_bytes,
// read_bytes_per_second,write_bytes_per_second,busiest_pid,busiest_comm".
void append_csv_header(std::string& out, const Report& report);

// One row per shown process or group; nothing when the report shows none. Names
// are cleaned as in the text report (clean_text).
void append_csv_rows(std::string& out, const Report& report);

// A field, quoted (quotes doubled) when it holds a comma, a quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);
