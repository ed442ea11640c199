// SPDX-License-Identifier: MIT
#pragma once
// One report as a Prometheus text exposition (format 0.0.4), the file
// node_exporter's textfile collector reads: # HELP and # TYPE lines, and no
// sample timestamps (the collector refuses them).

#include <string>
#include <string_view>

#include "sampler/report_model.h"

// Gauges: iotally_process_read_bytes_per_second{pid,comm} and
// iotally_process_write_bytes_per_second{pid,comm} for the shown rows only
// (so -n bounds the series), iotally_disk_read_bytes_per_second and
// iotally_disk_write_bytes_per_second (left out while the disk figures are
// unknown: no series rather than a made-up 0), iotally_processes_sampled,
// iotally_processes_unreadable, iotally_sample_window_seconds. A family
// without samples is left out.
void append_prometheus_report(std::string& out, const Report& figures);

// A label value between its quotes: valid UTF-8 (U+FFFD for each maximal
// ill-formed subpart), with backslash, double quote and line feed escaped
// and every other unsafe code point of clean_text as "?".
void append_prometheus_label_value(std::string& out, std::string_view text);
