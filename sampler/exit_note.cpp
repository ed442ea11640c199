// SPDX-License-Identifier: MIT
#include "sampler/exit_note.h"

#include "sampler/logic_output.h"
#include "sampler/refusal_note.h"

// Turns what a report knows of its exit records into lines for the user; an empty list means there
// is nothing to say. The loss line depends on the count alone and can come with each report, while
// the other also needs first_of_run.
std::vector<std::string> exit_note(const Report& report, bool first_of_run) {
    std::vector<std::string> lines;
    if (report.exit_records == ExitRecords::on && report.exit_records_lost > 0)
        lines.push_back(format_to_string("iotally: note: %llu exit records were lost; some short-lived processes are missing",
                                         static_cast<unsigned long long>(report.exit_records_lost)));
    if (report.exit_records == ExitRecords::missing && first_of_run)
        lines.push_back(
            "iotally: note: processes and threads that ended during the window are not counted "
            "(this needs root in the initial namespaces)");
    return lines;
}

std::vector<std::string> report_notes(const Report& report, bool first_of_run) {
    std::vector<std::string> lines = refusal_note(report);
    // The loop keeps the temporary list alive, so its strings can be moved out.
    for (std::string& line : exit_note(report, first_of_run)) lines.push_back(std::move(line));
    return lines;
}
