// SPDX-License-Identifier: MIT
#pragma once
// The console log a run of the built program leaves, read back: its header
// and the events of its rows.

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/text_pattern.h"

inline const std::string kConsoleHeader =
    "timestamp,app,event,disk_reads_completed,disk_writes_completed,disk_read_sectors,disk_write_sectors";

// The events of a console log after its header, which must be first; a row
// of any other form comes back as "bad: " and the row.
inline std::vector<std::string> console_events(const std::string& path) {
    std::istringstream in(read_file(path));
    std::string line;
    std::vector<std::string> events;
    if (!std::getline(in, line) || line != kConsoleHeader) return {"(no console header)"};
    const TextPattern row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,iotally,(sample|shutdown),,,,)");
    while (std::getline(in, line)) {
        const std::vector<std::string> m = whole_groups(line, row);
        events.push_back(m.empty() ? "bad: " + line : m[1]);
    }
    return events;
}
