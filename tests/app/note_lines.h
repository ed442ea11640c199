// SPDX-License-Identifier: MIT
#pragma once
// The note a report adds on standard error when some process refused its
// counters. Tests of other things take it out: on some machines one
// process is refused even to root.

#include <string>

// Standard error without the note a report adds when some process refused
// its counters (on some machines one is refused even to root): both lines,
// once, or nothing.
inline std::string without_note(const std::string& err) {
    const std::string second = "iotally: note: run as root to see every process\n";
    const std::size_t middle = err.find(" processes could not be read (permission denied)");
    if (middle == std::string::npos) return err;
    const std::size_t first = err.rfind("iotally: note: ", middle);
    const std::size_t end_of_first = err.find('\n', middle);
    if (first == std::string::npos || end_of_first == std::string::npos ||
        err.compare(end_of_first + 1, second.size(), second) != 0)
        return err;
    return err.substr(0, first) + err.substr(end_of_first + 1 + second.size());
}
