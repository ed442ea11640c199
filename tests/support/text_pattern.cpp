// SPDX-License-Identifier: MIT
#include "tests/support/text_pattern.h"

#include <regex>

// Holds the std::regex behind a type that is complete only here, so other code sees just a shared
// pointer to it. The constructor compiles the pattern once, the matching functions reuse it, and
// copies of a TextPattern share it.
struct TextPattern::Compiled {
    std::regex regex;
};

// A malformed pattern throws std::regex_error here, before any matching.
TextPattern::TextPattern(const std::string& pattern) : compiled(std::make_shared<Compiled>(Compiled{std::regex(pattern)})) {}

TextPattern::TextPattern(const char* pattern) : TextPattern(std::string(pattern)) {}

namespace {

std::vector<std::string> groups_of(const std::smatch& m) {
    std::vector<std::string> groups;
    // A group that took no part in the match becomes an empty string, so later groups keep their
    // index.
    for (const auto& group : m) groups.push_back(group.str());
    return groups;
}

}  // namespace

bool matches_whole(const std::string& text, const TextPattern& pattern) {
    return std::regex_match(text, pattern.compiled->regex);
}

std::vector<std::string> whole_groups(const std::string& text, const TextPattern& pattern) {
    std::smatch m;
    return std::regex_match(text, m, pattern.compiled->regex) ? groups_of(m) : std::vector<std::string>{};
}

std::vector<std::string> first_groups(const std::string& text, const TextPattern& pattern) {
    std::smatch m;
    return std::regex_search(text, m, pattern.compiled->regex) ? groups_of(m) : std::vector<std::string>{};
}

std::vector<std::string> every_match(const std::string& text, const TextPattern& pattern, std::size_t group) {
    std::vector<std::string> found;
    // On "a1b2" with ([a-z])([0-9]), group 2 gives "1" and "2".
    for (std::sregex_iterator it(text.begin(), text.end(), pattern.compiled->regex), end; it != end; ++it)
        found.push_back((*it)[static_cast<int>(group)].str());
    return found;
}
