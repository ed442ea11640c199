// SPDX-License-Identifier: MIT
#pragma once
// One report as one JSON object on one line (RFC 8259; JSON Lines when
// reports follow each other).

#include <string>
#include <string_view>

#include "sampler/report_model.h"

// Members in this order: "time", "window_seconds", "processes_listed",
// "processes_sampled", "processes_unreadable", "disk_read_bytes",
// "disk_write_bytes" (null when unknown), "processes": [{"pid", "comm",
// "read_bytes", "write_bytes", "read_bytes_per_second",
// "write_bytes_per_second"}]. Integers are exact over the whole unsigned
// 64-bit range; the line ends in "\n".
void append_json_report(std::string& out, const Report& figures);

// A JSON string of text: made valid UTF-8 first (U+FFFD for each maximal
// ill-formed subpart), then `"` and `\` escaped, control characters as
// \b \f \n \r \t or \u00XX (DEL and C1 too), the marks of clean_text as
// \uXXXX.
void append_json_string(std::string& out, std::string_view text);

// Shortest text that reads back as the same double; null when not finite.
void append_json_number(std::string& out, double value);
