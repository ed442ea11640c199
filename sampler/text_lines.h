// SPDX-License-Identifier: MIT
#pragma once
// The lines of a file's content as views of it, for the parsers of the
// kernel's line-based files.

#include <cstddef>
#include <string_view>

// Calls each(line) for every line, the last one without its line feed too.
template <class Each>
void for_each_line(std::string_view content, Each&& each) {
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        each(content.substr(0, end));
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
}
