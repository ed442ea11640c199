// SPDX-License-Identifier: MIT
#pragma once
// Regular expressions for tests, ECMAScript as std::regex reads them, with
// <regex> compiled in one file: it costs seconds of compile in every file
// that includes it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A pattern compiled once. Not explicit: a literal stands for its pattern.
struct TextPattern {
    TextPattern(const std::string& pattern);
    TextPattern(const char* pattern);
    struct Compiled;
    std::shared_ptr<const Compiled> compiled;
};

// Whether the whole text matches.
bool matches_whole(const std::string& text, const TextPattern& pattern);
// The groups of a match of the whole text, [0] the text itself; empty when
// it does not match.
std::vector<std::string> whole_groups(const std::string& text, const TextPattern& pattern);
// The groups of the first match anywhere in the text; empty when none.
std::vector<std::string> first_groups(const std::string& text, const TextPattern& pattern);
// Group `group` of every match in the text, in order.
std::vector<std::string> every_match(const std::string& text, const TextPattern& pattern, std::size_t group);
