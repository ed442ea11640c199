// SPDX-License-Identifier: MIT
#pragma once
// What a report could not count for want of the kernel's exit records,
// in lines for standard error after the refusal note: the records the
// kernel dropped over the window, after every report where some were;
// and, once per run, that processes and threads which ended in the window
// are missing where no records come at all.

#include <string>
#include <vector>

#include "sampler/report_model.h"

// The lines after a report; first_of_run adds the line on missing records.
std::vector<std::string> exit_note(const Report& report, bool first_of_run);

// Every note after a report: the refusal note, then these.
std::vector<std::string> report_notes(const Report& report, bool first_of_run);
